"""Faults only a real store shows: the program against Ceph's RADOS Gateway
through a relay (tests/fixtures/relay.py) that holds and cuts requests, or
injects faults at random.

- An object replaced (by another client) while one of its ranges is held,
  or before the retry of a range whose reply was cut: the download either
  fails with "the object changed while it was downloaded" and leaves
  nothing, or gives exactly the new version; never a mix.
- A chaos run: 2,000 objects of mixed sizes up and down with 15 % of the
  requests hit by a fault (500, 503 SlowDown, resets before and inside
  bodies, stalls of a few seconds, short bodies), from a seed printed for
  replay (CORVANE_CHAOS_SEED sets it): every object arrives intact or is
  named in one copy error line, nothing is corrupt, no stray or temporary
  file, no multipart upload left open that the program did not report.
- A file changed while its parts go up: no object, the upload aborted.

The gateway starts once for the file (about 15 s); each test has a prefix
of its own.
"""
import hashlib
import json
import os
import pathlib
import random
import re
import subprocess
import sys
import threading
import time
import urllib.parse

import pytest

from conftest import WINDOWS, clean_env, command, copy_errors
from radosgw import RadosGateway
from relay import CHAOS_FAULTS, Relay

botocore = pytest.importorskip("botocore")

AK, SK, BUCKET = "AKIDRGWFAULTS", "rgw/faults+key", "faults"
PART = 50 * 1024 * 1024
SIZE = 2 * PART + 1  # three ranges


@pytest.fixture(scope="module")
def rgw():
    for name in list(os.environ):
        if name.upper().startswith(("HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY")):
            del os.environ[name]  # botocore must reach loopback directly
    with RadosGateway(AK, SK) as gateway:
        store(gateway).create_bucket(Bucket=BUCKET)
        yield gateway


@pytest.fixture
def relay(rgw):
    host, port = rgw.endpoint[len("http://"):].rsplit(":", 1)
    with Relay(host, int(port)) as r:
        yield r


@pytest.fixture
def prefix(request):
    return re.sub(r"[^a-z0-9]+", "-", request.node.name.lower()).strip("-")


@pytest.fixture(scope="module")
def versions(tmp_path_factory):
    """Two versions of one object of three ranges, a smaller one and an
    empty one."""
    d = tmp_path_factory.mktemp("versions")
    out = {}
    for name, size in (("v1", SIZE), ("v2", SIZE), ("small", 1 << 20), ("empty", 0)):
        p = d / name
        p.write_bytes(os.urandom(size))
        out[name] = p
    return out


def store(gateway):
    return gateway.client()


def put(gateway, key, path):
    with open(path, "rb") as f:
        store(gateway).put_object(Bucket=BUCKET, Key=key, Body=f)


def token(kind, prefix, **fields):
    return json.dumps(dict(aws_creds={"AccessKeyId": AK, "SecretAccessKey": SK,
                                      "Region": "us-east-1"},
                           remote_base="s3://%s/%s" % (BUCKET, prefix), type=kind, **fields))


def start(relay, tok, args, **extra):
    return subprocess.Popen(command() + args,
                            env=clean_env(CORVANE_AUTHCODE=tok, S3_ENDPOINT_URL=relay.endpoint,
                                          **extra),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def finish(proc, timeout=600):
    try:
        out, err = proc.communicate(timeout=timeout)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    return subprocess.CompletedProcess(proc.args, proc.returncode, out, err)


def files(root):
    root = pathlib.Path(root)
    return {str(p.relative_to(root)).replace(os.sep, "/"): p
            for p in root.rglob("*") if p.is_file()}


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def second_range(q):
    return q["method"] == "GET" and (q["range"] or "").startswith("bytes=%d-" % PART)


def assert_new_version_or_changed(r, dest, new):
    """Exactly the new version arrived, or the download failed as changed
    and left nothing."""
    if r.returncode == 0:
        assert copy_errors(r.stderr) == []
        assert sorted(os.listdir(dest)) == ["big.bin"]
        assert digest(dest / "big.bin") == digest(new)
    else:
        (cmd, msg), = copy_errors(r.stderr)
        assert "the object changed while it was downloaded" in msg, msg
        assert os.listdir(dest) == []


def test_object_replaced_while_a_range_is_held(rgw, relay, versions, tmp_path, prefix):
    key = prefix + "/big.bin"
    put(rgw, key, versions["v1"])
    held = relay.hold(second_range)
    dest = tmp_path / "dl"
    dest.mkdir()
    proc = start(relay, token("Download", prefix), ["download", str(dest)])
    try:
        assert held.arrived.wait(120), "the second range never came"
        put(rgw, key, versions["v2"])  # another client uploads it again
    finally:
        held.release()
    r = finish(proc)
    assert_new_version_or_changed(r, dest, versions["v2"])
    # The held request asked for the first reply's version.
    assert held.request["headers"].get("if-match")


@pytest.mark.parametrize("new", ["small", "empty"])
def test_object_replaced_before_the_retry_of_a_cut_range(rgw, relay, versions, tmp_path, prefix,
                                                         new):
    # The second range's reply is cut at 8 MiB; before its retry reaches the
    # store, the object is replaced by a smaller (or empty) one.
    key = prefix + "/big.bin"
    put(rgw, key, versions["v1"])
    relay.cut(second_range, after=8 << 20)
    seen = []
    held = relay.hold(lambda q: second_range(q) and (seen.append(q) or len(seen) == 2))
    dest = tmp_path / "dl"
    dest.mkdir()
    proc = start(relay, token("Download", prefix), ["download", str(dest)])
    try:
        assert held.arrived.wait(120), "the cut range was never fetched again"
        put(rgw, key, versions[new])
    finally:
        held.release()
    r = finish(proc)
    assert_new_version_or_changed(r, dest, versions[new])


def is_create(q):
    return q["method"] == "POST" and "uploads" in [p.split("=")[0] for p in q["query"].split("&")]


def is_complete(q):
    return q["method"] == "POST" and "uploadId=" in q["query"]


def reported_keys(r):
    """The keys that the program said the store may keep an incomplete
    upload of."""
    return set(re.findall(r'WARNING "cp \S+ s3://[^/]+/(\S+)": the store may keep an '
                          r'incomplete upload of ', r.stderr.decode()))


def test_create_answered_after_its_retry(rgw, relay, tmp_path, prefix):
    # A store slow to answer CreateMultipartUpload: the first request waits
    # at the relay past the idle limit, the program opens another upload,
    # and only then, seconds after the first attempt failed, does the first
    # reach the store, which opens an upload nobody will hear of. Nothing
    # tells it from another client's upload of the key: it is left open,
    # and the program says that the store may keep an incomplete upload of
    # the key. (The completion waits at the relay until that upload is
    # open, so that the program's last look finds it.)
    src = tmp_path / "big.bin"
    src.write_bytes(os.urandom(PART + (1 << 20)))
    key = prefix + "/big.bin"
    seen = []
    held = relay.hold(lambda q: is_create(q) and (seen.append(q) or len(seen) == 1))
    completion = relay.hold(is_complete)
    proc = start(relay, token("Upload", prefix), ["upload", str(src)], CORVANE_IDLE_TIMEOUT="5")
    s3 = store(rgw)
    try:
        assert held.arrived.wait(60), "no CreateMultipartUpload came"
        deadline = time.monotonic() + 60
        while not [q for q in relay.requests(method="POST") if is_create(q) and q["status"]]:
            assert time.monotonic() < deadline, "the create was never sent again"
            time.sleep(0.05)
        answered = time.time()
        assert completion.arrived.wait(60), "no CompleteMultipartUpload came"
        # Well past the first attempt's window, whatever the uncertainty of
        # the store's clock (a Date in whole seconds), yet within the
        # program's idle limit for the held completion.
        time.sleep(max(0.0, answered + 2.5 - time.time()))
        held.release()
        while len(s3.list_multipart_uploads(Bucket=BUCKET, Prefix=key).get("Uploads", [])) < 2:
            assert time.monotonic() < deadline, "the held create opened no upload"
            time.sleep(0.05)
    finally:
        held.release()
        completion.release()
    r = finish(proc)
    left_open = s3.list_multipart_uploads(Bucket=BUCKET, Prefix=prefix + "/").get("Uploads", [])
    story = "\n".join(open_upload_story(relay, u) for u in left_open)
    for u in left_open:  # the chaos run counts every open upload of the bucket
        s3.abort_multipart_upload(Bucket=BUCKET, Key=u["Key"], UploadId=u["UploadId"])
    assert r.returncode == 0, r
    assert copy_errors(r.stderr) == []
    got = s3.get_object(Bucket=BUCKET, Key=key)["Body"].read()
    assert hashlib.sha256(got).hexdigest() == digest(src)
    assert [u["Key"] for u in left_open] == [key], story
    assert reported_keys(r) == {key}, r.stderr.decode()


def is_part(q, number):
    return q["method"] == "PUT" and ("partNumber=%d" % number) in q["query"].split("&")


@pytest.mark.parametrize("change", ["rewritten-in-place", "cut-and-written-longer"])
def test_file_changed_while_its_parts_go_up(rgw, relay, tmp_path, prefix, change):
    # Six parts: five go up at once and the relay holds the store's replies,
    # so the sixth is read only after the file was changed. The object
    # would be five parts of one version and one of another: none is made.
    src = tmp_path / "src"
    src.mkdir()
    (src / "a.txt").write_bytes(b"alpha\n")
    big = src / "big.bin"
    size = 5 * PART + 1000
    big.write_bytes(os.urandom(size))
    holds = [relay.hold(lambda q, n=n: is_part(q, n) and q["path"].endswith("/big.bin"),
                        reply=True) for n in range(1, 6)]
    proc = start(relay, token("Upload", prefix), ["upload", str(src)])
    try:
        for h in holds:
            assert h.arrived.wait(120), "the first five parts never went up"
        if change == "rewritten-in-place":
            with open(big, "r+b") as f:
                f.write(os.urandom(size))
        else:
            with open(big, "wb") as f:
                f.write(os.urandom(size + (2 << 20)))
    finally:
        for h in holds:
            h.release()
    r = finish(proc)
    assert r.returncode == 1, r
    (cmd, msg), = copy_errors(r.stderr)
    assert cmd == "cp %s s3://%s/%s/src/big.bin" % (big, BUCKET, prefix)
    assert "the file changed while it was uploaded" in msg, msg
    s3 = store(rgw)
    listed = s3.list_objects_v2(Bucket=BUCKET, Prefix=prefix + "/").get("Contents", [])
    assert [o["Key"] for o in listed] == [prefix + "/src/a.txt"]
    assert not [q for q in relay.requests() if is_complete(q)]
    left_open = s3.list_multipart_uploads(Bucket=BUCKET, Prefix=prefix + "/").get("Uploads", [])
    assert left_open == [], "\n".join(open_upload_story(relay, u) for u in left_open)


# ---- chaos ----------------------------------------------------------------------

def chaos_tree(root, seed):
    """2,000 files of mixed sizes: mostly small, some of a few MiB, three
    of more than one part."""
    rng = random.Random(seed)
    sizes = [rng.randrange(0, 64 << 10) for _ in range(1900)]
    sizes += [rng.randrange(1 << 20, 8 << 20) for _ in range(97)]
    sizes += [PART + rng.randrange(1, 60 << 20) for _ in range(3)]
    rng.shuffle(sizes)
    for i, size in enumerate(sizes):
        p = root / ("d%02d" % (i % 40)) / ("f%04d.bin" % i)
        p.parent.mkdir(parents=True, exist_ok=True)
        with open(p, "wb") as f:
            f.write(rng.randbytes(size) if size < (1 << 20) else os.urandom(size))
    return files(root)


def failed_names(r, prefix_of_line):
    """The object names of the copy error lines, each line once."""
    names = []
    for cmd, msg in copy_errors(r.stderr):
        m = re.search(prefix_of_line, cmd)
        assert m, (cmd, msg)  # every line names one object
        names.append(m.group(1))
    assert len(names) == len(set(names)), names  # one line per object
    return names


def open_upload_story(relay, upload):
    """An upload left open, with every request the relay saw for its key: what
    opened it and what should have closed it."""
    lines = ["open upload %s of %s, initiated %s (%.3f)" % (
        upload["UploadId"], upload["Key"], upload["Initiated"].isoformat(),
        upload["Initiated"].timestamp())]
    for q in relay.requests():
        # The key's own requests, and listings of its open uploads.
        if q["path"].endswith("/" + upload["Key"]) or \
                upload["Key"] in urllib.parse.unquote(q["query"]):
            lines.append("  %.3f %s %s?%s -> %s%s" % (
                q["at"], q["method"], q["path"], q["query"][:120], q["status"],
                " (fault: %s)" % q["fault"] if q["fault"] else ""))
    return "\n".join(lines)


def faulted_keys(relay):
    return {q["path"] for q in relay.faults()}


@pytest.mark.skipif(WINDOWS, reason="the same engine as on Linux; its time under Wine is "
                                    "spent better on the Windows-only rows")
def test_chaos_round_trip(rgw, relay, tmp_path, prefix):
    seed = int(os.environ.get("CORVANE_CHAOS_SEED") or random.randrange(1 << 31))
    print("chaos seed %d (replay: CORVANE_CHAOS_SEED=%d)" % (seed, seed), file=sys.stderr)
    src = tmp_path / "src"
    tree = chaos_tree(src, seed)
    relay.chaos(seed=seed, rate=0.15)
    # A short idle limit, so that some stalls outlast it.
    extra = dict(CORVANE_IDLE_TIMEOUT="3")

    started = time.monotonic()
    up = finish(start(relay, token("Upload", prefix), ["upload", str(src) + "/"], **extra))
    up_seconds = time.monotonic() - started
    up_faults = relay.faults()
    failed_up = failed_names(up, r"^cp \S+ s3://%s/%s/(\S+)$" % (BUCKET, prefix))
    assert up.returncode == (1 if failed_up else 0), up
    s3 = store(rgw)  # one client: making one reads botocore's models anew
    listed = {}
    for page in s3.get_paginator("list_objects_v2").paginate(Bucket=BUCKET, Prefix=prefix + "/"):
        for o in page.get("Contents", []):
            listed[o["Key"][len(prefix) + 1:]] = o
    # Every file arrived or is named once; nothing arrived corrupt.
    for name, path in tree.items():
        if name in failed_up:
            continue
        assert name in listed, name
        body = s3.get_object(Bucket=BUCKET, Key=prefix + "/" + name)["Body"].read()
        assert hashlib.sha256(body).hexdigest() == digest(path), name
    assert set(listed) <= set(tree)
    # A failure is one a fault explains: requests for that object were hit.
    hit = faulted_keys(relay)
    for name in failed_up:
        assert any(p.endswith("/" + prefix + "/" + name) for p in hit), name
    # An upload left open passes only where the program said the store may
    # keep one of that key (one its lost request may have opened late).
    reported = reported_keys(up)
    left_open = s3.list_multipart_uploads(Bucket=BUCKET).get("Uploads", [])
    unreported = [u for u in left_open if u["Key"] not in reported]
    assert unreported == [], "\n".join(open_upload_story(relay, u) for u in unreported)

    dest = tmp_path / "dest"
    dest.mkdir()
    before = len(relay.requests())
    started = time.monotonic()
    down = finish(start(relay, token("Download", prefix), ["download", str(dest)], **extra))
    down_seconds = time.monotonic() - started
    failed_down = failed_names(down, r"^cp s3://%s/%s/(\S+) \S+$" % (BUCKET, prefix))
    assert down.returncode == (1 if failed_down else 0), down
    got = files(dest)
    # Nothing stray: only final names of listed objects, no temporary files.
    assert set(got) <= set(listed), sorted(set(got) - set(listed))[:10]
    for name in listed:
        if name in failed_down:
            assert name not in got, name
            continue
        assert name in got, name
        assert digest(got[name]) == digest(tree[name]), name
    hit = faulted_keys(relay)
    for name in failed_down:
        assert any(p.endswith("/" + prefix + "/" + name) for p in hit), name

    down_faults = relay.faults()[len(up_faults):]
    kinds = {k: 0 for k, _ in CHAOS_FAULTS}
    for q in relay.faults():
        kinds[q["fault"]] += 1
    print("chaos summary: seed %d; %d objects, %.0f MB; upload %d requests, %d faults, %d failed, "
          "%.1f s; download %d requests, %d faults, %d failed, %.1f s; faults by kind %s"
          % (seed, len(tree), sum(p.stat().st_size for p in tree.values()) / 1e6,
             before, len(up_faults), len(failed_up), up_seconds,
             len(relay.requests()) - before, len(down_faults), len(failed_down), down_seconds,
             kinds), file=sys.stderr)
