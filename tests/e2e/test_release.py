"""scripts/release and scripts/sign-release with the built program: what they
refuse to publish, the tree and archives they lay out from it, and (Windows
build) the version resource and the Authenticode signature of the .exe.

The release they make is the build itself, published as the version it
reports and signed with the development key it trusts (a test release:
--allow-development-key). Building a release from source, twice, is
test_release_build.py.
"""
import base64
import hashlib
import io
import os
import re
import shutil
import subprocess
import tarfile
import zipfile
import zlib

import pytest

from conftest import BIN, SOURCE_DIR, WINDOWS, build_version, run, script, with_version_text
from release_server import DEV_KEY, claim, other_key_pem, sign

HOST = "windows" if WINDOWS else "linux"
OTHER = "linux" if WINDOWS else "windows"
PLATFORM = HOST + "_amd64"
NAME = "corvane-cli.exe" if WINDOWS else "corvane-cli"
ARCHIVE = "corvane-cli_{v}_%s" % PLATFORM + (".zip" if WINDOWS else ".tar.gz")
OBJDUMP = "x86_64-w64-mingw32-objdump" if WINDOWS else "objdump"
OBJCOPY = "x86_64-w64-mingw32-objcopy" if WINDOWS else "objcopy"
# Any fixed time: the archives' dates, and the Authenticode signing time.
EPOCH = "1700000000"


def files_under(top):
    """Every file below `top`, as sorted paths relative to it."""
    found = []
    for root, _, names in os.walk(top):
        found += [os.path.relpath(os.path.join(root, n), top) for n in names]
    return sorted(found)


def section_names(path):
    out = subprocess.run([OBJDUMP, "-h", str(path)], check=True, stdout=subprocess.PIPE).stdout
    return re.findall(r"^\s*\d+\s+(\S+)", out.decode(), re.M)


def debuglink(path, tmp_path):
    """The file name and CRC that the .gnu_debuglink section of `path` names."""
    out = tmp_path / "debuglink"
    subprocess.run([OBJCOPY, "--dump-section", ".gnu_debuglink=%s" % out, str(path),
                    str(tmp_path / "unchanged")], check=True)
    data = out.read_bytes()
    name = data.split(b"\0", 1)[0].decode()
    return name, int.from_bytes(data[-4:], "little")


def release(version, *args, key=DEV_KEY, **env):
    return script("release", version, key, *args, SOURCE_DATE_EPOCH=EPOCH, **env)


def sign_release(key, path, version, platform, *options):
    return script("sign-release", *options, key, str(path), version, platform)


@pytest.fixture(scope="module")
def code_signing(tmp_path_factory):
    from codesign import make_code_signing_certificate
    return make_code_signing_certificate(str(tmp_path_factory.mktemp("codesign")))


# ---- refusals ------------------------------------------------------------------

def _other_key_line(image_dir):
    """The release-key text of a key that is not the build's."""
    pem = other_key_pem(str(image_dir))
    der = subprocess.run(["openssl", "pkey", "-in", pem, "-pubout", "-outform", "DER"],
                         check=True, stdout=subprocess.PIPE).stdout
    return b"corvane-cli-release-key=" + base64.b64encode(der[-32:])


# Each case: how the published file is made from the build, the version and
# platform it is published as, whether the key to sign with is the
# development key (else a fresh one), whether the development key is allowed,
# and the refusal's text.
REFUSALS = {
    "wrong version": dict(version="9.9.9", want="{file} reports version {v}, not 9.9.9"),
    # The build trusts the development key: signed with a real key, it
    # would accept updates that anyone can sign.
    "development key built in": dict(
        dev_key=False,
        want="{file} trusts the development release key, not the public half of {key}"),
    "development key to sign with": dict(
        allow_dev=False, want="{key} is the development key, whose private half is public "
                              "(--allow-development-key for a test release)"),
    "wrong platform": dict(
        platform=OTHER, want="{file} is a %s executable, not one for %s_amd64" % (
            "Windows (PE)" if WINDOWS else "Linux (ELF)", OTHER)),
    "not an executable": dict(image=lambda image, d: b"#!/bin/sh\necho Version: 0.1.0\n",
                              want="{file} is not an executable (neither ELF nor PE)"),
    "two release keys": dict(image=lambda image, d: image + b"\0" + _other_key_line(d) + b"\0",
                             want="{file} carries more than one release key"),
    "no release key": dict(
        image=lambda image, d: image.replace(b"corvane-cli-release-key=",
                                             b"corvane-cli-release-kex="),
        want="{file} carries no release key (corvane-cli-release-key=...)"),
}


@pytest.mark.parametrize("tool", ["release", "sign-release"])
@pytest.mark.parametrize("case", sorted(REFUSALS))
def test_publishing_refuses_what_it_cannot_vouch_for(tmp_path, tool, case):
    row = REFUSALS[case]
    version = build_version()
    images = tmp_path / "images"
    images.mkdir()
    with open(BIN, "rb") as f:
        image = f.read()
    if "image" in row:
        image = row["image"](image, tmp_path)
    published = images / NAME
    published.write_bytes(image)
    published.chmod(0o755)
    key = DEV_KEY if row.get("dev_key", True) else other_key_pem(str(tmp_path))
    allow = ["--allow-development-key"] if row.get("allow_dev", True) else []
    platform = row.get("platform", HOST)
    want_version = row.get("version", version)
    out = tmp_path / "site"
    if tool == "release":
        res = release(want_version, "--out", str(out), "--only", platform,
                      "--" + platform, str(published), *allow, key=key)
    else:
        res = sign_release(key, published, want_version, platform + "_amd64", *allow)
    want = "refused: " + row["want"].format(file=published, v=version, key=key)
    assert res.returncode == 1, res
    assert res.stderr.decode().splitlines() == [want]
    assert res.stdout == b""
    assert not out.exists()
    assert files_under(images) == [NAME]


def test_a_published_version_is_never_changed(tmp_path):
    out = tmp_path / "site"
    version = build_version()
    existing = out / "corvane-cli" / version
    existing.mkdir(parents=True)
    (existing / "marker").write_text("earlier release")
    res = release(version, "--out", str(out), "--only", HOST, "--" + HOST, BIN,
                  "--allow-development-key")
    assert res.returncode == 1
    assert res.stderr.decode().splitlines() == [
        "refused: %s/corvane-cli/%s exists already; a published release is never changed"
        % (out, version)]
    assert files_under(out) == ["corvane-cli/%s/marker" % version]


def test_a_release_is_built_from_a_commit_alone(tmp_path):
    # The executables name the checkout's commit; a file that is not
    # committed (here a new source file, which the build would compile in)
    # ends the release before anything is built.
    src = tmp_path / "checkout"
    names = subprocess.run(["git", "-C", SOURCE_DIR, "ls-files", "-z"], check=True,
                           stdout=subprocess.PIPE).stdout.decode().split("\0")
    for name in filter(None, names):
        if os.path.isfile(os.path.join(SOURCE_DIR, name)):
            os.makedirs(os.path.dirname(src / name), exist_ok=True)
            shutil.copy(os.path.join(SOURCE_DIR, name), src / name)
    git = ["git", "-C", str(src), "-c", "user.name=t", "-c", "user.email=t@example.com"]
    for args in (["init", "-q"], ["add", "-A"], ["commit", "-q", "-m", "release"]):
        subprocess.run(git + args, check=True)
    (src / "src" / "base" / "stray.cpp").write_text("int stray;\n")
    env = {k: v for k, v in os.environ.items() if k not in ("SOURCE_DATE_EPOCH", "CORVANE_COMMIT")}
    res = subprocess.run(["bash", str(src / "scripts" / "release"), "9.9.9", DEV_KEY,
                          "--allow-development-key", "--out", str(tmp_path / "site")],
                         env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    assert res.returncode == 1
    assert res.stderr.decode().splitlines() == [
        "refused: %s has changes that are not committed; a release is built from a commit" % src]
    assert not (tmp_path / "site").exists()
    assert not (src / "build-release").exists()


# ---- the tree a release lays out -----------------------------------------------

def test_release_lays_out_signed_stripped_executables_and_archives(tmp_path, code_signing):
    version = build_version()
    out = tmp_path / "site"
    ca, cert, cert_key = code_signing
    res = release(version, "--out", str(out), "--only", HOST, "--" + HOST, BIN,
                  "--allow-development-key",
                  CORVANE_AUTHENTICODE_CERT=cert, CORVANE_AUTHENTICODE_KEY=cert_key)
    assert res.returncode == 0, res.stderr.decode()
    tag = "corvane-cli_%s_%s" % (version, PLATFORM)
    archive = ARCHIVE.format(v=version)
    exe_path = "corvane-cli/%s/%s/%s" % (version, tag, NAME)
    assert files_under(out) == sorted([
        "corvane-cli/latest", "corvane-cli/unstable", exe_path, exe_path + ".sig",
        archive, "SHA256SUMS", "debug/%s/%s.debug" % (tag, NAME)])
    exe = (out / exe_path).read_bytes()
    packed = (out / archive).read_bytes()
    sha = lambda data: hashlib.sha256(data).hexdigest()
    # What it prints: each executable's and archive's SHA-256, then DIR.
    assert res.stdout.decode().splitlines() == [
        "%s  %s" % (sha(exe), exe_path), "%s  %s" % (sha(packed), archive), str(out)]
    assert (out / "SHA256SUMS").read_text() == "%s  %s\n" % (sha(packed), archive)
    assert (out / "corvane-cli" / "unstable").read_text() == version + "\n"
    # Ed25519 signatures are deterministic: the one the program checks.
    assert (out / (exe_path + ".sig")).read_text() == sign(claim(version, exe, PLATFORM)) + "\n"

    # Stripped, naming its debug file, which holds the debug information.
    sections = section_names(out / exe_path)
    assert not [s for s in sections if s.startswith(".debug")], sections
    debug_file = out / "debug" / tag / (NAME + ".debug")
    assert debuglink(out / exe_path, tmp_path) == (
        NAME + ".debug", zlib.crc32(debug_file.read_bytes()))
    assert ".debug_info" in section_names(debug_file)
    assert len(exe) < os.path.getsize(BIN)

    # The archive: the same executable and the README, under one folder.
    readme = open(os.path.join(SOURCE_DIR, "README.md"), "rb").read()
    if WINDOWS:
        with zipfile.ZipFile(io.BytesIO(packed)) as z:
            assert z.namelist() == [tag + "/", tag + "/README.md", tag + "/" + NAME]
            assert z.read(tag + "/" + NAME) == exe
            assert z.read(tag + "/README.md") == readme
    else:
        with tarfile.open(fileobj=io.BytesIO(packed)) as t:
            assert [(m.name, m.mode, m.uid, m.mtime) for m in t.getmembers()] == [
                (tag, 0o755, 0, int(EPOCH)), (tag + "/README.md", 0o644, 0, int(EPOCH)),
                (tag + "/" + NAME, 0o755, 0, int(EPOCH))]
            assert t.extractfile(tag + "/" + NAME).read() == exe
            assert t.extractfile(tag + "/README.md").read() == readme

    # Stripped (and on Windows signed), it still runs as the same program.
    installed = tmp_path / NAME
    installed.write_bytes(exe)
    installed.chmod(0o755)
    ran = run(["version"], binary=str(installed))
    assert ran.returncode == 0
    assert ran.stdout.decode().splitlines()[0] == "Version: " + version

    if WINDOWS:
        verified = subprocess.run(["osslsigncode", "verify", "-CAfile", ca, "-in",
                                   str(out / exe_path)],
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        assert verified.returncode == 0, verified.stdout.decode()
        assert b"Signature verification: ok" in verified.stdout


def test_a_second_release_joins_the_first(tmp_path):
    # Two versions in one DIR: the second's files beside the first's, one
    # SHA256SUMS for all archives, the channel files naming the second.
    first = build_version()
    second = first[:-1] + ("1" if first[-1] != "1" else "2")
    image = tmp_path / NAME
    with open(BIN, "rb") as f:
        image.write_bytes(with_version_text(f.read(), first, second))
    image.chmod(0o755)
    out = tmp_path / "site"
    for version, exe in [(first, BIN), (second, str(image))]:
        res = release(version, "--out", str(out), "--only", HOST, "--" + HOST, exe,
                      "--allow-development-key")
        assert res.returncode == 0, res.stderr.decode()
    sums = (out / "SHA256SUMS").read_text().splitlines()
    assert [line.split("  ")[1] for line in sums] == sorted(
        ARCHIVE.format(v=v) for v in (first, second))
    for line in sums:
        digest, name = line.split("  ")
        assert hashlib.sha256((out / name).read_bytes()).hexdigest() == digest
    assert (out / "corvane-cli" / "latest").read_text() == second + "\n"
    assert sorted(os.listdir(out / "corvane-cli")) == sorted([first, second, "latest", "unstable"])


# ---- the Windows version resource ---------------------------------------------

@pytest.mark.skipif(not WINDOWS, reason="Windows only: the PE version resource")
def test_the_exe_carries_a_version_resource_naming_its_build():
    from pe_version import read_version_info
    report = dict(line.split(": ", 1) for line in run(["version"]).stdout.decode().splitlines())
    with open(BIN, "rb") as f:
        info = read_version_info(f.read())
    version = report["Version"]
    numbers = [int(n) for n in re.match(r"v?(\d+)\.(\d+)\.(\d+)", version).groups()]
    assert info["fixed"]["file_version"] == tuple(numbers + [0])
    assert info["fixed"]["product_version"] == tuple(numbers + [0])
    assert info["fixed"]["date"] == 0
    assert info["fixed"]["type"] == 1  # an application
    assert info["tables"] == ["040904b0"]
    assert {k: info[k] for k in ("FileVersion", "ProductVersion", "ProductName",
                                 "OriginalFilename", "InternalName", "Commit")} == {
        "FileVersion": version, "ProductVersion": version, "ProductName": "corvane-cli",
        "OriginalFilename": "corvane-cli.exe", "InternalName": "corvane-cli",
        "Commit": report["Commit"]}
    assert info["FileDescription"]
