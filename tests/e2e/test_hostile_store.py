"""Stores that answer, but not what was asked: the real binary downloads from
the S3 stand-in scripted to ignore the Range, answer part of it or another
part, change or garble the object's size between ranges, stream bodies
without a length or without an end, or list sizes that are not the objects'.

Every row checks what the user sees (exit status, the copy error line, the
result text after "Error - ") and what is left behind: an object that
legitimately arrived is byte-identical at its final path, a failed one
leaves nothing there, and nothing stray is anywhere (no temporary file
"name+digits" in the destination, nothing beside the destination).

Cost: the multi-range rows use one object of 50 MiB + 1000 random bytes (the
range size is fixed at 50 MiB); it is made once per module, the stand-in
copies it into its store per row and the program fetches at most two ranges
of it.

Hostile input covered elsewhere: keys that name the destination itself
(".", "x/.."), a 250-byte name and escape sequences in keys and store
messages are in test_transfer.py
(test_names_that_are_the_destination_itself_are_refused,
test_control_characters_from_the_store_never_reach_the_terminal); a store
message quoting "too many open files" and bodies cut short or reset are in
test_faults.py (test_store_message_quoting_the_limit_is_an_ordinary_failure,
test_download_store_faults).
"""
import hashlib
import json
import os
import re
import resource
import signal
import subprocess
import time

import pytest

from conftest import (BIN, WINDOWS, clean_env, command, copy_errors, loop_ext4, posix_only,
                      result_text)
import s3_server
from s3_server import S3Server

AK, SK, REGION, BUCKET = "AKIDHOSTILE", "hostile-secret", "eu-west-1", "bucket"
PART = 52428800  # the fixed part and range size
BIG_SIZE = PART + 1000  # two ranges
SMALL = b"hello"
OTHER = b"alpha\n"  # a.txt, beside the object under test and never faulted

# Every run is bounded well below the test file's own time limit, so a
# reply without end can only fail its row, never hang the suite.
RUN_TIMEOUT = 60

TOKEN = json.dumps({"aws_creds": {"AccessKeyId": AK, "SecretAccessKey": SK, "Region": REGION},
                    "remote_base": "s3://bucket/root", "type": "Download"})


@pytest.fixture(scope="module")
def big_source(tmp_path_factory):
    path = tmp_path_factory.mktemp("big") / "big.src"
    path.write_bytes(os.urandom(BIG_SIZE))
    yield path
    path.unlink()


@pytest.fixture
def s3():
    with S3Server(access_key=AK, secret_key=SK, region=REGION) as srv:
        srv.create_bucket(BUCKET)
        srv.put_object(BUCKET, "root/a.txt", OTHER)
        yield srv


def download(s3, dest, preexec_fn=None):
    return subprocess.run(command() + ["download", str(dest)],
                          env=clean_env(CORVANE_AUTHCODE=TOKEN, S3_ENDPOINT_URL=s3.endpoint),
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=RUN_TIMEOUT,
                          preexec_fn=preexec_fn)


def limit_file_size(limit):
    def preexec():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return preexec


def digest(data):
    return hashlib.sha256(data).hexdigest()


def assert_left_behind(dest, arrived):
    """Exactly `arrived` (name -> bytes) is in `dest`, byte-identical: no
    partial file at a final path, no temporary file."""
    assert sorted(os.listdir(dest)) == sorted(arrived)
    for name, data in arrived.items():
        assert digest((dest / name).read_bytes()) == digest(data), name


def assert_one_failure(r, dest, key, message):
    """Exit status 1, one copy error line for `key` whose message is
    `message` (a string, or a compiled pattern), and that message as the
    result text's one entry."""
    assert r.returncode == 1, r
    (cmd, msg), = copy_errors(r.stderr)
    assert cmd == "cp s3://bucket/root/%s %s/%s" % (key, dest, key)
    if isinstance(message, str):
        assert msg == message
    else:
        assert message.fullmatch(msg), msg
    # The result text ends with two line feeds; the log line adds its own.
    assert result_text(r.stdout) == "1 error occurred:\n\t* %s\n\n\n\n" % msg


def rng(start):
    return "range bytes=%d-%d: " % (start, start + PART - 1)


# (object, GetObject faults on it, the message of its copy error line or
# None when it legitimately arrives, GetObject requests for it)
REPLIES = [
    # A 200 to the first range is the whole object: written from offset 0,
    # nothing more asked; with or without a length.
    pytest.param("big.bin", [dict(range_start=0, whole=True)], None, 1, id="whole-object-200"),
    pytest.param("big.bin", [dict(range_start=0, whole=True, chunked=True)], None, 1,
                 id="whole-object-200-chunked"),
    # Size unknown ("*") and no lengths at all: ranges one after another
    # until one comes back shorter than asked, which is the object's end.
    pytest.param("big.bin", [dict(times=0, total="*", chunked=True)], None, 2,
                 id="unknown-total-chunked"),
    # ... but a 200 to a later range is not that range.
    pytest.param("big.bin", [dict(range_start=PART, whole=True)],
                 rng(PART) + "the store answered 200 instead of the range (206)", 2,
                 id="whole-object-200-to-the-second-range"),
    # A 206 covering only half of the range, with a body of that length.
    pytest.param("big.bin", [dict(range_start=0, serve_range=[0, PART // 2 - 1])],
                 rng(0) + 'Content-Range "bytes 0-26214399/%d" does not cover the range asked for'
                 % BIG_SIZE, 1, id="half-of-the-first-range"),
    pytest.param("big.bin", [dict(range_start=PART, serve_range=[PART, PART + 499])],
                 rng(PART) + 'Content-Range "bytes %d-%d/%d" does not cover the range asked for'
                 % (PART, PART + 499, BIG_SIZE), 2, id="half-of-the-last-range"),
    # A full-length 206 of other bytes of the object.
    pytest.param("big.bin", [dict(range_start=0, serve_range=[1000, PART + 999])],
                 rng(0) + 'Content-Range "bytes 1000-%d/%d" starts elsewhere'
                 % (PART + 999, BIG_SIZE), 1, id="another-start"),
    # The object's size changes between ranges: it changed while it was
    # downloaded. Once, the download starts over and the object arrives ...
    pytest.param("big.bin", [dict(range_start=PART, total=str(BIG_SIZE + 1))], None, 4,
                 id="total-changes-between-ranges-once"),
    # ... on every pass, it fails.
    pytest.param("big.bin", [dict(range_start=PART, times=0, total=str(BIG_SIZE + 1))],
                 "the object changed while it was downloaded: " + rng(PART) +
                 'Content-Range "bytes %d-%d/%d" gives another size than the first '
                 "reply's %d" % (PART, BIG_SIZE - 1, BIG_SIZE + 1, BIG_SIZE), 4,
                 id="total-changes-between-ranges"),
    # Totals that are no size at all.
    pytest.param("small.txt", [dict(total="-5")],
                 rng(0) + 'Content-Range "bytes 0-4/-5" is not a byte range', 1,
                 id="negative-total"),
    pytest.param("small.txt", [dict(total="five")],
                 rng(0) + 'Content-Range "bytes 0-4/five" is not a byte range', 1,
                 id="non-numeric-total"),
    pytest.param("small.txt", [dict(total=str(2 ** 63))],
                 rng(0) + 'Content-Range "bytes 0-4/%d" is not a byte range' % 2 ** 63, 1,
                 id="total-of-2^63"),
    # A consistent first range of an object said to be 2^63-1 bytes, more
    # than any store holds: the program must not end with those 50 MiB as
    # the whole object.
    pytest.param("big.bin", [dict(range_start=0, serve_range=[0, PART - 1],
                                  total=str(2 ** 63 - 1))],
                 rng(0) + 'Content-Range "bytes 0-%d/%d" gives a size larger than any object '
                 "a store holds" % (PART - 1, 2 ** 63 - 1), 1, id="total-of-2^63-1"),
    # Without end, chunked: every range answered with the object's first
    # 50 MiB and an unknown size fails at the second range ...
    pytest.param("big.bin", [dict(times=0, serve_range=[0, PART - 1], total="*", chunked=True)],
                 rng(PART) + 'Content-Range "bytes 0-%d/*" starts elsewhere' % (PART - 1), 2,
                 id="endless-206-same-first-bytes"),
    # ... a 206 whose body runs on past its Content-Range fails at once ...
    pytest.param("small.txt", [dict(times=0, serve_range=[0, 4], total="*", chunked=True,
                                    endless=True)],
                 rng(0) + "the reply holds more bytes than it announced", 1,
                 id="endless-206-body"),
    # ... and a 200 body without end is written until the file system
    # refuses (here a file-size limit of 4 MiB).
    pytest.param("small.txt", [dict(whole=True, chunked=True, endless=True)],
                 # Wine turns the file-size limit's EFBIG into ERROR_GEN_FAILURE.
                 re.compile(r"write .*[/\\]small\.txt\d+: " +
                            ("general failure" if WINDOWS else "file too large")), 1,
                 id="endless-200-body"),
]


@pytest.mark.parametrize("key,faults,message,gets", REPLIES)
def test_replies_that_are_not_the_range_asked_for(s3, big_source, tmp_path, key, faults,
                                                  message, gets):
    data = big_source.read_bytes() if key == "big.bin" else SMALL
    s3.put_object(BUCKET, "root/" + key, big_source if key == "big.bin" else SMALL)
    for f in faults:
        s3.add_fault(op="GetObject", key="root/" + key, **f)
    dest = tmp_path / "dl"
    dest.mkdir()
    endless_200 = any(f.get("whole") and f.get("endless") for f in faults)
    r = download(s3, dest, preexec_fn=limit_file_size(4 << 20) if endless_200 else None)
    if message is None:
        assert r.returncode == 0, r
        assert copy_errors(r.stderr) == [] and b"Error - " not in r.stdout
        assert_left_behind(dest, {"a.txt": OTHER, key: data})
    else:
        assert_one_failure(r, dest, key, message)
        assert_left_behind(dest, {"a.txt": OTHER})
    assert os.listdir(tmp_path) == ["dl"]  # nothing beside the destination
    if gets is not None:
        assert len(s3.requests(op="GetObject", key="root/" + key)) == gets


# ---- listings that end early or never end -------------------------------------

def page_token(key):
    """The continuation token the stand-in gives after `key`."""
    return s3_server._encode_token(key, False)


# (the ListObjectsV2 fault, the keys that arrive, listing requests, the
# message of the listing's error line). One key per page: a.txt, b.txt,
# c.txt. A fault from its `nth` page on, every time: a program that
# followed a repeated token would go on without end.
LISTINGS = [
    # Page 2 says more keys follow, but gives no token to ask for them: the
    # listing once ended there, as if complete.
    pytest.param(dict(nth=2, times=0, next_token=""), ["a.txt", "b.txt"], 2,
                 "listing page 2 says IsTruncated true but gives no NextContinuationToken: the "
                 "keys after it cannot be listed", id="truncated-without-a-token"),
    # Page 2 gives the token it was asked with: the same page again and
    # again.
    pytest.param(dict(nth=2, times=0, next_token=page_token("root/a.txt")), ["a.txt", "b.txt"], 2,
                 'listing page 2 gives the continuation token "%s", which page 1 gave already: '
                 "the listing would go round without end" % page_token("root/a.txt"),
                 id="the-token-asked-with-again"),
    # Page 3, the last, points back at page 2.
    pytest.param(dict(nth=3, times=0, next_token=page_token("root/a.txt")),
                 ["a.txt", "b.txt", "c.txt"], 3,
                 'listing page 3 gives the continuation token "%s", which page 1 gave already: '
                 "the listing would go round without end" % page_token("root/a.txt"),
                 id="a-token-of-two-pages-before"),
]


@pytest.mark.parametrize("fault,arrived,pages,message", LISTINGS)
def test_listings_that_do_not_end(s3, tmp_path, fault, arrived, pages, message):
    # Every key of a page that came from a token never asked with before is
    # downloaded; nothing after that point is claimed, and the run fails
    # once, saying what the store sent.
    contents = {"a.txt": OTHER, "b.txt": b"bravo\n", "c.txt": b"charlie\n"}
    for name, data in contents.items():
        s3.put_object(BUCKET, "root/" + name, data)
    s3.set_page_size(1)
    s3.add_fault(op="ListObjectsV2", **fault)
    dest = tmp_path / "dl"
    dest.mkdir()
    r = download(s3, dest)
    assert r.returncode == 1, r
    (cmd, msg), = copy_errors(r.stderr)
    assert cmd == "cp --show-progress=true s3://bucket/root/* %s" % dest
    assert msg == message
    assert result_text(r.stdout) == "1 error occurred:\n\t* %s\n\n\n\n" % message
    assert_left_behind(dest, {name: contents[name] for name in arrived})
    assert len(s3.requests(op="ListObjectsV2")) == pages


# ---- bodies without end that nothing reads -----------------------------------

UPLOAD_TOKEN = TOKEN.replace('"Download"', '"Upload"')
STATUS_LINE = r" status code: %d, request id: \S+, host id: \S+"
ENDLESS = dict(chunked=True, endless=True)


# (direction, the fault, the message of the one copy error line as a
# pattern, or None when the object arrives, requests of the fault's op)
ENDLESS_BODIES = [
    # An error reply to a GET whose document never ends: read as far as an
    # error document may be long, then the object fails with the status the
    # store gave ...
    pytest.param("download", dict(op="GetObject", key="root/small.txt", status=403, **ENDLESS),
                 "Forbidden: reply body larger than 1048576 bytes" + STATUS_LINE % 403, 1,
                 id="error-reply-to-a-get"),
    # ... which is retried as that status is: once, then the object arrives.
    pytest.param("download", dict(op="GetObject", key="root/small.txt", status=500, **ENDLESS),
                 None, 2, id="error-reply-to-a-get-once"),
    pytest.param("download", dict(op="ListObjectsV2", status=403, **ENDLESS),
                 "Forbidden: reply body larger than 1048576 bytes" + STATUS_LINE % 403, 1,
                 id="error-reply-to-a-listing"),
    pytest.param("upload", dict(op="PutObject", status=403, **ENDLESS),
                 "Forbidden: reply body larger than 1048576 bytes" + STATUS_LINE % 403, 1,
                 id="error-reply-to-a-put"),
    # A 2xx that no part of the program reads a body of.
    pytest.param("upload", dict(op="PutObject", body=" " * 1000, **ENDLESS),
                 "SerializationError: reply body larger than 65536 bytes" + STATUS_LINE % 200, 1,
                 id="2xx-to-a-put"),
]


@pytest.mark.parametrize("direction,fault,message,requests", ENDLESS_BODIES)
def test_bodies_without_end_end_with_the_status_given(s3, tmp_path, direction, fault, message,
                                                      requests):
    # RUN_TIMEOUT bounds each run: a program that reads on fails the row
    # instead of holding the suite.
    if direction == "download":
        s3.put_object(BUCKET, "root/small.txt", SMALL)
        s3.add_fault(**fault)
        dest = tmp_path / "dl"
        dest.mkdir()
        r = download(s3, dest)
        listing_failed = fault["op"] == "ListObjectsV2"
        arrived = {} if listing_failed else {"a.txt": OTHER}
        if message is None:
            arrived["small.txt"] = SMALL
    else:
        src = tmp_path / "small.txt"
        src.write_bytes(SMALL)
        s3.add_fault(**fault)
        r = subprocess.run(command() + ["upload", str(src)],
                           env=clean_env(CORVANE_AUTHCODE=UPLOAD_TOKEN,
                                         S3_ENDPOINT_URL=s3.endpoint),
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=RUN_TIMEOUT)
    if message is None:
        assert r.returncode == 0, r
        assert copy_errors(r.stderr) == []
    else:
        assert r.returncode == 1, r
        (_, msg), = copy_errors(r.stderr)
        assert re.fullmatch(message, msg), msg
    if direction == "download":
        assert_left_behind(dest, arrived)
    match = {k: fault[k] for k in ("op", "key") if k in fault}
    assert len(s3.requests(**match)) == requests


# ---- sizes that only the listing states --------------------------------------

def free_bytes(path):
    st = os.statvfs(path)
    return st.f_bavail * st.f_frsize


@pytest.fixture
def small_ext4(tmp_path):
    """A 128 MiB ext4 file system of its own: a reservation of more than it
    holds fills it instead of the machine's disk, and ext4 keeps what a
    failed reservation took, so it shows."""
    with loop_ext4(tmp_path, 128 << 20) as mnt:
        yield mnt


def last_drawing(stderr):
    """The progress display's final drawing (drawings to a pipe follow each
    other without separators; each starts with the percentage)."""
    return re.split(r"(?=(?:\d+\.\d\d|\?)% )", stderr.decode())[-1]


@pytest.mark.parametrize("listed,shown", [
    (64 << 20, "67.11 MB"),
    (107374182400, "107.37 GB"),
], ids=["64MiB", "100GB"])
def test_listed_size_is_only_shown(s3, tmp_path, request, listed, shown):
    # The listing says huge.txt is `listed` bytes; the object is 5. The
    # display's total is the listing's word, which is all it has before the
    # transfers; the download itself asks for the usual first range, takes
    # the 5 bytes and reserves nothing. 100 GB runs on a small file system of
    # its own, so that a program that did reserve it fills only that.
    root = request.getfixturevalue("small_ext4") if listed > 1 << 30 else tmp_path
    s3.put_object(BUCKET, "root/huge.txt", SMALL)
    s3.add_fault(op="ListObjectsV2", times=0, sizes={"root/huge.txt": listed})
    dest = root / "dl"
    dest.mkdir()
    before = free_bytes(root)
    r = download(s3, dest)
    assert r.returncode == 0, r
    assert copy_errors(r.stderr) == []
    assert_left_behind(dest, {"a.txt": OTHER, "huge.txt": SMALL})
    assert sorted(os.listdir(root)) == sorted(["dl"] + (["lost+found"] if root != tmp_path
                                                        else []))
    assert [q["range"] for q in s3.requests(op="GetObject", key="root/huge.txt")] == [
        "bytes=0-%d" % (PART - 1)]
    # Nothing reserved: the file holds a block or so, and the file system
    # lost no more than the two small files take.
    assert os.stat(dest / "huge.txt").st_blocks * 512 < 1 << 20
    if root != tmp_path:
        assert free_bytes(root) > before - (1 << 20)
    final = last_drawing(r.stderr)
    assert "11 B / %s " % shown in final and final.endswith("(2/2)"), final


def test_first_reply_claiming_more_than_the_disk_holds(s3, big_source, small_ext4):
    # A consistent first range (206, bytes 0-52428799) of an object said to
    # be 4 TiB, within what a store may hold. The second range is held while
    # the file system is looked at (a claim is judged before any later range
    # is asked for), then answered truthfully: the object has changed, is
    # fetched again from its start, and arrives whole.
    claimed = 4 << 40
    s3.put_object(BUCKET, "root/big.bin", big_source)
    s3.add_fault(op="GetObject", key="root/big.bin", range_start=0,
                 serve_range=[0, PART - 1], total=str(claimed))
    s3.add_fault(op="GetObject", key="root/big.bin", range_start=PART, delay=5)
    dest = small_ext4 / "dl"
    dest.mkdir()
    before = free_bytes(small_ext4)
    proc = subprocess.Popen(command() + ["download", str(dest)],
                            env=clean_env(CORVANE_AUTHCODE=TOKEN, S3_ENDPOINT_URL=s3.endpoint),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        deadline = time.monotonic() + RUN_TIMEOUT
        while not s3.requests(op="GetObject", key="root/big.bin", range="bytes=%d-%d"
                              % (PART, 2 * PART - 1)):
            assert proc.poll() is None and time.monotonic() < deadline
            time.sleep(0.02)
        during = free_bytes(small_ext4)
        out, err = proc.communicate(timeout=RUN_TIMEOUT)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    assert proc.returncode == 0, (out, err)
    assert copy_errors(err) == []
    assert_left_behind(dest, {"a.txt": OTHER, "big.bin": big_source.read_bytes()})
    # While the second range was held, the first range's 50 MiB were written
    # and nothing more was taken.
    assert during > before - PART - (8 << 20), (before, during)


# ---- names that Windows would write somewhere else ----------------------------

# Keys whose names, under Windows path rules, leave the destination (a drive
# prefix, "..\" climbing out), name a device (superscript port numbers
# included), name a stream of another file ("a:" is also a drive), or lose
# their final dot: each is refused alone.
WINDOWS_REFUSED = ["C:\\x", "..\\..\\x", "CON", "con.txt", "a:b", "b:stream", "x.",
                   "COM\u00b9", "lpt\u00b2.txt", "LPT\u00b3"]


def download_refused_beside_fine(s3, tmp_path, names):
    """Downloads `names` (each refused) beside a.txt and sub/fine.txt: exit
    1, the two others arrive and nothing else is written, here or above.
    Returns the copy error messages."""
    for name in names:
        s3.put_object(BUCKET, "root/" + name, b"refused")
    s3.put_object(BUCKET, "root/sub/fine.txt", SMALL)
    dest = tmp_path / "dl"
    dest.mkdir()
    r = download(s3, dest)
    assert r.returncode == 1, r
    assert sorted(str(p.relative_to(tmp_path)) for p in tmp_path.rglob("*")) == [
        "dl", "dl/a.txt", "dl/sub", "dl/sub/fine.txt"]
    assert (dest / "a.txt").read_bytes() == OTHER
    assert (dest / "sub" / "fine.txt").read_bytes() == SMALL
    return [m for _, m in copy_errors(r.stderr)]


@pytest.mark.skipif(not WINDOWS, reason="Windows path rules: these are plain names on POSIX")
def test_names_windows_would_misplace_are_refused_and_named(s3, tmp_path):
    messages = download_refused_beside_fine(s3, tmp_path, WINDOWS_REFUSED)
    for name in WINDOWS_REFUSED:
        quoted = '"' + name.replace("\\", "\\\\") + '"'
        named = [m for m in messages if m.startswith("object name " + quoted + " ")]
        assert len(named) == 1, (name, messages)
    assert len(messages) == len(WINDOWS_REFUSED), messages


@pytest.mark.skipif(not WINDOWS, reason="POSIX counts names in bytes: test_transfer.py's 250-byte "
                                        "name covers it")
def test_long_non_ascii_name_arrives_under_its_full_name(s3, tmp_path):
    # 129 UTF-16 units, 254 bytes of UTF-8: NTFS takes it, and so does the
    # POSIX file system Wine writes to. Its temporary name (plus up to ten
    # digits) must fit both counts; the final name is the whole name.
    name = "\u00e9" * 125 + ".txt"
    s3.put_object(BUCKET, "root/" + name, SMALL)
    dest = tmp_path / "dl"
    dest.mkdir()
    r = download(s3, dest)
    assert r.returncode == 0, r
    assert copy_errors(r.stderr) == []
    assert_left_behind(dest, {"a.txt": OTHER, name: SMALL})


# Keys with characters that no Windows file name holds: each fails alone,
# saying so; the objects around them arrive.
WINDOWS_UNUSABLE = [("a<b.txt", "<"), ("a>b.txt", ">"), ('say "hi".txt', '\\"'),
                    ("a|b.txt", "|"), ("why?.txt", "?"), ("star*.txt", "*"),
                    ("sub/q?/x.txt", "?")]


@pytest.mark.skipif(not WINDOWS, reason="Windows name rules: these are plain names on POSIX")
def test_names_windows_cannot_hold_are_refused_one_by_one(s3, tmp_path):
    messages = download_refused_beside_fine(s3, tmp_path, [name for name, _ in WINDOWS_UNUSABLE])
    assert sorted(messages) == sorted('object name "%s" cannot be used on Windows: it holds "%s"'
                                      % (name.replace('"', '\\"'), held)
                                      for name, held in WINDOWS_UNUSABLE), messages
