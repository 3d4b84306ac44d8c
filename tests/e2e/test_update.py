"""End-to-end tests of `update` against the release-server stand-in.

Each test copies the built program into a temporary directory and runs that
copy, so a swap never touches the build output. The copy's running version is
the build's (0.1.0, no "v"), so its checks ask for the unstable channel.
"""
import contextlib
import functools
import http.server
import os
import shutil
import signal
import socket
import stat
import subprocess
import threading
import time

import pytest

from conftest import (BIN, SOURCE_DIR, WINDOWS, Holder, build_version, clean_env, command,
                      posix_only, run, script, with_version_text)
from release_server import ReleaseServer, Reply, claim, other_key_pem, sign

UNSTABLE = "/corvane-cli/unstable"

# What differs by target: the release the program asks for, its file name,
# and what an update leaves beside it. Windows refuses to delete the image of
# a running program, so the old copy stays, hidden, until the next update
# deletes it and leaves its own.
PLATFORM = "windows_amd64" if WINDOWS else "linux_amd64"
NAME = "corvane-cli.exe" if WINDOWS else "corvane-cli"
OLD = "." + NAME + ".old"
AFTER_UPDATE = sorted([OLD, NAME]) if WINDOWS else [NAME]


def host_path(path):
    """`path` as the program names it: Wine shows the host's files under Z:."""
    return "Z:" + str(path).replace("/", "\\") if WINDOWS else str(path)


def hidden(path):
    """Whether `path` carries the Windows hidden attribute (Wine keeps the
    DOS attributes in an extended attribute of the host file)."""
    try:
        value = os.getxattr(path, "user.DOSATTRIB")
    except OSError:
        return False
    return bool(int(value.split(b"\0")[0] or b"0", 16) & 0x2)



@pytest.fixture
def server():
    with ReleaseServer(PLATFORM, ".exe" if WINDOWS else "") as srv:
        yield srv


@pytest.fixture
def program(tmp_path):
    """A copy of the built program in a directory of its own."""
    path = tmp_path / "bin" / NAME
    path.parent.mkdir()
    shutil.copy2(BIN, path)
    return path


def update(program, server_url, *flags, timeout=60):
    return run(["update", *flags], env=clean_env(CORVANE_RELEASE_URL=server_url),
               binary=str(program), timeout=timeout)


def release_image(tag):
    """A working program that differs from the build: the built executable
    with a trailing marker (an ELF file runs with bytes after its end)."""
    with open(BIN, "rb") as f:
        return f.read() + b"\0release " + tag.encode()


def listing(directory):
    return sorted(os.listdir(directory))


def error_line(out):
    """The message of the program's final error line."""
    lines = out.decode().split("\n")
    assert lines[-2:] == ["", ""], out
    return lines[-3].split("] Error - ", 1)[1]


# ---- release check ----------------------------------------------------------

@pytest.mark.parametrize("flags, version_reply, want_out", [
    ([], Reply("0.1.0\n"), b"Already uptodate.\n"),
    ([], Reply(" \t0.1.0\r\n"), b"Already uptodate.\n"),
    (["--check"], Reply("0.2.0\n"), b"New version found: 0.2.0\n"),
    (["-check", "--channel=unstable"], Reply("0.0.9"), b"New version found: 0.0.9\n"),
    (["--channel", "stable"], Reply("MISSING\n"), b"can't check version\n"),
    ([], Reply("no", status=404), b"can't check version\n"),
    ([], Reply("", status=500), b"can't check version\n"),
    # A version text with control characters is never printed or used.
    ([], Reply("0.2.0\x1b]0;owned\x07\n"), b"can't check version\n"),
    (["--check"], Reply("0.2.0\x1b[2J"), b"can't check version\n"),
])
def test_release_check_reports(program, server, flags, version_reply, want_out):
    server.reply(UNSTABLE, version_reply)
    original = program.read_bytes()
    res = update(program, server.url, *flags)
    assert res.returncode == 0, res
    assert res.stdout == want_out
    assert server.paths() == [UNSTABLE]
    assert program.read_bytes() == original
    assert listing(program.parent) == [NAME]


@pytest.mark.parametrize("reply, want_error", [
    (Reply("no", status=404), "invalid status - 404 404 Not Found [110 111]"),
    (Reply("0.2.0\x1b]0;owned\x07\n"), 'invalid version text - "0.2.0\\x1b]0;owned\\a"'),
])
def test_release_check_with_debug_turns_an_unusable_reply_into_an_error(program, server, reply,
                                                                        want_error):
    server.reply(UNSTABLE, reply)
    original = program.read_bytes()
    res = update(program, server.url, "--debug")
    assert res.returncode == 1
    assert error_line(res.stdout) == want_error
    assert b"\x1b" not in res.stdout + res.stderr
    assert server.paths() == [UNSTABLE]
    assert program.read_bytes() == original


def test_unreachable_server_names_the_address(program):
    # A port that was free a moment ago and has no listener now.
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        url = "http://127.0.0.1:%d" % s.getsockname()[1]
    res = update(program, url)
    assert res.returncode == 1
    assert error_line(res.stdout) == 'Get "%s/corvane-cli/unstable": connection refused' % url


def test_redirects_are_followed(program, server):
    server.reply(UNSTABLE, Reply(status=302, headers={"Location": "/mirror/unstable"}))
    server.reply("/mirror/unstable", Reply("0.1.0"))
    res = update(program, server.url)
    assert res.stdout == b"Already uptodate.\n"
    assert server.paths() == [UNSTABLE, "/mirror/unstable"]


# ---- install ----------------------------------------------------------------

def test_install_replaces_the_program_byte_for_byte(program, server):
    image = release_image("0.2.0")
    server.set_version("unstable", "0.2.0\n")
    exe = server.publish("0.2.0", image)
    res = update(program, server.url)
    assert res.returncode == 0, res
    assert res.stdout == b"New version found: 0.2.0\nDownloading...\nUpdated successfully.\n"
    assert server.paths() == [UNSTABLE, exe, exe + ".sig"]
    assert program.read_bytes() == image
    if WINDOWS:
        assert hidden(program.parent / OLD)
    else:
        assert os.stat(program).st_mode & stat.S_IXUSR
    assert listing(program.parent) == AFTER_UPDATE
    assert "100%" in res.stderr.decode()  # the byte bar ran to its end


def test_installed_program_updates_again(program, server):
    server.set_version("unstable", "0.2.0")
    server.publish("0.2.0", release_image("0.2.0"))
    assert update(program, server.url).returncode == 0
    if WINDOWS:
        first_old = (program.parent / OLD).read_bytes()
        assert hidden(program.parent / OLD)
    # The installed program is the one that runs now; it reports the build's
    # version, so it finds 0.3.0 new as well.
    image = release_image("0.3.0")
    server.set_version("unstable", "0.3.0")
    server.publish("0.3.0", image, announce_length=False)  # spinner this time
    res = update(program, server.url)
    assert res.returncode == 0, res
    assert res.stdout.endswith(b"Updated successfully.\n")
    assert program.read_bytes() == image
    assert listing(program.parent) == AFTER_UPDATE
    if WINDOWS:
        # The first update's old copy is gone; the one left is the 0.2.0
        # program that ran this update.
        assert (program.parent / OLD).read_bytes() != first_old
        assert (program.parent / OLD).read_bytes() == release_image("0.2.0")
        assert hidden(program.parent / OLD)


def test_leftovers_of_earlier_runs_are_replaced(program, server):
    staging = program.parent / ("." + NAME + ".new")
    staging.write_bytes(b"stale, not executable")
    os.chmod(staging, 0o644)
    (program.parent / OLD).write_bytes(b"hidden old copy")
    image = release_image("0.2.0")
    server.set_version("unstable", "0.2.0")
    server.publish("0.2.0", image)
    res = update(program, server.url)
    assert res.returncode == 0, res
    assert program.read_bytes() == image
    if WINDOWS:
        assert (program.parent / OLD).read_bytes() != b"hidden old copy"
    else:
        assert stat.S_IMODE(os.stat(program).st_mode) == 0o755
    assert listing(program.parent) == AFTER_UPDATE


@posix_only("the umask and permission bits")
@pytest.mark.parametrize("mask", [0o077, 0o027, 0o000])
def test_installed_program_is_executable_whatever_the_umask(program, server, mask):
    os.chmod(program, 0o700)
    image = release_image("0.2.0")
    server.set_version("unstable", "0.2.0")
    server.publish("0.2.0", image)
    res = subprocess.run([str(program), "update"], env=clean_env(CORVANE_RELEASE_URL=server.url),
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60,
                         preexec_fn=lambda: os.umask(mask))
    assert res.returncode == 0, res
    assert program.read_bytes() == image
    assert stat.S_IMODE(os.stat(program).st_mode) == 0o755


def test_directory_in_the_staging_files_place_is_a_clear_error(program, server):
    staging = program.parent / ("." + NAME + ".new")
    staging.mkdir()
    (staging / "keep").write_bytes(b"someone's file")
    original = program.read_bytes()
    server.set_version("unstable", "0.2.0")
    server.publish("0.2.0", release_image("0.2.0"))
    res = update(program, server.url)
    assert res.returncode == 1
    assert error_line(res.stdout) == ("cannot replace the executable: %s is a directory; remove it "
                                      "and run the update again" % host_path(staging))
    assert program.read_bytes() == original
    assert listing(program.parent) == ["." + NAME + ".new", NAME]
    assert (staging / "keep").read_bytes() == b"someone's file"


def test_program_under_another_name_keeps_its_name(program, server):
    renamed = program.parent / ("tool.exe" if WINDOWS else "tool")
    program.rename(renamed)
    image = release_image("0.2.0")
    server.set_version("unstable", "0.2.0")
    server.publish("0.2.0", image)
    res = update(renamed, server.url)
    assert res.returncode == 0, res
    assert renamed.read_bytes() == image
    assert listing(renamed.parent) == ([".tool.exe.old", "tool.exe"] if WINDOWS else ["tool"])


@pytest.mark.parametrize("flags, want_rc, want_tail, want_error", [
    ([], 0, b"Can't download...\n", None),
    (["--debug"], 1, b"", "Invalid status - 404 404 Not Found no"),
])
def test_release_not_downloadable(program, server, flags, want_rc, want_tail, want_error):
    original = program.read_bytes()
    server.set_version("unstable", "0.2.0")
    server.reply(server.executable_path("0.2.0"), Reply("no", status=404))
    res = update(program, server.url, *flags)
    assert res.returncode == want_rc
    head = b"New version found: 0.2.0\nDownloading...\n" + want_tail
    assert res.stdout.startswith(head)
    if want_error:
        assert error_line(res.stdout) == want_error
    else:
        assert res.stdout == head
    assert program.read_bytes() == original
    assert listing(program.parent) == [NAME]


# A release server that sends a body without end: what the update keeps of
# a reply other than 200 is its status and first 4096 bytes (shown by
# --debug), and a redirect's body is read only to be dropped; either is read
# no further, so the run ends with the status given instead of reading for
# ever. The run's time-out catches a program that reads on.
@pytest.mark.parametrize("where, flags, want_rc, want", [
    ("version", [], 0, "can't check version"),
    ("version", ["--debug"], 1,
     "invalid status - 404 404 Not Found [" + " ".join(["110"] * 4096) + "]"),
    ("executable", [], 0, "Can't download..."),
    ("executable", ["--debug"], 1, "Invalid status - 404 404 Not Found " + "n" * 4096),
    ("redirect", [], 1, "Get \"{url}%s\": the 302 reply's body is larger than 65536 bytes"
     % UNSTABLE),
], ids=["version-404", "version-404-debug", "executable-404", "executable-404-debug",
        "redirect-302"])
def test_replies_without_end_end_with_the_status_given(program, server, where, flags, want_rc,
                                                       want):
    original = program.read_bytes()
    endless = dict(status=404, endless=True)
    if where == "version":
        server.reply(UNSTABLE, Reply("n", **endless))
    elif where == "executable":
        server.set_version("unstable", "0.2.0")
        server.reply(server.executable_path("0.2.0"), Reply("n", **endless))
    else:
        server.reply(UNSTABLE, Reply("n", status=302, endless=True,
                                     headers={"Location": "/corvane-cli/elsewhere"}))
    res = update(program, server.url, *flags)
    assert res.returncode == want_rc, res
    want = want.format(url=server.url)
    if want_rc == 0:
        assert res.stdout.decode().split("\n")[-2] == want, res.stdout
    else:
        assert error_line(res.stdout) == want
    assert program.read_bytes() == original
    assert listing(program.parent) == [NAME]


MISMATCH = ("release signature does not match the downloaded executable of version \"0.2.0\" "
            "for " + PLATFORM)
OTHER_PLATFORM = "linux_amd64" if WINDOWS else "windows_amd64"


def _refusals(tmp_dir, server):
    image = release_image("0.2.0")
    exe = server.executable_path("0.2.0")
    return {
        "bad signature": (
            dict(image=image, signature=sign(claim("0.2.0", image, PLATFORM), other_key_pem(tmp_dir))),
            MISMATCH),
        "signature of other bytes": (
            dict(image=image, signature=sign(claim("0.2.0", b"something else", PLATFORM))), MISMATCH),
        # An older release, properly signed as what it is, announced as 0.2.0.
        "signed as another version": (
            dict(image=image, signature=sign(claim("0.1.5", image, PLATFORM))), MISMATCH),
        "signed for another platform": (
            dict(image=image, signature=sign(claim("0.2.0", image, OTHER_PLATFORM))), MISMATCH),
        "signature of the bytes alone": (dict(image=image, signature=sign(image)), MISMATCH),
        "unreadable signature": (dict(image=image, signature="not base64!"),
                                 "release signature is unreadable: "),
        "missing signature": (dict(image=image, signature=None),
                              'no release signature at "{url}%s.sig": 404 Not Found' % exe),
        "empty body": (dict(image=b""), "the release server sent an empty executable"),
        "reply cut short": (dict(image=image, cut=True), 'Get "{url}%s": ' % exe),
    }


@pytest.mark.parametrize("case", ["bad signature", "signature of other bytes",
                                  "signed as another version", "signed for another platform",
                                  "signature of the bytes alone", "unreadable signature",
                                  "missing signature", "empty body", "reply cut short"])
def test_refused_release_writes_nothing(program, server, tmp_path, case):
    publish_args, want_error = _refusals(str(tmp_path), server)[case]
    original = program.read_bytes()
    server.set_version("unstable", "0.2.0")
    image = publish_args.pop("image")
    server.publish("0.2.0", image, **publish_args)
    res = update(program, server.url)
    assert res.returncode == 1, res
    assert res.stdout.startswith(b"New version found: 0.2.0\nDownloading...\n")
    message = error_line(res.stdout)
    want_error = want_error.format(url=server.url)
    if want_error.endswith(": "):
        assert message.startswith(want_error), message
    else:
        assert message == want_error
    assert program.read_bytes() == original
    assert listing(program.parent) == [NAME]


@pytest.mark.skipif(not WINDOWS, reason="Windows only: an open file never stops a POSIX rename")
@pytest.mark.parametrize("held_for", ["a-second", "the-whole-run"])
def test_program_file_held_by_another_program(program, server, held_for):
    # A virus scanner (for a moment) or another program (for longer) holds
    # the program's file without delete sharing: the swap waits for it.
    original = program.read_bytes()
    image = release_image("0.2.0")
    server.set_version("unstable", "0.2.0")
    exe = server.publish("0.2.0", image)
    with Holder(program) as holder:
        proc = subprocess.Popen(command(str(program)) + ["update"],
                                env=clean_env(CORVANE_RELEASE_URL=server.url),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            if held_for == "a-second":
                # The signature is the last thing fetched before the swap.
                assert server.wait_for_request(exe + ".sig", timeout=30)
                time.sleep(1)
                holder.release()
            out, _ = proc.communicate(timeout=60)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
    if held_for == "a-second":
        assert proc.returncode == 0, out
        assert out.endswith(b"Updated successfully.\n")
        assert program.read_bytes() == image
        assert listing(program.parent) == AFTER_UPDATE
        return
    assert proc.returncode == 1, out
    want = "rename %s %s: the file is in use by another program" % (
        host_path(program), host_path(program.parent / OLD))
    message = error_line(out)
    assert message == want or message.startswith(want + " ("), message
    # Nothing of the installed program changed, and the staging file (as
    # large as the program) is gone.
    assert program.read_bytes() == original
    assert listing(program.parent) == [NAME]


def short_name(path):
    """The 8.3 name that Windows (here Wine) gives the file at `path`, as
    cmd's `dir /x` lists it beside the long name."""
    res = subprocess.run(command("cmd") + ["/c", "dir", "/x", host_path(path.parent)],
                         env=clean_env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         timeout=60)
    for line in res.stdout.decode(errors="replace").splitlines():
        fields = line.split()
        if len(fields) >= 2 and fields[-1] == path.name and "~" in fields[-2]:
            return fields[-2]
    raise AssertionError("no short name for %s in %r" % (path, res.stdout))


@pytest.mark.skipif(not WINDOWS, reason="Windows only: 8.3 short names")
def test_program_started_by_its_short_name_keeps_its_long_name(program, server):
    # cmd.exe, a shortcut or an old installer may start the program by its
    # short name (CORV~O4J.EXE under Wine, CORVAN~1.EXE on NTFS); the
    # system then reports the running image by that name.
    short = short_name(program)
    assert short != NAME
    image = release_image("0.2.0")
    server.set_version("unstable", "0.2.0")
    server.publish("0.2.0", image)
    res = update(program.parent / short, server.url)
    assert res.returncode == 0, res
    assert res.stdout.endswith(b"Updated successfully.\n")
    assert program.read_bytes() == image
    assert listing(program.parent) == AFTER_UPDATE
    assert hidden(program.parent / OLD)


@contextlib.contextmanager
def copy_running_from(path):
    """The program at `path` running (an `update` waiting for a release server
    that takes the request and never answers) until the end of the block."""
    with socket.socket() as silent:
        silent.bind(("127.0.0.1", 0))
        silent.listen(4)
        silent.settimeout(30)
        url = "http://127.0.0.1:%d" % silent.getsockname()[1]
        proc = subprocess.Popen(command(str(path)) + ["update"],
                                env=clean_env(CORVANE_RELEASE_URL=url),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            conn, _ = silent.accept()  # it has started and asks
            with conn:
                yield proc
            # The connection closed without an answer: the copy ends.
            proc.communicate(timeout=60)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.communicate()


@contextlib.contextmanager
def held_by_another_program(path):
    with Holder(path):
        yield None


@pytest.mark.parametrize("held_by", [
    pytest.param(copy_running_from, id="a-copy-still-running-from-it"),
    pytest.param(held_by_another_program, id="another-program",
                 marks=pytest.mark.skipif(not WINDOWS, reason="Windows only: hold_file")),
])
def test_update_while_the_old_copy_is_held(program, server, held_by):
    # A copy started before an update keeps running from the renamed image
    # (".N.old") until it ends; Windows refuses to delete or replace that
    # file meanwhile, and so it does for a file another program holds.
    original = program.read_bytes()
    images = {v: release_image(v) for v in ("0.2.0", "0.3.0", "0.4.0")}
    for version in images:
        server.publish(version, images[version])
    old = program.parent / OLD
    aside = program.parent / (OLD + ".1")
    with contextlib.ExitStack() as stack:
        if held_by is copy_running_from:
            running = stack.enter_context(copy_running_from(program))
        server.set_version("unstable", "0.2.0")
        assert update(program, server.url).returncode == 0
        if held_by is held_by_another_program:
            stack.enter_context(held_by_another_program(old))
        # The next update moves its own image aside under a fresh name.
        server.set_version("unstable", "0.3.0")
        res = update(program, server.url)
        assert res.returncode == 0, res.stdout
        assert res.stdout.endswith(b"Updated successfully.\n")
        assert program.read_bytes() == images["0.3.0"]
        if held_by is copy_running_from:
            assert running.poll() is None  # it held the old copy all along
        if WINDOWS:
            assert listing(program.parent) == sorted([OLD, OLD + ".1", NAME])
            assert old.read_bytes() == original
            assert aside.read_bytes() == images["0.2.0"]
            assert hidden(old) and hidden(aside)
        else:
            assert listing(program.parent) == [NAME]
    # Once the copy has ended, the next update removes both leftovers.
    server.set_version("unstable", "0.4.0")
    res = update(program, server.url)
    assert res.returncode == 0, res
    assert program.read_bytes() == images["0.4.0"]
    assert listing(program.parent) == AFTER_UPDATE
    if WINDOWS:
        assert old.read_bytes() == images["0.3.0"]


def test_interrupt_during_download_stops_before_anything_is_written(program, server):
    original = program.read_bytes()
    server.set_version("unstable", "0.2.0")
    exe = server.publish("0.2.0", release_image("0.2.0"), hold=True)
    proc = subprocess.Popen(command(str(program)) + ["update"],
                            env=clean_env(CORVANE_RELEASE_URL=server.url),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        # Wait until the download request is at the server, then interrupt.
        assert server.wait_for_request(exe, timeout=30)
        proc.send_signal(signal.SIGINT)
        out, _ = proc.communicate(timeout=30)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        server.release()
    assert proc.returncode == 1
    assert error_line(out) == 'Get "%s%s": context canceled' % (server.url, exe)
    assert program.read_bytes() == original
    assert listing(program.parent) == [NAME]


# ---- redirects --------------------------------------------------------------

def test_redirect_to_another_host_takes_that_hosts_proxy(program, server):
    # The release server (loopback: never proxied) sends the check to a
    # mirror whose made-up name only the proxy can reach; the release server
    # itself is that proxy, so the mirror's request arrives in absolute form.
    mirror = "http://mirror.test/corvane-cli/unstable"
    server.reply(UNSTABLE, Reply(status=302, headers={"Location": mirror}))
    server.reply(mirror, Reply("0.1.0"))
    res = run(["update"], env=clean_env(CORVANE_RELEASE_URL=server.url, HTTP_PROXY=server.url),
              binary=str(program))
    assert res.returncode == 0, res
    assert res.stdout == b"Already uptodate.\n"
    assert server.paths() == [UNSTABLE, mirror]


@pytest.mark.parametrize("location, want_error, want_requests", [
    ("/corvane-cli/unstable", "stopped after 10 redirects", 11),
    ("file:///etc/passwd", '302 redirect to unsupported protocol scheme "file" refused', 1),
])
def test_refused_redirects_end_the_check(program, server, location, want_error, want_requests):
    server.reply(UNSTABLE, Reply(status=302, headers={"Location": location}))
    res = update(program, server.url)
    assert res.returncode == 1
    assert error_line(res.stdout) == 'Get "%s%s": %s' % (server.url, UNSTABLE, want_error)
    assert server.paths() == [UNSTABLE] * want_requests


# ---- a release tree on a plain static web server -----------------------------

def test_update_from_a_release_tree_on_a_static_server(program, tmp_path):
    # scripts/release publishes the build as what it is (its own version and
    # platform, the development key it trusts; stripped); the program under
    # test is the build reporting another version, to which that release is
    # new. A plain static server serves the tree.
    version = build_version()
    program.write_bytes(with_version_text(program.read_bytes(), version,
                                          version[:-1] + ("1" if version[-1] != "1" else "2")))
    out = tmp_path / "site"
    host = "windows" if WINDOWS else "linux"
    made = script("release", version, os.path.join(SOURCE_DIR, "tests", "fixtures",
                                                   "release-dev-key.pem"),
                  "--out", str(out), "--only", host, "--" + host, BIN, "--allow-development-key",
                  SOURCE_DATE_EPOCH="1700000000")
    assert made.returncode == 0, made.stderr
    published = out / "corvane-cli" / version / ("corvane-cli_%s_%s" % (version, PLATFORM)) / NAME
    handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=str(out))
    with http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler) as httpd:
        serving = threading.Thread(target=httpd.serve_forever, daemon=True)
        serving.start()
        try:
            res = update(program, "http://127.0.0.1:%d" % httpd.server_address[1])
        finally:
            httpd.shutdown()
    assert res.returncode == 0, res
    assert res.stdout == ("New version found: %s\nDownloading...\nUpdated successfully.\n"
                          % version).encode()
    assert program.read_bytes() == published.read_bytes()
    assert listing(program.parent) == AFTER_UPDATE
    assert run(["version"], binary=str(program)).stdout.decode().startswith(
        "Version: %s\n" % version)
