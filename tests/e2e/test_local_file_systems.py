"""Downloads into the file systems users have, through the real binary and
the S3 stand-in: names that differ only in letter case, on file systems
that ignore it (FAT and exFAT, and every Windows file system); a file that
another program holds open (Windows); a directory of the destination
swapped for a link mid-run; a key that is the short name of another file
(Windows); paths longer than 260 characters.

The FAT and exFAT rows loop-mount a small image of their own, so they run as
root only, and only where the kernel mounts the format or (exFAT) where
exfat-fuse does; they skip otherwise. exfat-fuse gives every name a number
of its own instead of the file's: the program's name-based check is what
catches the pair there.

Reserved device names and characters that no Windows name holds are in
test_hostile_store.py; the pair against a real store is in test_radosgw.py.
"""
import json
import ntpath
import os
import pathlib
import re
import shutil
import subprocess
import time

import pytest

from conftest import WINDOWS, Holder, clean_env, command, copy_errors, result_text
from s3_server import S3Server

AK, SK, REGION, BUCKET = "AKIDLOCALFS", "local-fs-secret", "eu-west-1", "bucket"
RUN_TIMEOUT = 120
TAKEN = "another object of this run already has that name on this file system"


@pytest.fixture
def s3():
    with S3Server(access_key=AK, secret_key=SK, region=REGION) as srv:
        srv.create_bucket(BUCKET)
        yield srv


def token(kind):
    return json.dumps({"aws_creds": {"AccessKeyId": AK, "SecretAccessKey": SK, "Region": REGION},
                       "remote_base": "s3://bucket/root", "type": kind})


def cli(s3, kind, args, cwd=None):
    return subprocess.run(command() + args, cwd=cwd, timeout=RUN_TIMEOUT,
                          env=clean_env(CORVANE_AUTHCODE=token(kind), S3_ENDPOINT_URL=s3.endpoint),
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def files(root):
    root = pathlib.Path(root)
    return {p.relative_to(root).as_posix(): p.read_bytes() for p in root.rglob("*") if p.is_file()}


def temporaries(root):
    """Temporary download files ("name" followed by digits) under `root`."""
    return [p for p in pathlib.Path(root).rglob("*") if re.search(r"\.txt\d+$", p.name)]


# ---- file systems of their own ------------------------------------------------

SBIN = "/usr/sbin:/sbin:/usr/bin:/bin"


def _sh(*args):
    return subprocess.run(list(args), capture_output=True, env={"PATH": SBIN}, timeout=60)


@pytest.fixture
def case_blind_fs(request, tmp_path):
    """A 64 MiB FAT (vfat) or exFAT file system, loop-mounted; skips where
    that cannot be done here. None: no file system of its own."""
    kind = request.param
    if kind is None:  # the test's own temporary directory
        yield None
        return
    if os.geteuid() != 0:
        pytest.skip("loop mounts need root")
    mkfs = {"vfat": "mkfs.vfat", "exfat": "mkfs.exfat"}[kind]
    if not shutil.which(mkfs, path=SBIN):
        pytest.skip(mkfs + " is missing (Debian's dosfstools / exfatprogs)")
    image, mnt = tmp_path / (kind + ".img"), tmp_path / "mnt"
    mnt.mkdir()
    with open(image, "wb") as f:
        f.truncate(64 << 20)
    assert _sh(mkfs, str(image)).returncode == 0
    loop = None
    if _sh("mount", "-t", kind, "-o", "loop", str(image), str(mnt)).returncode != 0:
        # Kernels without the format: exFAT through FUSE, on a loop device
        # (exfat-fuse wants a block device).
        if kind != "exfat" or not shutil.which("mount.exfat-fuse", path=SBIN):
            pytest.skip("cannot mount %s here (no kernel support%s)" % (
                kind, "" if kind != "exfat" else " and no exfat-fuse"))
        loop = _sh("losetup", "-f", "--show", str(image)).stdout.decode().strip()
        if not loop or _sh("mount.exfat-fuse", loop, str(mnt)).returncode != 0:
            if loop:
                _sh("losetup", "-d", loop)
            pytest.skip("cannot mount exfat through exfat-fuse here")
    try:
        yield mnt
    finally:
        _sh("umount", str(mnt))
        if loop:
            _sh("losetup", "-d", loop)
        image.unlink()


# ---- names that differ only in letter case -------------------------------------

# Where the pair Report.txt / report.txt lands: a case-blind destination
# keeps the first file and fails the second; a case-sensitive one (Linux's
# own file systems) keeps both.
@pytest.mark.parametrize("case_blind_fs", [
    pytest.param(None, id="plain"),
    pytest.param("vfat", id="vfat"),
    pytest.param("exfat", id="exfat"),
], indirect=True)
def test_names_differing_only_in_case(s3, tmp_path, case_blind_fs):
    root = case_blind_fs or tmp_path
    blind = case_blind_fs is not None or WINDOWS
    s3.put_object(BUCKET, "root/Report.txt", b"UPPER")
    s3.put_object(BUCKET, "root/report.txt", b"lower")
    s3.put_object(BUCKET, "root/a.txt", b"other")
    # report.txt's reply waits a moment, so that Report.txt is put in place
    # first and report.txt is the one that meets it.
    s3.add_fault(op="GetObject", key="root/report.txt", delay=1)
    # A file from before the run is replaced as always, whatever its case.
    (root / "dl").mkdir()
    (root / "dl" / ("A.TXT" if blind else "a.txt")).write_bytes(b"before the run")
    r = cli(s3, "Download", ["download", str(root / "dl")])
    arrived = files(root / "dl")
    if not blind:
        assert r.returncode == 0, r
        assert copy_errors(r.stderr) == []
        assert arrived == {"Report.txt": b"UPPER", "report.txt": b"lower", "a.txt": b"other"}
        return
    assert r.returncode == 1, r
    dest = str(root / "dl")
    (cmd, msg), = copy_errors(r.stderr)
    assert cmd == "cp s3://bucket/root/report.txt %s/report.txt" % dest
    assert msg == TAKEN
    assert result_text(r.stdout) == "1 error occurred:\n\t* %s\n\n\n\n" % msg
    # The first object's file as it arrived, under its own name; the other
    # object replaced the file from before the run; no temporary file.
    assert {k.lower(): v for k, v in arrived.items()} == {"report.txt": b"UPPER",
                                                          "a.txt": b"other"}
    assert "Report.txt" in os.listdir(root / "dl")
    assert temporaries(root) == []


# ---- files another program holds ------------------------------------------------

@pytest.mark.skipif(not WINDOWS, reason="Windows only: an open file never stops a POSIX rename")
@pytest.mark.parametrize("held_for", ["a-second", "the-whole-run"])
def test_a_file_held_by_another_program(s3, tmp_path, held_for):
    # held.txt exists (an earlier download, open in an editor, or being
    # scanned) and is held without delete sharing: its replacement waits.
    s3.put_object(BUCKET, "root/held.txt", b"new")
    s3.put_object(BUCKET, "root/other.txt", b"other")
    dest = tmp_path / "dl"
    dest.mkdir()
    (dest / "held.txt").write_bytes(b"old")
    with Holder(dest / "held.txt") as holder:
        proc = subprocess.Popen(command() + ["download", str(dest)],
                                env=clean_env(CORVANE_AUTHCODE=token("Download"),
                                              S3_ENDPOINT_URL=s3.endpoint),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            if held_for == "a-second":
                # Let go a second after the object's bytes were sent: its
                # rename has been refused by then and is being tried again.
                deadline = time.monotonic() + RUN_TIMEOUT
                while not [q for q in s3.requests(op="GetObject", key="root/held.txt")
                           if q["status"] is not None]:
                    assert proc.poll() is None and time.monotonic() < deadline
                    time.sleep(0.05)
                time.sleep(1)
                holder.release()
            out, err = proc.communicate(timeout=RUN_TIMEOUT)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
    r = subprocess.CompletedProcess(proc.args, proc.returncode, out, err)
    if held_for == "a-second":
        assert r.returncode == 0, r
        assert copy_errors(r.stderr) == []
        assert files(dest) == {"held.txt": b"new", "other.txt": b"other"}
        return
    assert r.returncode == 1, r
    (cmd, msg), = copy_errors(r.stderr)
    assert cmd == "cp s3://bucket/root/held.txt %s/held.txt" % dest
    # The Restart Manager may name the program; Wine's names none.
    m = re.fullmatch(r"rename (\S+) (\S+): the file is in use by another program( \(.+\))?", msg)
    assert m and m.group(2) == "%s/held.txt" % dest, msg
    # The object failed, and its temporary file (its path is written with
    # the host's separator) is deleted like any failed object's; the held
    # file and the other object are as they should be.
    temp = ntpath.basename(m.group(1))
    assert re.fullmatch(r"held\.txt\d+", temp), msg
    assert files(dest) == {"held.txt": b"old", "other.txt": b"other"}


# ---- a directory swapped for a link during the run ------------------------------

# The second listing page is held this long: the swap happens while it waits.
PAGE_HOLD = 5


def run_in_background(s3, dest):
    return subprocess.Popen(command() + ["download", str(dest)],
                            env=clean_env(CORVANE_AUTHCODE=token("Download"),
                                          S3_ENDPOINT_URL=s3.endpoint),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def wait_for(proc, what):
    deadline = time.monotonic() + RUN_TIMEOUT
    while not what():
        assert proc.poll() is None, proc.communicate()
        assert time.monotonic() < deadline
        time.sleep(0.02)


# dl/sub holds sub/a.txt (page one) and, after the swap, would hold sub/b.txt
# (page two). Under Wine the link is one made on the Linux side, which Wine
# shows as a reparse point: Wine 8 makes no junction or symbolic link itself
# (FSCTL_SET_REPARSE_POINT answers "not supported", mklink /J makes nothing).
@pytest.mark.parametrize("before_the_run,swap", [
    ("nothing", "link"),              # the run makes dl/sub
    ("a-directory", "link"),          # the run finds dl/sub
    ("the-users-link", None),         # dl/sub -> ../mine, the user's own
    ("the-users-link", "relink"),     # ... made to lead elsewhere mid-run
], ids=["made-by-the-run", "there-before-the-run", "users-own-link", "users-link-changed"])
def test_a_directory_swapped_for_a_link_mid_download(s3, tmp_path, before_the_run, swap):
    dest, outside, mine = tmp_path / "dl", tmp_path / "outside", tmp_path / "mine"
    for d in (dest, outside, mine):
        d.mkdir()
    if before_the_run == "a-directory":
        (dest / "sub").mkdir()
    if before_the_run == "the-users-link":
        os.symlink("../mine", dest / "sub")
    lands = mine if before_the_run == "the-users-link" else dest / "sub"
    s3.set_page_size(1)
    s3.put_object(BUCKET, "root/sub/a.txt", b"first")
    s3.put_object(BUCKET, "root/sub/b.txt", b"second")
    if swap:
        s3.add_fault(op="ListObjectsV2", nth=2, delay=PAGE_HOLD)
    proc = run_in_background(s3, dest)
    try:
        if swap:
            # Once the first object is in place and the second page is held.
            wait_for(proc, lambda: (lands / "a.txt").exists()
                     and len(s3.requests(op="ListObjectsV2")) >= 2)
            if swap == "link":
                os.rename(dest / "sub", tmp_path / "moved")
            else:
                os.unlink(dest / "sub")
            os.symlink("../outside", dest / "sub")
            held = s3.requests(op="ListObjectsV2")[1]["status"] is None
            assert held, "the second page came before the swap"
        out, err = proc.communicate(timeout=RUN_TIMEOUT)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    r = subprocess.CompletedProcess(proc.args, proc.returncode, out, err)
    if not swap:
        # Followed as always: both objects arrive where the link leads.
        assert r.returncode == 0, r
        assert files(mine) == {"a.txt": b"first", "b.txt": b"second"}
        return
    assert r.returncode == 1, r
    # Nothing outside the destination, nothing of the second object in the
    # directory that was moved away, no temporary file anywhere.
    assert files(outside) == {}
    first_at = tmp_path / "moved" if swap == "link" else mine
    assert files(first_at) == {"a.txt": b"first"}
    assert temporaries(tmp_path) == []
    (cmd, msg), = copy_errors(r.stderr)
    assert cmd == "cp --show-progress=true s3://bucket/root/* %s" % dest
    sub = re.escape("%s/sub" % dest)
    if swap == "link":
        assert re.fullmatch("open %s: a link now stands where this download found a directory"
                            % sub, msg), msg
    else:
        assert re.fullmatch("open %s: the link leads elsewhere than when this download first "
                            "followed it" % sub, msg), msg
    assert result_text(r.stdout) == "1 error occurred:\n\t* %s\n\n\n\n" % msg


# ---- short names -----------------------------------------------------------------

def short_name(directory, name):
    """The 8.3 name Wine gives `name` in `directory` (cmd's dir /x lists it)."""
    listing = subprocess.run(command("cmd") + ["/c", "dir", "/x"], cwd=str(directory),
                             env=clean_env(), capture_output=True, timeout=60).stdout.decode()
    found = re.search(r" (\S+~\S+) %s\r?$" % re.escape(name), listing, re.M)
    assert found, listing
    return found.group(1)


@pytest.mark.skipif(not WINDOWS, reason="Windows only: 8.3 short names")
def test_a_key_that_is_another_files_short_name(s3, tmp_path):
    # The user's "Report final.txt", and an object named by its short name
    # (REPO~HNN.TXT under Wine; REPORT~1.TXT on NTFS, tried at the platform
    # seam): the final rename would replace the user's file.
    dest = tmp_path / "dl"
    dest.mkdir()
    (dest / "Report final.txt").write_bytes(b"the user's")
    short = short_name(dest, "Report final.txt")
    s3.put_object(BUCKET, "root/" + short, b"object")
    s3.put_object(BUCKET, "root/other.txt", b"other")
    r = cli(s3, "Download", ["download", str(dest)])
    assert r.returncode == 1, r
    (cmd, msg), = copy_errors(r.stderr)
    assert cmd == "cp s3://bucket/root/%s %s/%s" % (short, dest, short)
    m = re.fullmatch(r'rename (\S+) (\S+): that name is the short name of another file, '
                     r'"Report final\.txt"', msg)
    assert m and m.group(2) == "%s/%s" % (dest, short), msg
    assert files(dest) == {"Report final.txt": b"the user's", "other.txt": b"other"}


# ---- paths longer than 260 characters -------------------------------------------

def long_tree():
    """Relative name -> bytes: three directories of 60 characters and files
    of about 120 under them, non-ASCII among them; with the temporary
    directory in front every path is beyond 300 characters."""
    deep = "/".join([
        "d" * 59 + "1",
        "Ünïcödé-" + "é" * 52,
        "日本語のディレクトリ" + "x" * 50,
    ])
    return {
        deep + "/" + "f" * 116 + ".txt": b"first",
        deep + "/" + "Ü" * 100 + "-ñ.bin": os.urandom(70000),
        deep + "/sub/" + "z" * 120 + ".txt": b"",
        "short.txt": b"short",
    }


def test_paths_longer_than_260_characters_round_trip(s3, tmp_path):
    blobs = long_tree()
    src = tmp_path / "src"
    for name, data in blobs.items():
        (src / name).parent.mkdir(parents=True, exist_ok=True)
        (src / name).write_bytes(data)
    assert max(len(str(src / n)) for n in blobs) > 300
    up = cli(s3, "Upload", ["upload", str(src) + "/"])
    assert up.returncode == 0, up
    assert copy_errors(up.stderr) == []
    dest = tmp_path / "dl"
    dest.mkdir()
    down = cli(s3, "Download", ["download", str(dest)])
    assert down.returncode == 0, down
    assert copy_errors(down.stderr) == []
    assert files(dest) == blobs
    # The same from a working directory that is deep already, into a
    # relative destination: the paths are short as given and long only once
    # resolved against the working directory.
    cwd = dest / next(iter(blobs)).rsplit("/", 2)[0]
    (cwd / "again").mkdir()
    down = cli(s3, "Download", ["download", "again"], cwd=str(cwd))
    assert down.returncode == 0, down
    assert files(cwd / "again") == blobs
