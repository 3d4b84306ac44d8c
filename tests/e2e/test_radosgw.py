"""Interoperability with a real S3 implementation: upload and download
through the built program against Ceph's RADOS Gateway, which checks
signatures, Content-MD5 and payload hashes as S3 does, and lists with its own
continuation tokens. What the program stored is read back with botocore, an
independent client, and objects botocore wrote are read by the program.

The cluster starts once for the whole file (about 15 s) and is shared; each
test works under a prefix of its own.
"""
import hashlib
import json
import os
import pathlib
import re

import pytest

from conftest import WINDOWS, clean_env, copy_errors, result_text, run
from radosgw import RadosGateway

botocore = pytest.importorskip("botocore")

AK, SK, BUCKET = "AKIDRADOSGW", "radosgw/secret+key", "interop"
PART = 50 * 1024 * 1024
# Keys the signer must encode (space, non-ASCII, "%", quotes, brackets) and
# the characters it must leave alone; a real store rejects the request when
# its canonical form of the path differs from ours. The third name is also
# reachable as a single object: a place keeps all of its characters as they
# are.
ODD_NAMES = ["with space/ü ñ 文件.txt", "pct%41 and %.txt", "sub/a+b=c@d,e;f:g$h&i~-_.txt",
             "deep/er/still deeper/quotes (x)!'.txt"]
if WINDOWS:
    # On Windows a ":" names an alternate data stream: such a key is refused
    # there (test_transfer's Windows listing case), so this name does without.
    ODD_NAMES = [n.replace(":", "=") for n in ODD_NAMES]


@pytest.fixture(scope="module")
def rgw():
    for name in list(os.environ):
        if name.upper().startswith(("HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY")):
            del os.environ[name]  # botocore must reach loopback directly
    with RadosGateway(AK, SK) as gateway:
        store(gateway).create_bucket(Bucket=BUCKET)
        yield gateway


@pytest.fixture(scope="module")
def big_data():
    return os.urandom(PART + 1)  # two parts, the second of one byte


@pytest.fixture
def prefix(request):
    return re.sub(r"[^a-z0-9]+", "-", request.node.name.lower()).strip("-")


def store(gateway):
    return gateway.client()


def token(kind, remote_base, region="us-east-1", secret=SK, **fields):
    creds = {"AccessKeyId": AK, "SecretAccessKey": secret}
    if region:
        creds["Region"] = region
    return json.dumps(dict(aws_creds=creds, remote_base=remote_base, type=kind, **fields))


def cli(gateway, tok, args, cwd=None):
    return run(args, env=clean_env(CORVANE_AUTHCODE=tok, S3_ENDPOINT_URL=gateway.endpoint),
               cwd=cwd, timeout=300)


def stored(gateway, prefix):
    """key → (size, etag) of everything under prefix, through every page."""
    out = {}
    pages = store(gateway).get_paginator("list_objects_v2")
    for page in pages.paginate(Bucket=BUCKET, Prefix=prefix + "/"):
        for o in page.get("Contents", []):
            out[o["Key"][len(prefix) + 1:]] = (o["Size"], o["ETag"].strip('"'))
    return out


def read(gateway, key):
    return store(gateway).get_object(Bucket=BUCKET, Key=key)["Body"].read()


def files(root):
    root = pathlib.Path(root)
    return {str(p.relative_to(root)): p.read_bytes() for p in root.rglob("*") if p.is_file()}


def write_tree(root, blobs):
    for name, data in blobs.items():
        path = pathlib.Path(root) / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)


def open_uploads(gateway):
    return store(gateway).list_multipart_uploads(Bucket=BUCKET).get("Uploads", [])


@pytest.mark.parametrize("region", ["us-east-1", None], ids=["region-given", "region-discovered"])
def test_tree_round_trip(rgw, tmp_path, prefix, big_data, region):
    # Without a region the client asks the bucket with HEAD; the gateway's
    # reply carries no region header, which means us-east-1.
    blobs = {name: name.encode() * 3 for name in ODD_NAMES}
    blobs.update({"empty": b"", "one": b"1", "big.bin": big_data})
    src = tmp_path / "src"
    write_tree(src, blobs)

    up = cli(rgw, token("Upload", "s3://%s/%s" % (BUCKET, prefix), region), ["upload", str(src) + "/"])
    assert up.returncode == 0, up
    assert copy_errors(up.stderr) == []
    assert b"fetching region failed" not in up.stdout + up.stderr

    objects = stored(rgw, prefix)
    assert sorted(objects) == sorted(blobs)
    for name, data in blobs.items():
        size, etag = objects[name]
        assert size == len(data), name
        if name == "big.bin":
            # A multipart object's ETag is the MD5 of the parts' MD5s, "-2".
            parts = [hashlib.md5(data[:PART]).digest(), hashlib.md5(data[PART:]).digest()]
            assert etag == hashlib.md5(b"".join(parts)).hexdigest() + "-2"
        else:
            assert etag == hashlib.md5(data).hexdigest(), name
    assert read(rgw, prefix + "/" + ODD_NAMES[0]) == blobs[ODD_NAMES[0]]
    head = store(rgw).head_object(Bucket=BUCKET, Key=prefix + "/" + ODD_NAMES[1])
    assert head["ContentType"].startswith("text/plain")
    assert open_uploads(rgw) == []

    dest = tmp_path / "dest"
    dest.mkdir()
    down = cli(rgw, token("Download", "s3://%s/%s" % (BUCKET, prefix), region), ["download", str(dest)])
    assert down.returncode == 0, down
    assert copy_errors(down.stderr) == []
    assert files(dest) == blobs


def test_listing_runs_over_continuation_tokens(rgw, tmp_path, prefix):
    # The gateway answers 1000 keys a page with its own (plain key) token;
    # every key of the second page must still arrive.
    blobs = {"d %02d/f%03d.txt" % (i // 100, i): b"%d" % i for i in range(1050)}
    src = tmp_path / "src"
    write_tree(src, blobs)
    up = cli(rgw, token("Upload", "s3://%s/%s" % (BUCKET, prefix)), ["upload", str(src) + "/"])
    assert up.returncode == 0, up
    first = store(rgw).list_objects_v2(Bucket=BUCKET, Prefix=prefix + "/")
    assert first["IsTruncated"], "the listing should need a second page"

    dest = tmp_path / "dest"
    dest.mkdir()
    down = cli(rgw, token("Download", "s3://%s/%s" % (BUCKET, prefix)), ["download", str(dest)])
    assert down.returncode == 0, down
    assert files(dest) == blobs


@pytest.mark.parametrize("name", ["big.bin", ODD_NAMES[2], "empty"])
def test_single_object_written_by_another_client(rgw, tmp_path, prefix, big_data, name):
    # HEAD for the size, then ranged GETs written at their offsets.
    data = {"big.bin": big_data, "empty": b""}.get(name, b"special characters")
    store(rgw).put_object(Bucket=BUCKET, Key=prefix + "/" + name, Body=data)
    tok = token("Download", "s3://%s/%s" % (BUCKET, prefix), remote_path=name)
    r = cli(rgw, tok, ["download", str(tmp_path)])
    assert r.returncode == 0, r
    assert files(tmp_path) == {os.path.basename(name): data}


def test_store_errors_reach_the_user(rgw, tmp_path, prefix):
    (tmp_path / "a.txt").write_bytes(b"a")
    r = cli(rgw, token("Upload", "s3://%s/%s" % (BUCKET, prefix), secret="not-the-secret"),
            ["upload", str(tmp_path / "a.txt")])
    assert r.returncode == 1
    (_, msg), = copy_errors(r.stderr)
    # The gateway leaves <Message> empty: the code stands alone.
    assert re.fullmatch(r"SignatureDoesNotMatch:  status code: 403, request id: \S+, "
                        r"host id: \S*", msg), msg
    assert stored(rgw, prefix) == {}

    r = cli(rgw, token("Download", "s3://%s/%s" % (BUCKET, prefix), remote_path="missing.txt"),
            ["download", str(tmp_path)])
    assert r.returncode == 1
    assert re.fullmatch(r"1 error occurred:\n\t\* NoSuchKey: \n\tstatus code: 404, request id: "
                        r"\S+, host id: \S*\n\n\n\n", result_text(r.stdout)), r.stdout

    r = cli(rgw, token("Download", "s3://no-such-bucket/x"), ["download", str(tmp_path)])
    assert r.returncode == 1
    (_, msg), = copy_errors(r.stderr)
    assert msg.startswith("NoSuchBucket: "), msg


def test_names_differing_only_in_case(rgw, tmp_path, prefix):
    # S3 keys tell Report.txt from report.txt; Windows file systems do not.
    # There the object put in place second fails (which one that is, is the
    # transfers' race) and the first stays as it arrived.
    data = {"Report.txt": b"UPPER", "report.txt": b"lower"}
    for name, body in data.items():
        store(rgw).put_object(Bucket=BUCKET, Key=prefix + "/" + name, Body=body)
    dest = tmp_path / "dest"
    dest.mkdir()
    r = cli(rgw, token("Download", "s3://%s/%s" % (BUCKET, prefix)), ["download", str(dest)])
    if not WINDOWS:
        assert r.returncode == 0, r
        assert copy_errors(r.stderr) == []
        assert files(dest) == data
        return
    assert r.returncode == 1, r
    (cmd, msg), = copy_errors(r.stderr)
    second = cmd.rsplit("/", 1)[1]
    first, = set(data) - {second}
    assert cmd == "cp s3://%s/%s/%s %s/%s" % (BUCKET, prefix, second, dest, second)
    assert msg == "another object of this run already has that name on this file system"
    assert files(dest) == {first: data[first]}
