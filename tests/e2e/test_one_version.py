"""A finished download is one whole version of its object, or it fails.

The real binary against the S3 stand-in scripted to replace an object while
its ranges are on their way, to answer a retry for another version (or with
416), to stall half-way through a body, to claim more room than the disk
holds, and to cut replies that the program collects whole. Every row checks
the exit status, the copy error lines, exactly the expected bytes at the
final paths and that nothing else is left: no temporary file ("name" and
digits), no open multipart upload.

Cost: the multi-range rows share objects of 50 MiB + 1000 bytes (the range
size is fixed at 50 MiB), made once per module; the idle limit is shortened
to 2 s through CORVANE_IDLE_TIMEOUT for the stalling rows.
"""
import email.utils
import json
import os
import re
import signal
import subprocess
import time

import pytest

from conftest import (WINDOWS, clean_env, command, copy_errors, loop_ext4, posix_only,
                      result_text)
from s3_server import S3Server, _el, _xml_doc

AK, SK, REGION, BUCKET = "AKIDVERSION", "version-secret", "eu-west-1", "bucket"
PART = 52428800
BIG_SIZE = PART + 1000  # two ranges
SMALL = os.urandom(100)
IDLE = 2  # seconds without a byte before an attempt is given up (tests only)
RUN_TIMEOUT = 120

TOKEN = json.dumps({"aws_creds": {"AccessKeyId": AK, "SecretAccessKey": SK, "Region": REGION},
                    "remote_base": "s3://bucket/root", "type": "Download"})
UPLOAD_TOKEN = TOKEN.replace('"Download"', '"Upload"')


@pytest.fixture(scope="module")
def versions(tmp_path_factory):
    """Three versions of one object of two ranges: same size, other bytes."""
    d = tmp_path_factory.mktemp("versions")
    out = []
    for i in range(3):
        p = d / ("v%d" % i)
        p.write_bytes(os.urandom(BIG_SIZE))
        out.append(p)
    yield out
    for p in out:
        p.unlink()


@pytest.fixture
def s3():
    with S3Server(access_key=AK, secret_key=SK, region=REGION) as srv:
        srv.create_bucket(BUCKET)
        yield srv


def run(s3, args, token=TOKEN, **extra):
    return subprocess.run(command() + args,
                          env=clean_env(CORVANE_AUTHCODE=token, S3_ENDPOINT_URL=s3.endpoint,
                                        CORVANE_IDLE_TIMEOUT=str(IDLE), **extra),
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=RUN_TIMEOUT)


def download(s3, dest):
    dest.mkdir(exist_ok=True)
    return run(s3, ["download", str(dest)])


def assert_holds(dest, arrived):
    """Exactly `arrived` (name -> bytes) is in `dest`: nothing partial at a
    final path, no temporary file."""
    assert sorted(os.listdir(dest)) == sorted(arrived)
    for name, data in arrived.items():
        got = (dest / name).read_bytes()
        assert len(got) == len(data) and got == data, name


def one_failure(r, dest, key):
    """The message of the one copy error line, for `key`; exit status 1."""
    assert r.returncode == 1, r
    (cmd, msg), = copy_errors(r.stderr)
    assert cmd == "cp s3://bucket/root/%s %s/%s" % (key, dest, key)
    assert result_text(r.stdout).startswith("1 error occurred:\n\t* ")
    return msg


def rng(start):
    return "range bytes=%d-%d: " % (start, start + PART - 1)


# ---- replaced while downloaded ---------------------------------------------

@pytest.mark.parametrize("honour_if_match", [True, False], ids=["412", "store-ignores-if-match"])
@pytest.mark.parametrize("changes", [1, 2], ids=["replaced-once", "replaced-on-every-pass"])
def test_object_replaced_between_ranges(s3, versions, tmp_path, honour_if_match, changes):
    # Someone uploads big.bin again (same size, other bytes) just as its
    # second range is asked for. Once: the download starts over and gives
    # exactly the new version. Again on the second pass: it fails, and
    # nothing of either version is left.
    s3.set_honour_if_match(honour_if_match)
    s3.put_object(BUCKET, "root/big.bin", versions[0])
    for n in range(changes):
        s3.add_fault(op="GetObject", key="root/big.bin", range_start=PART, nth=n + 1,
                     replace=versions[n + 1].read_bytes())
    dest = tmp_path / "dl"
    r = download(s3, dest)
    gets = s3.requests(op="GetObject", key="root/big.bin")
    # Two passes, each from its first range; every request after a first
    # reply asks for that reply's version.
    first = "bytes=0-%d" % (PART - 1)
    unpinned = [q["range"] for q in gets if not q["headers"].get("if-match")]
    assert unpinned == [first, first], [(q["range"], q["status"]) for q in gets]
    assert all(q["headers"].get("if-match") for q in gets if q["range"] != first)
    if changes == 1:
        assert r.returncode == 0, r
        assert copy_errors(r.stderr) == []
        assert_holds(dest, {"big.bin": versions[1].read_bytes()})
        return
    msg = one_failure(r, dest, "big.bin")
    assert msg.startswith("the object changed while it was downloaded: " + rng(PART)), msg
    assert_holds(dest, {})


# A store that sends no ETag names a version by Last-Modified alone, or by
# nothing at all. The object was stored an hour ago, each replacement is
# dated later, but before the replies that show it: Last-Modified counts
# whole seconds, and pins only a version written before the second its
# reply was sent in.
@pytest.mark.parametrize("honour_conditions", [True, False],
                         ids=["412", "store-ignores-if-unmodified-since"])
@pytest.mark.parametrize("changes", [1, 2], ids=["replaced-once", "replaced-on-every-pass"])
def test_object_without_an_etag_replaced_between_ranges(s3, versions, tmp_path,
                                                        honour_conditions, changes):
    # Pinned by Last-Modified: every request after a first reply carries
    # If-Unmodified-Since with its date, and a reply of another date is
    # another version. Once: fetched again from its start, exactly the new
    # version. On every pass: it fails, and nothing is left.
    s3.set_honour_if_match(honour_conditions)
    now = time.time()
    s3.put_object(BUCKET, "root/big.bin", versions[0], last_modified=now - 3600)
    no_etag = dict(drop_headers=["ETag"])
    for n in range(changes):
        s3.add_fault(op="GetObject", key="root/big.bin", range_start=PART, nth=n + 1,
                     replace=versions[n + 1].read_bytes(), replaced_at=now - 1800 + 60 * n,
                     **no_etag)
    s3.add_fault(op="GetObject", key="root/big.bin", times=0, **no_etag)
    dest = tmp_path / "dl"
    r = download(s3, dest)
    gets = s3.requests(op="GetObject", key="root/big.bin")
    first = "bytes=0-%d" % (PART - 1)
    unpinned = [q["range"] for q in gets if not q["headers"].get("if-unmodified-since")]
    assert unpinned == [first, first], [(q["range"], q["status"]) for q in gets]
    assert not any(q["headers"].get("if-match") for q in gets)
    if changes == 1:
        assert r.returncode == 0, r
        assert copy_errors(r.stderr) == []
        assert_holds(dest, {"big.bin": versions[1].read_bytes()})
        return
    msg = one_failure(r, dest, "big.bin")
    assert msg.startswith("the object changed while it was downloaded: " + rng(PART)), msg
    assert_holds(dest, {})


NO_VERSION = dict(drop_headers=["ETag", "Last-Modified"])


def dated_after_the_reply():
    # Made when the row runs, not when the rows are collected: a date that
    # has passed by then would be a usable version again.
    return dict(drop_headers=["ETag"],
                headers={"Last-Modified": email.utils.formatdate(time.time() + 3600,
                                                                 usegmt=True)})


@pytest.mark.parametrize("size,make_shape", [
    (BIG_SIZE, lambda: NO_VERSION),
    # Dated no earlier than the reply (here: later): another version of the
    # same second could follow under the same date.
    (BIG_SIZE, dated_after_the_reply),
    (100, lambda: NO_VERSION),
], ids=["no-etag-no-last-modified", "last-modified-not-before-the-reply",
        "within-the-first-range"])
def test_object_naming_no_version_comes_in_one_request(s3, versions, tmp_path, size, make_shape):
    # Nothing that tells one version from another: the object is fetched by
    # one request, a GET without Range, read from the first reply no
    # further than its head; replaced just before that GET, it arrives as
    # exactly the new version. An object within the first range is that
    # range's reply alone.
    shape = make_shape()
    old, new = (versions[0].read_bytes(), versions[1].read_bytes()) if size == BIG_SIZE \
        else (SMALL, SMALL[::-1])
    s3.put_object(BUCKET, "root/big.bin", old)
    s3.add_fault(op="GetObject", key="root/big.bin", nth=2, replace=new, **shape)
    s3.add_fault(op="GetObject", key="root/big.bin", times=0, **shape)
    dest = tmp_path / "dl"
    r = download(s3, dest)
    assert r.returncode == 0, r
    assert copy_errors(r.stderr) == []
    gets = s3.requests(op="GetObject", key="root/big.bin")
    first = "bytes=0-%d" % (PART - 1)
    if size == BIG_SIZE:
        assert [q["range"] for q in gets] == [first, None]
        assert_holds(dest, {"big.bin": new})
    else:
        assert [q["range"] for q in gets] == [first]
        assert_holds(dest, {"big.bin": old})


# ---- retries answered for another version ------------------------------------

def retry_rows():
    big = "root/big.bin"
    first, second = dict(op="GetObject", key=big, range_start=0), \
        dict(op="GetObject", key=big, range_start=PART)
    return [
        # The first range breaks off at 8 MiB; meanwhile the object was
        # replaced by one of 100 bytes. Never a file of 8 MiB: the new object.
        pytest.param([dict(first, nth=1, drop_after=8 << 20),
                      dict(first, nth=2, replace=SMALL)], SMALL, id="retry-finds-a-smaller-object"),
        # ... its retry answered 416: not the end of the object.
        pytest.param([dict(first, nth=1, drop_after=8 << 20), dict(first, nth=2, status=416)],
                     None, id="retry-answered-416"),
        # A whole-object 200 breaks off at 600 KiB; its retry finds 100 bytes.
        pytest.param([dict(first, nth=1, whole=True, drop_after=600 << 10),
                      dict(first, nth=2, whole=True, replace=SMALL)], SMALL,
                     id="whole-object-retry-finds-a-smaller-object"),
        # Size unknown: the second range breaks off at 4 MiB and its retry is
        # answered 416; the file is not taken as 54 MiB long.
        pytest.param([dict(second, nth=1, total="*", drop_after=4 << 20),
                      dict(second, nth=2, status=416),
                      dict(op="GetObject", key=big, times=0, total="*")], None,
                     id="unknown-size-retry-answered-416"),
        # An empty 206 (Content-Length 0 for a range of bytes) is a broken
        # attempt like any short body.
        pytest.param([dict(first, nth=1, headers={"Content-Length": "0"}, truncate_after=0)],
                     None, id="empty-206"),
    ]


@pytest.mark.parametrize("faults,arrives", retry_rows())
def test_retries_start_clean(s3, versions, tmp_path, faults, arrives):
    s3.put_object(BUCKET, "root/big.bin", versions[0])
    for f in faults:
        s3.add_fault(**f)
    dest = tmp_path / "dl"
    r = download(s3, dest)
    assert r.returncode == 0, r
    assert copy_errors(r.stderr) == []
    assert_holds(dest, {"big.bin": arrives if arrives is not None else versions[0].read_bytes()})


def test_retry_answered_416_every_time_fails(s3, versions, tmp_path):
    s3.put_object(BUCKET, "root/big.bin", versions[0])
    s3.add_fault(op="GetObject", key="root/big.bin", range_start=0, nth=1, drop_after=8 << 20)
    s3.add_fault(op="GetObject", key="root/big.bin", range_start=0, nth=3, drop_after=8 << 20)
    s3.add_fault(op="GetObject", key="root/big.bin", range_start=0, times=0, status=416)
    dest = tmp_path / "dl"
    r = download(s3, dest)
    msg = one_failure(r, dest, "big.bin")
    assert msg.startswith("the object changed while it was downloaded: " + rng(0) +
                          "the store answered 416"), msg
    assert_holds(dest, {})


# ---- a store that stops sending ---------------------------------------------

@pytest.mark.parametrize("times", [1, 0], ids=["stalls-once", "stalls-every-time"])
def test_stalled_body(s3, tmp_path, times):
    # 1 MiB, then nothing on an open connection: the attempt ends after the
    # idle limit and is fetched again. A store that always stalls fails the
    # object after the retries, and the run ends.
    data = os.urandom(2 << 20)
    s3.put_object(BUCKET, "root/slow.bin", data)
    s3.put_object(BUCKET, "root/a.txt", b"alpha\n")
    s3.add_fault(op="GetObject", key="root/slow.bin", times=times, stall_after=1 << 20, stall=120)
    dest = tmp_path / "dl"
    started = time.monotonic()
    r = download(s3, dest)
    gets = len(s3.requests(op="GetObject", key="root/slow.bin"))
    if times == 1:
        assert r.returncode == 0, r
        assert gets == 2
        assert_holds(dest, {"slow.bin": data, "a.txt": b"alpha\n"})
        return
    msg = one_failure(r, dest, "slow.bin")
    assert "timed out" in msg, msg
    assert gets == 11  # once, then the retry count
    assert_holds(dest, {"a.txt": b"alpha\n"})
    assert time.monotonic() - started < 11 * IDLE + 30


def test_upload_whose_reply_never_comes(s3, tmp_path):
    # The store takes the body and says nothing: the PUT is given up after
    # the idle limit and sent again.
    src = tmp_path / "up.txt"
    src.write_bytes(b"payload\n")
    s3.add_fault(op="PutObject", key="root/up.txt", delay=60)
    r = run(s3, ["upload", str(src)], token=UPLOAD_TOKEN)
    assert r.returncode == 0, r
    assert s3.get_object(BUCKET, "root/up.txt") == b"payload\n"
    assert len(s3.requests(op="PutObject", key="root/up.txt")) == 2


# ---- claims ------------------------------------------------------------------

def test_whole_object_claiming_6_tib_is_refused_at_once(s3, tmp_path):
    s3.put_object(BUCKET, "root/x.bin", b"hello")
    s3.add_fault(op="GetObject", key="root/x.bin", whole=True,
                 headers={"Content-Length": str(6 << 40)})
    dest = tmp_path / "dl"
    r = download(s3, dest)
    msg = one_failure(r, dest, "x.bin")
    assert msg == rng(0) + "Content-Length %d is larger than any object a store holds" % (6 << 40)
    assert len(s3.requests(op="GetObject", key="root/x.bin")) == 1
    assert_holds(dest, {})


def free_bytes(path):
    st = os.statvfs(path)
    return st.f_bavail * st.f_frsize


@pytest.fixture
def ext4_8g(tmp_path):
    """An 8 GiB ext4 file system of its own (sparse: it takes what is
    written), so that what the claims take shows in its free space. The
    bytes that arrive take room of their own, up to 1.6 GB here (both
    passes of every object at worst); against 8 GiB they leave the claims'
    share to decide whether half of the free space stays."""
    with loop_ext4(tmp_path, 8 << 30) as mnt:
        yield mnt


def test_claims_share_one_budget(s3, versions, ext4_8g):
    # Sixteen first replies claim 64 MiB to 8 GiB each, consistently (206,
    # bytes 0-52428799/claim); every second range is held while the file
    # system is watched. What the downloads set aside together never takes
    # the free space below half of what it was (beside the bytes that
    # arrive). When the second ranges are
    # answered truthfully each object turns out to have changed, is fetched
    # again, and arrives whole.
    claims = [(64 << 20) << (i % 8) for i in range(16)]
    data = versions[0].read_bytes()
    for i, claim in enumerate(claims):
        key = "root/o%02d.bin" % i
        s3.put_object(BUCKET, key, versions[0])
        s3.add_fault(op="GetObject", key=key, range_start=0, serve_range=[0, PART - 1],
                     total=str(claim))
        s3.add_fault(op="GetObject", key=key, range_start=PART, delay=4)
    dest = ext4_8g / "dl"
    dest.mkdir()
    before = free_bytes(ext4_8g)
    proc = subprocess.Popen(command() + ["download", str(dest)],
                            env=clean_env(CORVANE_AUTHCODE=TOKEN, S3_ENDPOINT_URL=s3.endpoint),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    lowest = before
    try:
        deadline = time.monotonic() + RUN_TIMEOUT
        while proc.poll() is None:
            lowest = min(lowest, free_bytes(ext4_8g))
            assert time.monotonic() < deadline
            time.sleep(0.02)
        out, err = proc.communicate()
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    assert proc.returncode == 0, (out, err)
    assert copy_errors(err) == []
    # The claims alone are held to half; the first ranges' bytes (16 of
    # 50 MiB) are real data, written whether or not their object's claim
    # fitted, and take room of their own beside them.
    assert lowest >= before // 2 - 16 * PART, (before, lowest)
    assert_holds(dest, {"o%02d.bin" % i: data for i in range(16)})


# ---- replies that are collected whole ------------------------------------------

def test_listing_reply_cut_part_way(s3, tmp_path):
    # The listing's reply breaks off after 50 bytes; the retry's reply is
    # read alone, not after those 50 bytes.
    for name in ("a.txt", "b.txt"):
        s3.put_object(BUCKET, "root/" + name, name.encode())
    s3.add_fault(op="ListObjectsV2", truncate_after=50)
    dest = tmp_path / "dl"
    r = download(s3, dest)
    assert r.returncode == 0, r
    assert len(s3.requests(op="ListObjectsV2")) == 2
    assert_holds(dest, {"a.txt": b"a.txt", "b.txt": b"b.txt"})


def create_reply_length(key):
    return len(_xml_doc("InitiateMultipartUploadResult",
                        _el("Bucket", BUCKET) + _el("Key", key) + _el("UploadId", "x" * 32)))


@pytest.mark.parametrize("cut", [50, -10], ids=["before-the-upload-id", "after-the-upload-id"])
def test_multipart_upload_whose_opening_reply_is_cut(s3, versions, tmp_path, cut):
    # The store opened an upload, but its reply broke off: the retry opens
    # another. The upload goes on with the second, and the first is aborted
    # (its id read from what arrived, or found among the key's open uploads).
    key = "root/v0"
    at = cut if cut > 0 else create_reply_length(key) + cut
    s3.add_fault(op="CreateMultipartUpload", key=key, truncate_after=at)
    r = run(s3, ["upload", str(versions[0])], token=UPLOAD_TOKEN)
    assert r.returncode == 0, r
    assert len(s3.requests(op="CreateMultipartUpload")) == 2
    assert s3.get_object(BUCKET, key) == versions[0].read_bytes()
    assert s3.open_uploads() == []
    assert len(s3.requests(op="ListMultipartUploads")) == (1 if cut > 0 else 0)


# ---- hang-ups ---------------------------------------------------------------

@posix_only("SIGHUP")
def test_hangup_mid_download_cleans_up(s3, versions, tmp_path):
    # The terminal closes while the second range is on its way: the run ends
    # like an interrupt and deletes its temporary file.
    s3.put_object(BUCKET, "root/big.bin", versions[0])
    s3.put_object(BUCKET, "root/a.txt", b"alpha\n")
    s3.add_fault(op="GetObject", key="root/big.bin", range_start=PART, delay=30)
    dest = tmp_path / "dl"
    dest.mkdir()
    proc = subprocess.Popen(command() + ["download", str(dest)],
                            env=clean_env(CORVANE_AUTHCODE=TOKEN, S3_ENDPOINT_URL=s3.endpoint),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        deadline = time.monotonic() + RUN_TIMEOUT
        while not (s3.requests(op="GetObject", key="root/big.bin", range="bytes=%d-%d"
                               % (PART, 2 * PART - 1)) and (dest / "a.txt").exists()):
            assert proc.poll() is None and time.monotonic() < deadline
            time.sleep(0.02)
        assert any(re.fullmatch(r"big\.bin\d+", n) for n in os.listdir(dest))
        proc.send_signal(signal.SIGHUP)
        out, err = proc.communicate(timeout=20)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    assert proc.returncode == 1
    assert copy_errors(err) == []
    assert_holds(dest, {"a.txt": b"alpha\n"})
