"""Shared helpers for end-to-end tests that drive the built executable.

The program is run with an environment of the test's own making: the machine
may set proxies and CA bundles that must not leak into a test run.
"""
import contextlib
import fcntl
import os
import re
import subprocess
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(os.path.dirname(HERE), "fixtures")
if FIXTURES not in sys.path:
    sys.path.insert(0, FIXTURES)

BIN = os.path.abspath(os.environ.get("CORVANE_BIN") or os.path.join(
    os.path.dirname(os.path.dirname(HERE)), "build", "corvane-cli"))
SOURCE_DIR = os.environ.get("CORVANE_SOURCE_DIR") or os.path.dirname(os.path.dirname(HERE))

# A Windows build (corvane-cli.exe) runs under Wine through scripts/wine-run,
# which passes arguments, standard streams and the exit status through.
WINDOWS = BIN.lower().endswith(".exe")
LAUNCHER = [os.path.join(SOURCE_DIR, "scripts", "wine-run")] if WINDOWS else []
# What wine-run itself reads from the environment (the prefix to use).
_WINE_ENV = ("CORVANE_WINEPREFIX", "CORVANE_WINE_PERSIST", "CORVANE_WINE_LOADER",
             "CORVANE_WINESERVER", "TMPDIR")


def _spread_over_wine_servers():
    """With CORVANE_WINEPREFIXES (prefixes separated by ':', as scripts/test
    sets it), this test file's programs run in one of them, taken in turn by
    the test files of the run. One wineserver serves every process of its
    prefix from a single thread, and a dozen test files at once keep it
    busy; all the processes of one file share a server, as programs that
    hold each other's files must."""
    prefixes = [p for p in os.environ.get("CORVANE_WINEPREFIXES", "").split(":") if p]
    if len(prefixes) < 2:
        return
    with open(os.path.join(prefixes[0], ".corvane-next-prefix"), "a+") as f:
        fcntl.flock(f, fcntl.LOCK_EX)
        f.seek(0)
        n = int(f.read().strip() or 0)
        f.seek(0)
        f.truncate()
        f.write(str(n + 1))
    os.environ["CORVANE_WINEPREFIX"] = prefixes[n % len(prefixes)]


if WINDOWS:
    _spread_over_wine_servers()


def command(program=None):
    """The argument vector's start that runs `program` (default: the program
    under test) on this build's host."""
    return LAUNCHER + [program or BIN]


def posix_only(reason):
    """Skips a test on the Windows build, naming the POSIX facility it needs."""
    return pytest.mark.skipif(WINDOWS, reason="POSIX only: " + reason)


def clean_env(**extra):
    """A minimal environment: PATH, HOME pointing nowhere useful, no proxies,
    no AWS or CORVANE settings; `extra` adds or overrides variables."""
    env = {
        "PATH": "/usr/local/bin:/usr/bin:/bin",
        "HOME": extra.pop("HOME", "/nonexistent-home"),
        "LANG": "C.UTF-8",
        "TZ": "UTC",
    }
    if WINDOWS:
        env.update({k: os.environ[k] for k in _WINE_ENV if k in os.environ})
    env.update({k: v for k, v in extra.items() if v is not None})
    return env


def run(args, env=None, input=None, timeout=60, cwd=None, binary=None):
    """Runs the program; returns a CompletedProcess with bytes stdout/stderr."""
    return subprocess.run(
        command(binary) + list(args),
        env=env if env is not None else clean_env(),
        input=input,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        timeout=timeout,
        cwd=cwd,
    )


def build_version():
    """The version text the program under test reports."""
    out = run(["version"]).stdout.decode()
    found = re.search(r"^Version: (.*)$", out, re.M)
    assert found, out
    return found.group(1)


def with_version_text(image, old, new):
    """`image` with its version text `old` changed in place to `new` (of the
    same length): a working program that reports another version, to stand
    for an older or newer release of the build under test."""
    assert len(new) == len(old) and new != old
    needle = b"\0" + old.encode() + b"\0"
    assert image.count(needle) == 1, "the version text %r is not in the image once" % old
    return image.replace(needle, b"\0" + new.encode() + b"\0")


def script(name, *args, timeout=600, **env):
    """Runs scripts/<name> with the test run's environment plus `env` (Wine's
    prefix and the compiler cache stay those of the run)."""
    full = dict(os.environ)
    full.update(env)
    return subprocess.run(["bash", os.path.join(SOURCE_DIR, "scripts", name), *args],
                          env=full, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=timeout)


def result_text(stdout):
    """The message after "Error - " (it runs to the end of the output)."""
    text = stdout.decode()
    assert "] Error - " in text, text
    return text.split("] Error - ", 1)[1]


def copy_errors(stderr):
    """The copy error lines: (command, message). The progress display shares
    stderr, so a line may carry the display's text after it; error lines end
    with a line feed, the display never does."""
    found = []
    for line in stderr.decode().split("\n")[:-1]:
        m = re.search(r'ERROR "((?:[^"\\]|\\.)*)": (.*)$', line)
        if m:
            found.append((m.group(1), m.group(2)))
    return found


@pytest.fixture
def corvane():
    return run


# The Windows build's hold_file (tests/tools/hold_file.cpp): holds a file
# open as an editor or a virus scanner does, without delete sharing.
HOLD_FILE = os.environ.get("CORVANE_HOLD_FILE")


class Holder:
    """Another program holding `path` open without delete sharing, from
    construction until release() (or the end of a with block)."""

    def __init__(self, path):
        assert HOLD_FILE, "CORVANE_HOLD_FILE names no hold_file program"
        self.proc = subprocess.Popen(command(HOLD_FILE) + [str(path)], env=clean_env(),
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        line = self.proc.stdout.readline()
        if line != b"held\n":
            self.proc.kill()
            _, err = self.proc.communicate(timeout=30)
            raise AssertionError("hold_file %s: %r %r" % (path, line, err))

    def release(self):
        if self.proc.stdin.closed:
            return
        self.proc.stdin.write(b"\n")
        self.proc.stdin.close()
        assert self.proc.stdout.readline() == b"released\n"
        assert self.proc.wait(timeout=30) == 0

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        try:
            self.release()
        finally:
            if self.proc.poll() is None:
                self.proc.kill()
                self.proc.wait()


@contextlib.contextmanager
def loop_ext4(tmp_path, size):
    """An ext4 file system of `size` bytes of its own (a sparse image,
    loop-mounted: root only), so that what a download reserves or writes
    shows in its free space and fills only it; skips the test where it
    cannot be made."""
    image, mnt = tmp_path / "fs.img", tmp_path / "mnt"
    mnt.mkdir()
    with open(image, "wb") as f:
        f.truncate(size)
    path = "/usr/sbin:/sbin:/usr/bin:/bin"
    made = subprocess.run(["mkfs.ext4", "-q", "-F", "-b", "4096", str(image)], capture_output=True,
                          env={"PATH": path})
    if made.returncode != 0 or subprocess.run(
            ["mount", "-o", "loop", str(image), str(mnt)], capture_output=True,
            env={"PATH": path}).returncode != 0:
        pytest.skip("cannot make and loop-mount an ext4 file system here (needs root)")
    try:
        yield mnt
    finally:
        subprocess.run(["umount", str(mnt)], capture_output=True, env={"PATH": path})
        image.unlink()
