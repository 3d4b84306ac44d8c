"""What an upload counts as stored, against the S3 stand-in (which checks
every PUT and part against its Content-MD5, as a real store does):

- a file that changes while its multipart upload runs becomes no object:
  one copy error line says so, the upload is aborted, the other files of
  the tree arrive;
- a CompleteMultipartUpload answered 200 without a whole result is retried;
  when the retry finds the upload gone, the object counts only if it is the
  one the parts make;
- an upload of the key opened after an attempt to open the upload got no
  reply may be another client's: it is left alone, and one line says that
  the store may keep an incomplete upload of the key.
"""
import json
import os
import re
import subprocess
import time

import pytest

from conftest import clean_env, command, copy_errors
from s3_server import S3Server

AK, SK, REGION, BUCKET = "AKIDUPLOADS", "uploads-secret", "eu-west-1", "bucket"
PART = 52428800  # the fixed part size
KEY = "root/src/big.bin"


@pytest.fixture
def s3():
    with S3Server(access_key=AK, secret_key=SK, region=REGION) as srv:
        srv.create_bucket(BUCKET)
        yield srv


def token():
    return json.dumps({"aws_creds": {"AccessKeyId": AK, "SecretAccessKey": SK, "Region": REGION},
                       "remote_base": "s3://bucket/root", "type": "Upload"})


def start(s3, args, **extra):
    return subprocess.Popen(command() + args,
                            env=clean_env(CORVANE_AUTHCODE=token(), S3_ENDPOINT_URL=s3.endpoint,
                                          **extra),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def finish(proc, timeout=300):
    try:
        out, err = proc.communicate(timeout=timeout)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    return subprocess.CompletedProcess(proc.args, proc.returncode, out, err)


def wait_until(cond, proc, timeout=120):
    deadline = time.monotonic() + timeout
    while not cond():
        assert proc.poll() is None, "the program ended first"
        assert time.monotonic() < deadline, "timed out"
        time.sleep(0.02)


def write_random(path, size):
    with open(path, "r+b" if path.exists() else "wb") as f:
        f.seek(0)
        left = size
        while left:
            n = min(left, 1 << 20)
            f.write(os.urandom(n))
            left -= n


def warnings(stderr):
    """The warning lines: (command, message)."""
    return re.findall(r'WARNING "((?:[^"\\]|\\.)*)": (.*)$', stderr.decode(), re.M)


def tree(tmp_path, big_size):
    src = tmp_path / "src"
    src.mkdir()
    (src / "a.txt").write_bytes(b"alpha\n")
    write_random(src / "big.bin", big_size)
    return src


# ---- a file that changes while it is uploaded ---------------------------------

@pytest.mark.parametrize("change", ["rewritten-in-place", "cut-and-written-longer"])
def test_a_file_changing_while_its_parts_go_up_becomes_no_object(s3, tmp_path, change):
    # Six parts: five go up at once and the store holds their replies, so
    # the sixth is read only after the file was changed.
    src = tree(tmp_path, 5 * PART + 1000)
    big = src / "big.bin"
    s3.add_fault(op="UploadPart", key=KEY, hold=True, times=5)
    proc = start(s3, ["upload", str(src)])
    try:
        wait_until(lambda: s3.held() == 5, proc)
        if change == "rewritten-in-place":
            write_random(big, 5 * PART + 1000)
        else:
            os.truncate(big, 0)
            write_random(big, 5 * PART + 1000 + (2 << 20))
    finally:
        s3.release_held()
    r = finish(proc)
    assert r.returncode == 1, r
    (cmd, msg), = copy_errors(r.stderr)
    assert cmd == "cp %s s3://bucket/%s" % (big, KEY)
    assert msg.startswith("MultipartUpload: upload multipart failed upload id: "), msg
    assert "the file changed while it was uploaded" in msg, msg
    # Aborted, never completed; the other file arrived.
    assert s3.requests(op="CompleteMultipartUpload") == []
    assert s3.open_uploads() == []
    assert s3.list_keys(BUCKET) == ["root/src/a.txt"]


# ---- completions answered 200 without a result ----------------------------------

CUT_RESULT = ('<?xml version="1.0" encoding="UTF-8"?>\n<CompleteMultipartUploadResult '
              'xmlns="http://s3.amazonaws.com/doc/2006-03-01/"><Location>http://')
OTHER_ELEMENT = ('<?xml version="1.0" encoding="UTF-8"?>\n<InitiateMultipartUploadResult>'
                 '<Bucket>bucket</Bucket></InitiateMultipartUploadResult>')
SHAPES = {
    "empty-body": dict(body=""),
    "blanks-then-closed": dict(body="  \n\n     \n", close_delimited=True),
    "cut-document": dict(body=CUT_RESULT),
    "another-element": dict(body=OTHER_ELEMENT),
}


@pytest.mark.parametrize("shape", sorted(SHAPES))
@pytest.mark.parametrize("completed", [False, True], ids=["not-completed", "completed"])
def test_completion_answered_200_without_a_result(s3, tmp_path, shape, completed):
    # The 200 head, then less than the result: the connection was lost
    # while the store put the parts together. Something in front of the
    # store answered in its place (not completed), or the store completed
    # the upload and the rest of its reply was lost: the retry then finds
    # no such upload, and a HEAD shows the object the parts make.
    src = tmp_path / "big.bin"
    write_random(src, PART + 1000)
    fault = dict(SHAPES[shape])
    if not completed:
        fault["status"] = 200
    s3.add_fault(op="CompleteMultipartUpload", key="root/big.bin", **fault)
    r = finish(start(s3, ["upload", str(src)]))
    assert r.returncode == 0, r
    assert copy_errors(r.stderr) == []
    assert s3.get_object(BUCKET, "root/big.bin") == src.read_bytes()
    assert s3.open_uploads() == []
    completes = s3.requests(op="CompleteMultipartUpload")
    assert [q["status"] for q in completes] == [200, 404 if completed else 200]
    assert len(s3.requests(op="HeadObject")) == (1 if completed else 0)


def test_completion_whose_retry_finds_another_object(s3, tmp_path):
    # The first completion's result is lost, the retry finds no such
    # upload, and the object at the key is not the one the parts make
    # (another client wrote it meanwhile): the upload does not count.
    src = tmp_path / "big.bin"
    write_random(src, PART + 1000)
    s3.add_fault(op="CompleteMultipartUpload", key="root/big.bin", body="")
    s3.add_fault(op="HeadObject", key="root/big.bin", replace=b"theirs")
    r = finish(start(s3, ["upload", str(src)]))
    assert r.returncode == 1, r
    (cmd, msg), = copy_errors(r.stderr)
    assert cmd == "cp %s s3://bucket/root/big.bin" % src
    assert msg.startswith("MultipartUpload: upload multipart failed upload id: "), msg
    assert "a retry of CompleteMultipartUpload was answered NoSuchUpload" in msg, msg
    assert re.search(r'the object at the key holds 6 bytes with ETag "[0-9a-f]{32}", not the '
                     r'%d bytes with ETag "[0-9a-f]{32}-2" of this upload' % (PART + 1000), msg), msg
    assert s3.get_object(BUCKET, "root/big.bin") == b"theirs"
    assert s3.open_uploads() == []


# ---- uploads opened after an attempt without reply ------------------------------

@pytest.mark.parametrize("store_clock", [0, 120, -120], ids=["same-clock", "store-2-min-ahead",
                                                             "store-2-min-behind"])
def test_upload_opened_after_a_lost_create_is_left_and_named(s3, tmp_path, store_clock):
    # The first CreateMultipartUpload loses its connection before any
    # reply; the retry opens the upload. While its parts are held, another
    # client opens an upload of the same key, seconds after the lost
    # attempt failed. That one is not the program's to abort: it stays, and
    # one line names the key.
    s3.set_clock_offset(store_clock)
    src = tmp_path / "big.bin"
    write_random(src, PART + 1000)
    s3.add_fault(op="CreateMultipartUpload", key="root/big.bin", disconnect=True)
    s3.add_fault(op="UploadPart", key="root/big.bin", hold=True, times=2)
    proc = start(s3, ["upload", str(src)])
    try:
        wait_until(lambda: s3.requests(op="CreateMultipartUpload", status=200), proc)
        answered = time.time()
        wait_until(lambda: s3.held() == 2, proc)
        # Past the lost attempt's window, whatever the uncertainty of the
        # store's clock (a Date and an Initiated in whole seconds).
        time.sleep(max(0.0, answered + 3.5 - time.time()))
        theirs = s3.store.create_upload(BUCKET, "root/big.bin", "text/plain", None,
                                        time.time() + store_clock)
    finally:
        s3.release_held()
    r = finish(proc)
    assert r.returncode == 0, r
    assert copy_errors(r.stderr) == []
    assert s3.get_object(BUCKET, "root/big.bin") == src.read_bytes()
    assert [u["upload_id"] for u in s3.open_uploads()] == [theirs]
    (cmd, msg), = warnings(r.stderr)
    assert cmd == "cp %s s3://bucket/root/big.bin" % src
    assert msg.startswith("the store may keep an incomplete upload of root/big.bin: "), msg
    assert theirs in msg, msg
