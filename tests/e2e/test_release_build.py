"""Two releases of one commit, built from source by scripts/release in two
directories at different times, give the same bytes: both executables,
their signatures and debug files, the archives and SHA256SUMS. The Windows
executable of such a release is Authenticode-signed (a throw-away
certificate), carries its version resource, and the program under test
installs it from the release tree with `update`.

Building both platforms twice is the costly part of the test command, so it
happens once: with the Windows build, whose run has Wine ready (the last
stage of scripts/test). The second build reuses the first's compiler cache.
"""
import functools
import hashlib
import http.server
import os
import shutil
import subprocess
import tarfile
import threading
import time

import pytest

from conftest import BIN, SOURCE_DIR, WINDOWS, clean_env, run
from release_server import DEV_KEY

pytestmark = pytest.mark.skipif(
    not WINDOWS, reason="runs once per test command, with the Windows build (it builds both "
                        "platforms itself)")

# A version with a suffix: the resource's numbers are its leading ones.
VERSION = "2.3.4-rc1"
TAG = "corvane-cli_%s_%%s_amd64" % VERSION
EXE = "corvane-cli/%s/%s/corvane-cli.exe" % (VERSION, TAG % "windows")
ELF = "corvane-cli/%s/%s/corvane-cli" % (VERSION, TAG % "linux")


def git(*args):
    return subprocess.run(["git", "-C", SOURCE_DIR, *args], check=True,
                          stdout=subprocess.PIPE).stdout.decode()


def copy_source(dest):
    """The checkout's files as they are now (tracked and new ones, none that
    git ignores), with fresh dates."""
    for name in git("ls-files", "-z", "-c", "-o", "--exclude-standard").split("\0"):
        src = os.path.join(SOURCE_DIR, name)
        if not name or not os.path.lexists(src):
            continue
        target = os.path.join(dest, name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy(src, target, follow_symlinks=False)


def digests(top):
    found = {}
    for root, _, names in os.walk(top):
        for n in names:
            path = os.path.join(root, n)
            with open(path, "rb") as f:
                found[os.path.relpath(path, top)] = hashlib.sha256(f.read()).hexdigest()
    return found


@pytest.fixture(scope="module")
def releases(tmp_path_factory):
    """The two release directories, the code-signing CA, the commit and the
    directory the copies of the source lie in."""
    from codesign import make_code_signing_certificate
    top = tmp_path_factory.mktemp("two-builds")
    ca, cert, cert_key = make_code_signing_certificate(str(top))
    commit = git("rev-parse", "HEAD").strip()
    epoch = git("log", "-1", "--format=%ct", "HEAD").strip()
    outs = []
    # Different places (and path lengths) and time zones; the same files,
    # copied before either build starts.
    places = [("one/corvane-cli", "UTC"), ("second/place/elsewhere", "Asia/Kolkata")]
    for where, _ in places:
        copy_source(top / where)
    for where, zone in places:
        src = top / where
        out = top / ("site-" + where.split("/")[0])
        env = dict(os.environ, SOURCE_DATE_EPOCH=epoch, CORVANE_COMMIT=commit, TZ=zone,
                   CCACHE_BASEDIR=str(top))
        started = time.monotonic()
        made = subprocess.run(
            ["bash", str(src / "scripts" / "release"), VERSION, DEV_KEY, "--out", str(out),
             "--allow-development-key", "--authenticode-cert", cert,
             "--authenticode-key", cert_key],
            env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=3000)
        assert made.returncode == 0, made.stderr.decode()[-4000:]
        print("release build in %s: %.0f s" % (src, time.monotonic() - started))
        print(made.stdout.decode())
        outs.append(out)
    return outs, ca, commit, top


def test_two_builds_of_one_commit_give_the_same_bytes(releases):
    (first, second), _, _, top = releases
    one, two = digests(first), digests(second)
    assert sorted(one) == sorted([
        "corvane-cli/latest", "corvane-cli/unstable", EXE, EXE + ".sig", ELF, ELF + ".sig",
        "corvane-cli_%s_linux_amd64.tar.gz" % VERSION, "corvane-cli_%s_windows_amd64.zip" % VERSION,
        "SHA256SUMS", "debug/%s/corvane-cli.debug" % (TAG % "linux"),
        "debug/%s/corvane-cli.exe.debug" % (TAG % "windows")])
    assert one == two
    # No trace of where the source lay, in the images or their debug files.
    for name in (EXE, ELF, "debug/%s/corvane-cli.debug" % (TAG % "linux"),
                 "debug/%s/corvane-cli.exe.debug" % (TAG % "windows")):
        with open(first / name, "rb") as f:
            assert str(top).encode() not in f.read(), name


def test_release_executables_report_the_release(releases):
    (site, _), _, commit, _ = releases
    with tarfile.open(site / ("corvane-cli_%s_linux_amd64.tar.gz" % VERSION)) as t:
        packed = t.extractfile((TAG % "linux") + "/corvane-cli").read()
    assert packed == (site / ELF).read_bytes()
    for exe, platform in [(ELF, "linux/amd64"), (EXE, "windows/amd64")]:
        res = run(["version"], binary=str(site / exe))
        assert res.returncode == 0
        lines = res.stdout.decode().splitlines()
        assert lines[:2] == ["Version: " + VERSION, "Commit: " + commit]
        assert lines[4] == "OS/Arch: " + platform


def test_authenticode_signature_verifies_against_its_certificate_only(releases, tmp_path):
    (site, _), ca, _, _ = releases
    from codesign import make_code_signing_certificate
    other_ca, _, _ = make_code_signing_certificate(str(tmp_path))
    results = {}
    for name, anchor in [("own", ca), ("other", other_ca)]:
        res = subprocess.run(["osslsigncode", "verify", "-CAfile", anchor, "-in", str(site / EXE)],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        results[name] = (res.returncode, b"Signature verification: ok" in res.stdout)
        if name == "own":
            assert b"SHA256" in res.stdout.upper(), res.stdout.decode()
    assert results == {"own": (0, True), "other": (1, False)}


def test_release_exe_carries_its_version_resource(releases):
    from pe_version import read_version_info
    (site, _), _, commit, _ = releases
    info = read_version_info((site / EXE).read_bytes())
    assert info["fixed"]["file_version"] == (2, 3, 4, 0)
    assert info["fixed"]["product_version"] == (2, 3, 4, 0)
    assert (info["FileVersion"], info["ProductVersion"], info["OriginalFilename"],
            info["Commit"]) == (VERSION, VERSION, "corvane-cli.exe", commit)


def test_update_installs_the_authenticode_signed_release(releases, tmp_path):
    (site, _), ca, _, _ = releases
    program = tmp_path / "bin" / "corvane-cli.exe"
    program.parent.mkdir()
    shutil.copy2(BIN, program)
    handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=str(site))
    with http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler) as httpd:
        serving = threading.Thread(target=httpd.serve_forever, daemon=True)
        serving.start()
        try:
            res = run(["update"], binary=str(program), env=clean_env(
                CORVANE_RELEASE_URL="http://127.0.0.1:%d" % httpd.server_address[1]))
        finally:
            httpd.shutdown()
    assert res.returncode == 0, res
    assert res.stdout == ("New version found: %s\nDownloading...\nUpdated successfully.\n"
                          % VERSION).encode()
    assert program.read_bytes() == (site / EXE).read_bytes()
    verified = subprocess.run(["osslsigncode", "verify", "-CAfile", ca, "-in", str(program)],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    assert verified.returncode == 0, verified.stdout.decode()
    now = run(["version"], binary=str(program))
    assert now.stdout.decode().splitlines()[0] == "Version: " + VERSION
