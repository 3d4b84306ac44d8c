"""What the user sees, and what is left behind, when things go wrong.

Each row drives the real binary against the S3 stand-in (with scripted
faults), the control-service stand-in or the local file system, then checks
the visible outcome (copy error lines on stderr, the result text after
"Error - ", the exit status) and the state afterwards: no partial file at a
final path, no temporary download file (the final name followed by digits),
no open multipart upload, and every finished file intact.

Retry exhaustion of a retryable code is not run here: ten retries with
exponential backoff take half a minute or more, so the failing rows use codes
that are never retried, and body cut-offs (refetched without backoff) show
the retry limit.
"""
import json
import os
import pathlib
import re
import resource
import shutil
import signal
import subprocess
import tempfile
import threading
import time

import pytest

from conftest import BIN, WINDOWS, clean_env, command, copy_errors, posix_only, result_text, run
from control_server import ControlServer
from s3_server import S3Server

AK, SK, REGION, BUCKET = "AKIDFAULTS", "faults-secret", "eu-west-1", "bucket"
PART = 52428800  # the fixed part and range size

# Objects under the download place: one larger than the others so that a
# fault can cut its body part-way.
OBJECTS = {
    "a.txt": b"alpha\n",
    "b.bin": os.urandom(300_000),
    "c.txt": b"gamma\n" * 10,
}


@pytest.fixture
def s3():
    with S3Server(access_key=AK, secret_key=SK, region=REGION) as srv:
        srv.create_bucket(BUCKET)
        yield srv


@pytest.fixture
def stocked(s3):
    for name, data in OBJECTS.items():
        s3.put_object(BUCKET, "root/" + name, data)
    return s3


@pytest.fixture
def control():
    with ControlServer() as srv:
        yield srv


def token(typ, **fields):
    doc = {"aws_creds": {"AccessKeyId": AK, "SecretAccessKey": SK, "Region": REGION},
           "remote_base": "s3://bucket/root", "type": typ}
    doc.update(fields)
    return json.dumps(doc)


def env_for(s3, tok, **extra):
    return clean_env(CORVANE_AUTHCODE=tok, S3_ENDPOINT_URL=s3.endpoint, **extra)


def cli(s3, tok, args, preexec_fn=None, **extra):
    return subprocess.run(command() + args, env=env_for(s3, tok, **extra), stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=60, preexec_fn=preexec_fn)


def files(root):
    root = pathlib.Path(root)
    return {str(p.relative_to(root)): p.read_bytes() for p in root.rglob("*") if p.is_file()}


def assert_downloaded(dest, names):
    """Exactly `names` are at their final paths, byte-identical; nothing else
    (no temporary file, no partial one) is in the directory."""
    assert files(dest) == {n: OBJECTS[n] for n in names}


def no_open_uploads(s3):
    assert s3.open_uploads() == []


# ---- store faults, download -------------------------------------------------

B = "root/b.bin"

@pytest.mark.parametrize("faults,rc,written,b_gets,message", [
    # retried within the count, file byte-identical
    ([dict(op="GetObject", key=B, code="InternalError", times=2)], 0, "abc", 3, None),
    ([dict(op="GetObject", key=B, code="SlowDown", retry_after=0)], 0, "abc", 2, None),
    # the connection reset part-way through the body: the range is refetched
    ([dict(op="GetObject", key=B, drop_after=100_000)], 0, "abc", 2, None),
    # the body closed early (shorter than announced): refetched
    ([dict(op="GetObject", key=B, truncate_after=1000, times=3)], 0, "abc", 4, None),
    # ... and every time: given up after the retry count
    ([dict(op="GetObject", key=B, truncate_after=1000, times=0)], 1, "ac", 11, "unexpected EOF"),
    # not retried
    ([dict(op="GetObject", key=B, code="AccessDenied")], 1, "ac", 1,
     r"AccessDenied: Access Denied status code: 403, request id: \w+, host id: \S+"),
    ([dict(op="GetObject", key=B, code="ExpiredToken")], 1, "ac", 1,
     r"ExpiredToken: .* status code: 400, request id: \w+, host id: \S+"),
    ([dict(op="GetObject", key=B, status=301, code="PermanentRedirect",
           headers={"x-amz-bucket-region": "us-west-2"})], 1, "ac", 1,
     r"BucketRegionError: incorrect region, the bucket is not in 'eu-west-1' region at "
     r"endpoint 'http://127\.0\.0\.1:\d+', bucket is in 'us-west-2' region status code: 301, .*"),
], ids=["500-recovers", "503-slowdown-recovers", "reset-mid-body", "truncated-body",
        "truncated-every-time", "403-access-denied", "expired-token", "301-wrong-region"])
def test_download_store_faults(stocked, tmp_path, faults, rc, written, b_gets, message):
    for f in faults:
        stocked.add_fault(**f)
    r = cli(stocked, token("Download"), ["download", str(tmp_path)])
    assert r.returncode == rc, r
    names = [n for n in OBJECTS if n[0] in written]
    assert_downloaded(tmp_path, names)
    assert len(stocked.requests(op="GetObject", key=B)) == b_gets
    errors = copy_errors(r.stderr)
    if message is None:
        assert errors == [] and r.stdout.count(b"Error - ") == 0
    else:
        assert len(errors) == 1, errors
        cmd, msg = errors[0]
        assert cmd == "cp s3://bucket/root/b.bin %s/b.bin" % tmp_path
        assert re.fullmatch(message, msg), msg
        assert result_text(r.stdout).startswith("1 error occurred:\n\t* ")


def test_listing_page_failing_half_way(stocked, tmp_path):
    # One key per page: the second page fails with a code that is not retried,
    # so the first object arrives and the rest of the listing is never seen.
    stocked.set_page_size(1)
    stocked.add_fault(op="ListObjectsV2", nth=2, code="AccessDenied")
    r = cli(stocked, token("Download"), ["download", str(tmp_path)])
    assert r.returncode == 1
    assert_downloaded(tmp_path, ["a.txt"])
    assert len(stocked.requests(op="ListObjectsV2")) == 2
    errors = copy_errors(r.stderr)
    assert [c for c, _ in errors] == ["cp --show-progress=true s3://bucket/root/* %s" % tmp_path]
    assert errors[0][1].startswith("AccessDenied: Access Denied status code: 403")
    assert result_text(r.stdout).startswith("1 error occurred:\n\t* AccessDenied: Access Denied\n")


def test_listing_page_failing_once_is_retried(stocked, tmp_path):
    stocked.set_page_size(1)
    stocked.add_fault(op="ListObjectsV2", nth=2, code="InternalError")
    r = cli(stocked, token("Download"), ["download", str(tmp_path)])
    assert r.returncode == 0, r
    assert_downloaded(tmp_path, list(OBJECTS))


@pytest.fixture
def big_object(s3, tmp_path):
    """An object of two ranges: one full part and 1000 bytes more."""
    data = os.urandom(PART + 1000)
    src = tmp_path / "big.src"
    src.write_bytes(data)
    s3.put_object(BUCKET, "root/big.bin", src)
    src.unlink()
    return data


@pytest.mark.parametrize("fault,rc", [
    (dict(drop_after=500), 0),
    (dict(code="AccessDenied"), 1),
], ids=["second-range-reset-mid-body", "second-range-denied"])
def test_download_second_range_fault(s3, big_object, tmp_path, fault, rc):
    dest = tmp_path / "dl"
    dest.mkdir()
    s3.add_fault(op="GetObject", key="root/big.bin", range_start=PART, **fault)
    r = cli(s3, token("Download"), ["download", str(dest)])
    assert r.returncode == rc, r
    ranges = [q["range"] for q in s3.requests(op="GetObject")]
    if rc == 0:
        assert (dest / "big.bin").read_bytes() == big_object
        assert os.listdir(dest) == ["big.bin"]
        assert ranges.count("bytes=%d-%d" % (PART, 2 * PART - 1)) == 2  # refetched
        assert copy_errors(r.stderr) == []
    else:
        assert os.listdir(dest) == []  # the temporary file is deleted
        (cmd, msg), = copy_errors(r.stderr)
        assert cmd == "cp s3://bucket/root/big.bin %s/big.bin" % dest
        assert msg.startswith("AccessDenied: Access Denied status code: 403")


def test_failed_rename_leaves_no_temporary_file(stocked, tmp_path):
    # A directory in the way of b.bin: the download completes, the final
    # rename fails, and the object has failed: its temporary file is
    # deleted like any failed object's, the directory and the other objects
    # are as they were.
    (tmp_path / "b.bin" / "in-the-way").mkdir(parents=True)
    r = cli(stocked, token("Download"), ["download", str(tmp_path)])
    assert r.returncode == 1
    assert sorted(os.listdir(tmp_path)) == ["a.txt", "b.bin", "c.txt"]
    assert os.listdir(tmp_path / "b.bin") == ["in-the-way"]
    assert files(tmp_path) == {n: OBJECTS[n] for n in ("a.txt", "c.txt")}
    (cmd, msg), = copy_errors(r.stderr)
    assert cmd == "cp s3://bucket/root/b.bin %s/b.bin" % tmp_path
    assert re.fullmatch(r"rename \S+ %s/b\.bin: is a directory" % re.escape(str(tmp_path)), msg), msg


def test_path_element_that_is_a_file(stocked, tmp_path):
    # sub is a file where the download needs a directory: that object fails
    # with the copy's command text (its target could not be prepared).
    stocked.put_object(BUCKET, "root/sub/x.txt", b"x")
    (tmp_path / "sub").write_bytes(b"a file")
    r = cli(stocked, token("Download"), ["download", str(tmp_path)])
    assert r.returncode == 1
    assert (tmp_path / "sub").read_bytes() == b"a file"
    assert {k: v for k, v in files(tmp_path).items() if k != "sub"} == OBJECTS
    (cmd, msg), = copy_errors(r.stderr)
    assert cmd == "cp --show-progress=true s3://bucket/root/* %s" % tmp_path


# ---- store faults, upload ---------------------------------------------------

@pytest.fixture
def tree(tmp_path):
    src = tmp_path / "src"
    src.mkdir()
    for name, data in OBJECTS.items():
        (src / name).write_bytes(data)
    return src


def stored(s3):
    return {k[len("root/src/"):]: s3.get_object(BUCKET, k) for k in s3.list_keys(BUCKET)}


@pytest.mark.parametrize("fault,rc,puts,message", [
    (dict(op="PutObject", key="root/src/b.bin", code="InternalError", times=2), 0, 3, None),
    (dict(op="PutObject", key="root/src/b.bin", code="SlowDown", retry_after=0), 0, 2, None),
    (dict(op="PutObject", key="root/src/b.bin", code="AccessDenied"), 1, 1,
     r"AccessDenied: Access Denied status code: 403, .*"),
    (dict(op="PutObject", key="root/src/b.bin", code="ExpiredToken"), 1, 1,
     r"ExpiredToken: .* status code: 400, .*"),
], ids=["500-recovers", "503-slowdown-recovers", "403-access-denied", "expired-token"])
def test_upload_store_faults(s3, tree, fault, rc, puts, message):
    s3.add_fault(**fault)
    r = cli(s3, token("Upload"), ["upload", str(tree)])
    assert r.returncode == rc, r
    assert len(s3.requests(op="PutObject", key="root/src/b.bin")) == puts
    want = dict(OBJECTS) if rc == 0 else {k: v for k, v in OBJECTS.items() if k != "b.bin"}
    assert stored(s3) == want
    errors = copy_errors(r.stderr)
    if message is None:
        assert errors == []
    else:
        assert len(errors) == 1
        assert errors[0][0] == "cp %s/b.bin s3://bucket/root/src/b.bin" % tree
        assert re.fullmatch(message, errors[0][1]), errors[0][1]
        assert result_text(r.stdout).startswith("1 error occurred:\n\t* ")


def test_failed_part_aborts_the_multipart_upload(s3, tmp_path):
    big = tmp_path / "big.bin"
    with open(big, "wb") as f:
        f.truncate(PART + 1)
    s3.add_fault(op="UploadPart", part_number=2, code="AccessDenied")
    r = cli(s3, token("Upload"), ["upload", str(big)])
    assert r.returncode == 1
    no_open_uploads(s3)
    assert s3.list_keys(BUCKET) == []
    assert len(s3.requests(op="AbortMultipartUpload")) == 1
    (cmd, msg), = copy_errors(r.stderr)
    assert cmd == "cp %s s3://bucket/root/big.bin" % big
    assert re.fullmatch(r"MultipartUpload: upload multipart failed upload id: \S+ "
                        r"caused by: AccessDenied: Access Denied status code: 403, .*", msg), msg


def test_parts_reset_before_their_bodies_are_sent_again(s3, tmp_path):
    # The store resets the first two part requests before reading a byte of
    # them. One goes out on the connection that opened the upload: the HTTP
    # library then tries to resend it on a new connection by itself, which a
    # streamed body defeats, and only the error number still says "reset".
    # Under load a stand-in store did this once in a 100,000-file upload,
    # and that object failed; it must be retried like any other reset.
    data = os.urandom(PART + 1000)
    big = tmp_path / "big.bin"
    big.write_bytes(data)
    s3.add_fault(op="UploadPart", times=2, disconnect=True)
    r = cli(s3, token("Upload"), ["upload", str(big)])
    assert r.returncode == 0, r
    assert copy_errors(r.stderr) == []
    assert s3.get_object(BUCKET, "root/big.bin") == data
    assert sorted(q["part_number"] for q in s3.requests(op="UploadPart") if q["status"] == 200) == [1, 2]
    no_open_uploads(s3)


def test_failed_completion_aborts_the_multipart_upload(s3, tmp_path):
    big = tmp_path / "big.bin"
    with open(big, "wb") as f:
        f.truncate(PART + 1)
    s3.add_fault(op="CompleteMultipartUpload", code="AccessDenied")
    r = cli(s3, token("Upload"), ["upload", str(big)])
    assert r.returncode == 1
    no_open_uploads(s3)
    assert s3.list_keys(BUCKET) == []
    assert len(s3.requests(op="UploadPart")) == 2
    assert len(s3.requests(op="AbortMultipartUpload")) == 1
    (_, msg), = copy_errors(r.stderr)
    assert msg.startswith("MultipartUpload: upload multipart failed upload id: ")


# ---- local faults -----------------------------------------------------------

def limit_file_size(limit):
    def preexec():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return preexec


# What a write past the file-size limit reads as: Wine turns the limit's EFBIG
# into ERROR_GEN_FAILURE.
TOO_LARGE = "general failure" if WINDOWS else "too large"


def test_destination_file_system_full(stocked, tmp_path):
    # Writes beyond 100 kB fail with EFBIG, as on a full disk: only b.bin is
    # larger, so it fails and leaves no temporary file behind.
    r = cli(stocked, token("Download"), ["download", str(tmp_path)],
            preexec_fn=limit_file_size(100_000))
    assert r.returncode == 1
    assert_downloaded(tmp_path, ["a.txt", "c.txt"])
    (cmd, msg), = copy_errors(r.stderr)
    assert cmd == "cp s3://bucket/root/b.bin %s/b.bin" % tmp_path
    assert TOO_LARGE in msg.lower(), msg


@pytest.fixture
def readonly_dir():
    d = tempfile.mkdtemp(prefix="corvane-ro-")
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "ro,size=1m", "tmpfs", d],
                      capture_output=True).returncode != 0:
        os.rmdir(d)
        pytest.skip("cannot mount a read-only tmpfs here (needs CAP_SYS_ADMIN)")
    try:
        yield pathlib.Path(d)
    finally:
        subprocess.run(["umount", d], capture_output=True)
        os.rmdir(d)


@posix_only("a read-only mount")
def test_read_only_destination(stocked, readonly_dir):
    r = cli(stocked, token("Download"), ["download", str(readonly_dir)])
    assert r.returncode == 1
    assert files(readonly_dir) == {}
    errors = copy_errors(r.stderr)
    assert sorted(c for c, _ in errors) == [
        "cp s3://bucket/root/%s %s/%s" % (n, readonly_dir, n) for n in sorted(OBJECTS)]
    assert all("read-only file system" in m.lower() for _, m in errors), errors
    assert result_text(r.stdout).startswith("3 errors occurred:\n\t* ")


def unprivileged():
    """Root reads and writes through permission bits; run the program as
    nobody where the test needs them to count."""
    if os.geteuid() != 0:
        return None
    def preexec():
        os.setgid(65534)
        os.setuid(65534)
    return preexec


@pytest.fixture
def shared_dir():
    """A directory that the unprivileged program can reach (pytest's own
    temporary directories are private to root)."""
    d = pathlib.Path(tempfile.mkdtemp(prefix="corvane-faults-"))
    d.chmod(0o755)
    try:
        yield d
    finally:
        for p in [d] + list(d.rglob("*")):
            if p.is_dir() and not p.is_symlink():
                p.chmod(0o755)
        shutil.rmtree(d)


@posix_only("permission bits, read as another user")
def test_unreadable_source_file(s3, shared_dir):
    src = shared_dir / "src"
    src.mkdir()
    for name, data in OBJECTS.items():
        (src / name).write_bytes(data)
    (src / "b.bin").chmod(0)
    probe = subprocess.run(["cat", str(src / "b.bin")], preexec_fn=unprivileged(),
                           capture_output=True)
    if probe.returncode == 0:
        pytest.skip("permission bits do not stop reads here")
    r = cli(s3, token("Upload"), ["upload", str(src)], preexec_fn=unprivileged())
    assert r.returncode == 1
    assert stored(s3) == {"a.txt": OBJECTS["a.txt"], "c.txt": OBJECTS["c.txt"]}
    (cmd, msg), = copy_errors(r.stderr)
    assert cmd == "cp %s/b.bin s3://bucket/root/src/b.bin" % src
    assert "permission denied" in msg.lower(), msg
    no_open_uploads(s3)


@posix_only("permission bits, read as another user")
def test_unreadable_directory_ends_the_walk(s3, shared_dir):
    src = shared_dir / "src"
    (src / "b-locked").mkdir(parents=True)
    (src / "a.txt").write_bytes(OBJECTS["a.txt"])
    (src / "b-locked" / "x").write_bytes(b"x")
    (src / "c.txt").write_bytes(OBJECTS["c.txt"])
    (src / "b-locked").chmod(0)
    r = cli(s3, token("Upload"), ["upload", str(src)], preexec_fn=unprivileged())
    if r.returncode == 0:
        pytest.skip("permission bits do not stop directory reads here")
    assert r.returncode == 1
    assert stored(s3) == {"a.txt": OBJECTS["a.txt"]}
    (cmd, msg), = copy_errors(r.stderr)
    assert cmd == "cp --show-progress=true %s s3://bucket/root/" % src
    assert "permission denied" in msg.lower(), msg


@posix_only("a dangling symbolic link")
def test_vanished_source_ends_the_walk(s3, tree):
    # A dangling link is what the walk meets when a file disappears between
    # listing its directory and taking its status.
    (tree / "b.zz").symlink_to(tree / "nowhere")
    r = cli(s3, token("Upload"), ["upload", str(tree)])
    assert r.returncode == 1
    assert stored(s3) == {"a.txt": OBJECTS["a.txt"], "b.bin": OBJECTS["b.bin"]}
    (cmd, msg), = copy_errors(r.stderr)
    assert cmd == "cp --show-progress=true %s s3://bucket/root/" % tree
    assert msg == "given object %s/b.zz not found" % tree
    # The result text ends with two line feeds; the error line adds its own.
    assert result_text(r.stdout) == "1 error occurred:\n\t* %s\n\n\n\n" % msg


def test_source_file_shrinking_during_upload(s3, tmp_path):
    # The size is taken before the upload opens; the file is cut while the
    # store holds that request, so the parts find less than they were told.
    big = tmp_path / "big.bin"
    with open(big, "wb") as f:
        f.truncate(PART + 1000)
    s3.add_fault(op="CreateMultipartUpload", delay=2)
    proc = subprocess.Popen(command() + ["upload", str(big)], env=env_for(s3, token("Upload")),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        wait_until(lambda: s3.requests(op="CreateMultipartUpload"))
        os.truncate(big, 10)
        out, err = proc.communicate(timeout=30)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    assert proc.returncode == 1
    no_open_uploads(s3)
    assert s3.list_keys(BUCKET) == []
    (_, msg), = copy_errors(err)
    assert msg.startswith("MultipartUpload: upload multipart failed upload id: "), msg
    assert "unexpected EOF" in msg


# ---- the open-file limit ----------------------------------------------------

def open_files(limit):
    def preexec():
        resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))
    return preexec


@posix_only("the open-file resource limit (Windows has no such per-process limit)")
def test_256_transfers_in_flight_fit_in_1024_open_files(s3, tmp_path):
    # Each transfer holds its file and one connection; the store holds every
    # request a moment so that 256 are in flight together, both ways.
    names = ["many/%03d.txt" % i for i in range(400)]
    for name in names:
        s3.put_object(BUCKET, "root/" + name, name.encode())
    s3.add_fault(op="GetObject", delay=0.5, times=0)
    down = tmp_path / "down"
    down.mkdir()
    r = cli(s3, token("Download", remote_base="s3://bucket/root/many"), ["download", str(down)],
            preexec_fn=open_files(1024))
    assert r.returncode == 0, r.stdout + r.stderr
    assert files(down) == {n.split("/")[1]: n.encode() for n in names}
    s3.clear_faults()
    s3.add_fault(op="PutObject", delay=0.5, times=0)
    r = cli(s3, token("Upload", remote_base="s3://bucket/up"), ["upload", str(down)],
            preexec_fn=open_files(1024))
    assert r.returncode == 0, r.stdout + r.stderr
    assert len([k for k in s3.list_keys(BUCKET) if k.startswith("up/down/")]) == 400


@posix_only("the open-file resource limit (Windows has no such per-process limit)")
def test_open_file_limit_leaves_no_temporary_files(s3, tmp_path):
    # Too few descriptors for the transfers in flight: the program warns,
    # ends with status 1, and the temporary files of the transfers it had
    # started are gone.
    for i in range(100):
        s3.put_object(BUCKET, "root/many/%03d.txt" % i, b"x" * 10)
    s3.add_fault(op="GetObject", delay=1, times=0)
    down = tmp_path / "down"
    down.mkdir()
    r = cli(s3, token("Download", remote_base="s3://bucket/root/many"), ["download", str(down)],
            preexec_fn=open_files(64))
    assert r.returncode == 1
    assert b"WARNING: zunto is hitting the max open file limit allowed by your OS." in r.stdout
    assert b"too many open files" in r.stdout
    leftovers = [p for p in os.listdir(down) if re.fullmatch(r"\d{3}\.txt\d+", p)]
    assert leftovers == []


def test_store_message_quoting_the_limit_is_an_ordinary_failure(stocked, tmp_path):
    # Refused rather than retried: ten retries of an InternalError with
    # their backoff take up to a minute, and the words are what matters.
    stocked.add_fault(op="GetObject", key=B, status=403, code="AccessDenied",
                      message="too many open files", times=0)
    r = cli(stocked, token("Download"), ["download", str(tmp_path)])
    assert r.returncode == 1
    assert b"WARNING" not in r.stdout
    (cmd, msg), = copy_errors(r.stderr)
    assert "too many open files" in msg
    assert sorted(files(tmp_path)) == ["a.txt", "c.txt"]


# ---- interrupts -------------------------------------------------------------

def wait_until(cond, timeout=30):
    deadline = time.monotonic() + timeout
    while not cond():
        assert time.monotonic() < deadline, "timed out waiting for the program"
        time.sleep(0.02)


def interrupt_when(args, env, ready, again_when=None, took=None):
    """Starts the program, sends SIGINT once `ready(stderr so far)` holds,
    and a second one once `again_when()` holds, if given; returns (exit
    status, stdout, stderr). `took`, a list, receives the seconds from the
    last interrupt to the program's end."""
    proc = subprocess.Popen(command() + args, env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    chunks = []
    def drain(stream, into):
        for block in iter(lambda: stream.read1(65536), b""):
            into.append(block)
    readers = [threading.Thread(target=drain, args=(proc.stderr, chunks), daemon=True)]
    out_chunks = []
    readers.append(threading.Thread(target=drain, args=(proc.stdout, out_chunks), daemon=True))
    for t in readers:
        t.start()
    try:
        wait_until(lambda: proc.poll() is not None or ready(b"".join(chunks)))
        assert proc.poll() is None, "the program ended before the interrupt"
        proc.send_signal(signal.SIGINT)
        if again_when is not None:
            wait_until(lambda: proc.poll() is not None or again_when())
            assert proc.poll() is None, "the program ended before the second interrupt"
            proc.send_signal(signal.SIGINT)
        sent = time.monotonic()
        proc.wait(timeout=30)
        if took is not None:
            took.append(time.monotonic() - sent)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    for t in readers:
        t.join(timeout=10)
    return proc.returncode, b"".join(out_chunks), b"".join(chunks)


def answered(s3, **match):
    return [q for q in s3.requests(**match) if q["status"] is not None]


# A held request ends with an error reply, so that nothing is stored when the
# hold runs out after the program is gone.
HOLD = dict(delay=20, code="InternalError")


def test_interrupt_tree_upload(s3, tree):
    s3.add_fault(op="PutObject", key="root/src/b.bin", **HOLD)
    rc, out, err = interrupt_when(
        ["upload", str(tree)], env_for(s3, token("Upload")),
        # the display counts two of three objects finished
        lambda err: s3.requests(op="PutObject", key="root/src/b.bin") and b"(2/3)" in err)
    assert rc == 1
    assert copy_errors(err) == []
    assert stored(s3) == {"a.txt": OBJECTS["a.txt"], "c.txt": OBJECTS["c.txt"]}
    assert result_text(out).startswith("1 error occurred:\n\t* ")
    no_open_uploads(s3)


def test_interrupt_multipart_upload(s3, tmp_path):
    big = tmp_path / "big.bin"
    with open(big, "wb") as f:
        f.truncate(PART + 1)
    s3.add_fault(op="UploadPart", part_number=2, **HOLD)
    rc, out, err = interrupt_when(
        ["upload", str(big)], env_for(s3, token("Upload")),
        lambda err: s3.requests(op="UploadPart", part_number=2)
        and answered(s3, op="UploadPart", part_number=1))
    assert rc == 1
    assert copy_errors(err) == []
    no_open_uploads(s3)
    assert s3.list_keys(BUCKET) == []
    assert "MultipartUpload: upload multipart failed" in result_text(out)


def test_interrupt_while_the_upload_is_opened_still_closes_it(s3, tmp_path):
    # The store is slow to open the upload; the interrupt arrives meanwhile.
    # The opening request is let finish, so the upload the store opened is
    # known, and aborted.
    big = tmp_path / "big.bin"
    with open(big, "wb") as f:
        f.truncate(PART + 1)
    s3.add_fault(op="CreateMultipartUpload", delay=2)
    rc, out, err = interrupt_when(["upload", str(big)], env_for(s3, token("Upload")),
                                  lambda err: s3.requests(op="CreateMultipartUpload"))
    assert rc == 1
    assert copy_errors(err) == []
    assert answered(s3, op="CreateMultipartUpload")
    assert s3.requests(op="UploadPart") == []
    assert len(answered(s3, op="AbortMultipartUpload")) == 1
    no_open_uploads(s3)
    assert s3.list_keys(BUCKET) == []


@pytest.mark.parametrize("second_interrupt", [False, True])
def test_abort_after_an_interrupt_is_bounded(s3, tmp_path, second_interrupt):
    # A store that holds the abort for a minute: the program gives it its
    # grace of ten seconds after the interrupt, and a second interrupt ends
    # the wait at once.
    big = tmp_path / "big.bin"
    with open(big, "wb") as f:
        f.truncate(PART + 1)
    s3.add_fault(op="UploadPart", part_number=2, **HOLD)
    s3.add_fault(op="AbortMultipartUpload", delay=60, times=0)
    took = []
    rc, out, err = interrupt_when(
        ["upload", str(big)], env_for(s3, token("Upload")),
        lambda err: s3.requests(op="UploadPart", part_number=2)
        and answered(s3, op="UploadPart", part_number=1),
        again_when=(lambda: s3.requests(op="AbortMultipartUpload")) if second_interrupt else None,
        took=took)
    assert rc == 1
    assert copy_errors(err) == []
    assert "MultipartUpload: upload multipart failed" in result_text(out)
    if second_interrupt:
        assert took[0] < 5, took
    else:
        assert 9 <= took[0] < 15, took


def test_interrupt_tree_download(stocked, tmp_path):
    stocked.add_fault(op="GetObject", key=B, **HOLD)
    rc, out, err = interrupt_when(
        ["download", str(tmp_path)], env_for(stocked, token("Download")),
        lambda err: stocked.requests(op="GetObject", key=B)
        and sorted(os.listdir(tmp_path))[:1] == ["a.txt"] and "c.txt" in os.listdir(tmp_path))
    assert rc == 1
    assert copy_errors(err) == []
    assert_downloaded(tmp_path, ["a.txt", "c.txt"])  # b.bin's temporary file is gone
    assert result_text(out).startswith("1 error occurred:\n\t* ")


def test_interrupt_sync_polling(s3, control, tree):
    control.reply("/sync", {"sync_status": "Running", "sync_id": "job-1"})
    tok = token("Upload", product="lumetra", api_base_url=control.url, upload_sync_url="/sync")
    rc, out, err = interrupt_when(["upload", str(tree)], env_for(s3, tok),
                                  lambda err: control.requests("/sync"))
    assert rc == 1
    assert stored(s3) == OBJECTS  # the copy had finished
    assert copy_errors(err) == []
    assert re.search(rb"\] Syncing\.\.\.\n.*\] Done\.\.\.\n[^\n]*\] Error - context canceled\n\n$",
                     out, re.S), out


def test_interrupt_during_listing_is_not_a_success(stocked, tmp_path):
    # The second page is held: the first object is copied, the listing is cut
    # short by the interrupt. Objects never listed were not copied, so the
    # run must not end as a success.
    stocked.set_page_size(1)
    stocked.add_fault(op="ListObjectsV2", nth=2, **HOLD)
    rc, out, err = interrupt_when(
        ["download", str(tmp_path)], env_for(stocked, token("Download")),
        lambda err: len(stocked.requests(op="ListObjectsV2")) == 2
        and os.path.exists(tmp_path / "a.txt"))
    assert rc == 1
    assert copy_errors(err) == []
    assert_downloaded(tmp_path, ["a.txt"])
    assert result_text(out) == "1 error occurred:\n\t* context canceled\n\n\n\n"


# Retry-After values beyond any sensible wait once overflowed the delay:
# 9300000000 retried at once, 18446744074 after 0.9 s, 999999999999 waited
# for some 31,700 years. Each now adds the 300 s bound.
@pytest.mark.parametrize("retry_after", [60, 9300000000, 18446744074, 999999999999])
def test_interrupt_ends_a_retry_wait_at_once(stocked, tmp_path, retry_after):
    # A throttled reply asking for a long wait: the interrupt must end the
    # wait (the program would otherwise outlive the communicate time-out),
    # and no retry comes before it, however large the number.
    stocked.add_fault(op="GetObject", key=B, code="SlowDown", retry_after=retry_after, times=0)
    first_answer = []

    def waiting(err):
        if not first_answer and answered(stocked, op="GetObject", key=B):
            first_answer.append(time.monotonic())
        # Two seconds into the wait, far short of the least it may be.
        return (first_answer and time.monotonic() - first_answer[0] > 2
                and (tmp_path / "a.txt").exists() and (tmp_path / "c.txt").exists())
    rc, out, err = interrupt_when(
        ["download", str(tmp_path)], env_for(stocked, token("Download")), waiting)
    assert rc == 1
    assert copy_errors(err) == []
    assert_downloaded(tmp_path, ["a.txt", "c.txt"])
    assert result_text(out).startswith(
        "1 error occurred:\n\t* RequestCanceled: request context canceled")
    assert len(stocked.requests(op="GetObject", key=B)) == 1
