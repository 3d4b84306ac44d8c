"""End-to-end tests of the command-line front end: help screens, usage
errors, exit statuses and the version report, against the built program."""
import os
import re
import subprocess

import pytest

from conftest import BIN, SOURCE_DIR, WINDOWS, clean_env, run

APP_HELP = (
    b"NAME:\n"
    b"   corvane-cli - corvane-cli\n"
    b"\n"
    b"USAGE:\n"
    b"   corvane-cli [global options] command [command options] [arguments...]\n"
    b"\n"
    b"COMMANDS:\n"
    b"   upload    upload <file/dir>\n"
    b"   download  \n"
    b"   update    \n"
    b"   version   \n"
    b"   help, h   Shows a list of commands or help for one command\n"
    b"\n"
    b"GLOBAL OPTIONS:\n"
    b"   --help, -h  show help (default: false)\n"
    b"   \n"
)

UPLOAD_HELP = (
    b"NAME:\n"
    b"   corvane-cli upload - upload <file/dir>\n"
    b"\n"
    b"USAGE:\n"
    b"   corvane-cli upload [arguments...]\n"
)

UPLOAD_HELP_WITH_FLAG = (
    b"NAME:\n"
    b"   corvane-cli upload - upload <file/dir>\n"
    b"\n"
    b"USAGE:\n"
    b"   corvane-cli upload [command options] [arguments...]\n"
    b"\n"
    b"OPTIONS:\n"
    b"   --help, -h  show help (default: false)\n"
    b"   \n"
)

VERSION_HELP_WITH_FLAG = (
    b"NAME:\n"
    b"   corvane-cli version\n"
    b"\n"
    b"USAGE:\n"
    b"   corvane-cli version [command options] [arguments...]\n"
    b"\n"
    b"OPTIONS:\n"
    b"   --help, -h  show help (default: false)\n"
    b"   \n"
)

UPDATE_HELP = (
    b"NAME:\n"
    b"   corvane-cli update\n"
    b"\n"
    b"USAGE:\n"
    b"   corvane-cli update [command options] [arguments...]\n"
    b"\n"
    b"OPTIONS:\n"
    b'   --channel value  stable,unstable (default: "stable")\n'
    b"   --check          (default: false)\n"
    b"   --debug          (default: false)\n"
    b"   \n"
)

LOG_PREFIX = rb"\[\d\d:\d\d:\d\d\.\d{3}\] \[\d\d\.\d\ds\] "


def error_line(message):
    """The pattern of the final error line and the empty line after it."""
    return LOG_PREFIX + b"Error - " + re.escape(message) + b"\n\n"


@pytest.mark.parametrize("args", [[], ["-h"], ["--help"], ["help"], ["h"], ["-h", "upload"]])
def test_application_help(args):
    r = run(args)
    assert r.returncode == 0
    assert r.stdout == APP_HELP
    assert r.stderr == b""


@pytest.mark.parametrize("args, screen", [
    (["help", "upload"], UPLOAD_HELP),
    (["h", "upload"], UPLOAD_HELP),
    (["upload", "--help"], UPLOAD_HELP_WITH_FLAG),
    (["upload", "-h"], UPLOAD_HELP_WITH_FLAG),
    (["version", "--help"], VERSION_HELP_WITH_FLAG),
    (["help", "update"], UPDATE_HELP),
    (["update", "--help"], UPDATE_HELP),
])
def test_command_help(args, screen):
    r = run(args)
    assert r.returncode == 0
    assert r.stdout == screen
    assert r.stderr == b""


def test_undefined_top_level_flag_is_a_usage_error():
    r = run(["--version"])
    assert r.returncode == 1
    assert r.stderr == b""
    head = b"Incorrect Usage. flag provided but not defined: -version\n\n" + APP_HELP
    assert r.stdout.startswith(head)
    assert re.fullmatch(error_line(b"flag provided but not defined: -version"),
                        r.stdout[len(head):]), r.stdout


@pytest.mark.parametrize("args, message, screen", [
    (["update", "--channel"], b"flag needs an argument: -channel", UPDATE_HELP),
    (["update", "--check=maybe"], b'invalid boolean value "maybe" for -check: parse error',
     UPDATE_HELP),
    (["upload", "---x"], b"bad flag syntax: ---x", UPLOAD_HELP_WITH_FLAG),
])
def test_command_usage_errors(args, message, screen):
    r = run(args)
    assert r.returncode == 1
    assert r.stderr == b""
    head = b"Incorrect Usage: " + message + b"\n\n" + screen
    assert r.stdout.startswith(head), r.stdout
    assert re.fullmatch(error_line(message), r.stdout[len(head):]), r.stdout


@pytest.mark.parametrize("args, name", [
    (["frobnicate"], b"frobnicate"),
    (["help", "frobnicate"], b"frobnicate"),
    (["-"], b"-"),
    # Windows passes arguments as UTF-16: a byte that is no UTF-8 arrives
    # as U+FFFD.
    ([b"\xff".decode("utf-8", "surrogateescape")],
     "\ufffd".encode() if WINDOWS else b"\xff"),
])
def test_unknown_command_or_topic(args, name):
    r = run(args)
    assert r.returncode == 3
    assert r.stdout == b""
    assert r.stderr == b"No help topic for '" + name + b"'\n"


def source_commit():
    try:
        out = subprocess.run(["git", "-C", SOURCE_DIR, "rev-parse", "HEAD"],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True)
    except (OSError, subprocess.CalledProcessError):
        return None
    return out.stdout.decode().strip()


@pytest.mark.parametrize("extra", [[], ["extra", "words"]])
def test_version_report(extra):
    r = run(["version", *extra])
    assert r.returncode == 0
    assert r.stderr == b""
    lines = r.stdout.decode().split("\n")
    assert len(lines) == 6 and lines[5] == "", r.stdout
    assert lines[0] == "Version: 0.1.0"
    m = re.fullmatch(r"Commit: ([0-9a-f]{40})", lines[1])
    assert m, lines[1]
    assert re.fullmatch(r"Date: \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", lines[2]), lines[2]
    assert re.fullmatch(r"Compiler: (GCC|Clang) \d+\.\d+\.\d+" +
                        (r" \(mingw-w64\)" if WINDOWS else ""), lines[3]), lines[3]
    assert lines[4] == "OS/Arch: " + ("windows/amd64" if WINDOWS else "linux/amd64"), lines[4]
    head = source_commit()
    if head is None:
        pytest.skip("source directory is not a git checkout")
    # A binary built from an earlier commit of this checkout would name that
    # one; the build regenerates the identity at every build.
    assert m.group(1) == head


# DLLs every Windows installation has: the program is one file, with nothing
# of its own beside it.
SYSTEM_DLLS = {"advapi32.dll", "bcrypt.dll", "crypt32.dll", "kernel32.dll", "msvcrt.dll",
               "user32.dll", "ws2_32.dll", "secur32.dll", "ntdll.dll", "shell32.dll",
               "ole32.dll", "iphlpapi.dll", "normaliz.dll", "wldap32.dll"}


@pytest.mark.skipif(not WINDOWS, reason="the Windows executable's imports")
def test_windows_program_needs_only_system_dlls():
    dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", BIN], stdout=subprocess.PIPE,
                          check=True).stdout.decode()
    dlls = {m.lower() for m in re.findall(r"DLL Name: (\S+)", dump)}
    assert "kernel32.dll" in dlls, dump[:2000]
    assert dlls <= SYSTEM_DLLS, dlls - SYSTEM_DLLS
