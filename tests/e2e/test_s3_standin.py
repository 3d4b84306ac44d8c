"""Keeps the S3 stand-in honest: an independent client (botocore, and awscli
when the machine has it) must find it behaving like S3, and its fault
scripting, request log and process interface must do what its docstring
promises, since the program's own S3 tests rely on them."""
import base64
import email.utils
import hashlib
import http.client
import json
import os
import signal
import socket
import subprocess
import time
import urllib.parse
import xml.etree.ElementTree as ET

import pytest

from conftest import clean_env
from s3_server import S3Server

botocore = pytest.importorskip("botocore")
import botocore.auth  # noqa: E402
import botocore.awsrequest  # noqa: E402
import botocore.config  # noqa: E402
import botocore.credentials  # noqa: E402
import botocore.exceptions  # noqa: E402
import botocore.session  # noqa: E402

AK, SK, REGION = "AKIDSTANDIN", "standin/secret+key", "eu-central-1"
SERVER_SCRIPT = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                             "fixtures", "s3_server.py")
AWS = "/usr/bin/aws"
ODD_KEYS = ["plain", "with space", "ünïcödé/ключ", "a+b", "tilde~x", "pct%20x", "pct%",
            "dir/", "dir/sub/leaf", "a//b", "./dot", "../up", "q?x=1&y", "star*[x]", "é"]


@pytest.fixture(autouse=True)
def no_ambient_aws(monkeypatch):
    # botocore would pick up the machine's proxies, CA bundle and profiles.
    for name in list(os.environ):
        if name.upper().startswith(("AWS_", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY")):
            monkeypatch.delenv(name)
    monkeypatch.setenv("AWS_CONFIG_FILE", "/nonexistent")
    monkeypatch.setenv("AWS_SHARED_CREDENTIALS_FILE", "/nonexistent")


@pytest.fixture
def s3():
    with S3Server(access_key=AK, secret_key=SK, region=REGION) as server:
        server.create_bucket("bkt")
        yield server


def client(s3, secret=SK, region=REGION, token=None, access_key=AK):
    session = botocore.session.Session()
    return session.create_client(
        "s3", region_name=region, endpoint_url=s3.endpoint,
        aws_access_key_id=access_key, aws_secret_access_key=secret, aws_session_token=token,
        config=botocore.config.Config(s3={"addressing_style": "path"},
                                      retries={"max_attempts": 0, "mode": "standard"},
                                      connect_timeout=5, read_timeout=10))


def error_code(excinfo):
    return excinfo.value.response["Error"]["Code"]


# ---------------------------------------------------------------- raw signed requests

class _UnsignedPayloadAuth(botocore.auth.S3SigV4Auth):
    def _should_sha256_sign_payload(self, request):
        return False


def signed_request(s3, method, path, query="", body=b"", headers=None, secret=SK,
                   region=REGION, token=None, unsigned_payload=False):
    """A request signed by botocore's own signer; `path` and `query` are
    sent exactly as given (already encoded)."""
    url = s3.endpoint + path + ("?" + query if query else "")
    req = botocore.awsrequest.AWSRequest(method=method, url=url, data=body,
                                         headers=dict(headers or {}))
    auth = _UnsignedPayloadAuth if unsigned_payload else botocore.auth.S3SigV4Auth
    auth(botocore.credentials.Credentials(AK, secret, token), "s3", region).add_auth(req)
    return req


def send(s3, req, conn=None, body=None):
    """Sends a signed request over http.client; returns (status, headers, body)."""
    own = conn is None
    conn = conn or http.client.HTTPConnection("127.0.0.1", s3.port, timeout=10)
    parts = urllib.parse.urlsplit(req.url)
    target = parts.path + ("?" + parts.query if parts.query else "")
    conn.putrequest(req.method, target, skip_host=True, skip_accept_encoding=True)
    conn.putheader("Host", parts.netloc)
    data = req.data if body is None else body
    data = data if isinstance(data, bytes) else (data or b"")
    for name, value in req.headers.items():
        conn.putheader(name, value)
    if req.method in ("PUT", "POST") or data:
        conn.putheader("Content-Length", str(len(data)))
    conn.endheaders(data)
    resp = conn.getresponse()
    payload = resp.read()
    out = (resp.status, {k.lower(): v for k, v in resp.getheaders()}, payload)
    if own:
        conn.close()
    return out


def error_doc(body):
    root = ET.fromstring(body)
    return {child.tag: child.text for child in root}


# ---------------------------------------------------------------- signing and keys

def test_odd_keys_round_trip_through_botocore(s3):
    c = client(s3)
    for key in ODD_KEYS:
        c.put_object(Bucket="bkt", Key=key, Body=key.encode())
    assert s3.list_keys("bkt") == sorted(ODD_KEYS, key=lambda k: k.encode())
    for key in ODD_KEYS:
        assert c.get_object(Bucket="bkt", Key=key)["Body"].read() == key.encode()
        assert c.head_object(Bucket="bkt", Key=key)["ContentLength"] == len(key.encode())
    listed = [o["Key"] for o in c.list_objects_v2(Bucket="bkt")["Contents"]]
    assert listed == sorted(ODD_KEYS, key=lambda k: k.encode())
    # the stored key is the decoded path, nothing cleaned away
    assert s3.requests(op="PutObject", key="../up")[0]["path"] == "/bkt/../up"


@pytest.mark.parametrize("make_client, code", [
    (lambda s3: client(s3, secret="wrong"), "SignatureDoesNotMatch"),
    (lambda s3: client(s3, access_key="UNKNOWN"), "InvalidAccessKeyId"),
    (lambda s3: client(s3, token="unexpected"), "InvalidToken"),
])
def test_bad_credentials_are_refused(s3, make_client, code):
    with pytest.raises(botocore.exceptions.ClientError) as e:
        make_client(s3).put_object(Bucket="bkt", Key="k", Body=b"x")
    assert error_code(e) == code
    assert s3.list_keys("bkt") == []


def test_signature_mismatch_document_shows_server_side_canonical_request(s3):
    status, headers, body = send(s3, signed_request(s3, "GET", "/bkt/a%20b", secret="wrong"))
    doc = error_doc(body)
    assert status == 403 and doc["Code"] == "SignatureDoesNotMatch"
    assert doc["CanonicalRequest"].startswith("GET\n/bkt/a%20b\n\n")
    assert doc["RequestId"] and doc["HostId"] and headers["x-amz-request-id"]
    assert "date" in headers and headers["content-type"] == "application/xml"


def test_session_token_is_required_when_credentials_have_one():
    with S3Server(access_key=AK, secret_key=SK, session_token="TOK", region=REGION) as s3:
        s3.create_bucket("bkt")
        client(s3, token="TOK").put_object(Bucket="bkt", Key="k", Body=b"x")
        for token, code in [(None, "InvalidAccessKeyId"), ("OTHER", "InvalidToken")]:
            with pytest.raises(botocore.exceptions.ClientError) as e:
                client(s3, token=token).get_object(Bucket="bkt", Key="k")
            assert error_code(e) == code


@pytest.mark.parametrize("case", [
    # (name, request changes, expected status, expected code)
    ("wrong Content-MD5", {"headers": {"Content-MD5": base64.b64encode(
        hashlib.md5(b"other").digest()).decode()}}, 400, "BadDigest"),
    ("unreadable Content-MD5", {"headers": {"Content-MD5": "notbase64!"}}, 400, "InvalidDigest"),
    ("body differs from signed hash", {"send_body": b"HELLO"}, 400, "XAmzContentSHA256Mismatch"),
    ("wrong signing region", {"region": "us-east-1"}, 400, "AuthorizationHeaderMalformed"),
    ("unsigned payload accepted", {"unsigned_payload": True, "send_body": b"HELLO"}, 200, None),
    ("right Content-MD5", {"headers": {"Content-MD5": base64.b64encode(
        hashlib.md5(b"hello").digest()).decode()}}, 200, None),
], ids=lambda c: c[0])
def test_body_digests_and_scope(s3, case):
    _, changes, status, code = case
    req = signed_request(s3, "PUT", "/bkt/k", body=b"hello", headers=changes.get("headers"),
                         region=changes.get("region", REGION),
                         unsigned_payload=changes.get("unsigned_payload", False))
    got, headers, body = send(s3, req, body=changes.get("send_body"))
    assert got == status
    if code:
        assert error_doc(body)["Code"] == code
        assert s3.get_object("bkt", "k") is None
    else:
        assert s3.get_object("bkt", "k") == changes.get("send_body", b"hello")
    if code == "AuthorizationHeaderMalformed":
        assert error_doc(body)["Region"] == REGION
        assert headers["x-amz-bucket-region"] == REGION


def test_unsigned_amz_header_and_missing_payload_hash_are_refused(s3):
    req = signed_request(s3, "GET", "/bkt", query="list-type=2")
    req.headers["x-amz-meta-late"] = "added after signing"
    status, _, body = send(s3, req)
    assert (status, error_doc(body)["Code"]) == (403, "AccessDenied")
    req = signed_request(s3, "GET", "/bkt", query="list-type=2")
    del req.headers["X-Amz-Content-SHA256"]
    status, _, body = send(s3, req)
    assert (status, error_doc(body)["Code"]) == (400, "InvalidRequest")


def test_path_must_be_sent_in_canonical_encoding(s3):
    s3.put_object("bkt", "t~x", b"1")
    # "~" is unreserved: a client that encodes it signs a path S3 never sees
    status, _, body = send(s3, signed_request(s3, "GET", "/bkt/t%7Ex"))
    assert (status, error_doc(body)["Code"]) == (403, "SignatureDoesNotMatch")
    assert send(s3, signed_request(s3, "GET", "/bkt/t~x"))[0] == 200


def test_keep_alive_serves_several_requests_on_one_connection(s3):
    s3.put_object("bkt", "k", b"data")
    conn = http.client.HTTPConnection("127.0.0.1", s3.port, timeout=10)
    send(s3, signed_request(s3, "GET", "/bkt/k"), conn=conn)
    sock = conn.sock
    status, _, body = send(s3, signed_request(s3, "GET", "/bkt/k"), conn=conn)
    # an error reply keeps the connection too
    send(s3, signed_request(s3, "GET", "/bkt/missing"), conn=conn)
    assert (status, body) == (200, b"data") and conn.sock is sock
    conn.close()


def _raw_put_with_expect(s3, secret, body):
    req = signed_request(s3, "PUT", "/bkt/big", body=body, secret=secret,
                         headers={"Expect": "100-continue"})
    sock = socket.create_connection(("127.0.0.1", s3.port), timeout=10)
    head = "PUT /bkt/big HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Length: %d\r\n" % (
        s3.port, len(body))
    head += "".join("%s: %s\r\n" % kv for kv in req.headers.items()) + "\r\n"
    sock.sendall(head.encode())
    return sock


def test_expect_continue_invites_body_only_after_signature_check(s3):
    body = b"z" * 100000
    sock = _raw_put_with_expect(s3, SK, body)
    assert sock.recv(100).startswith(b"HTTP/1.1 100 Continue\r\n\r\n")
    sock.sendall(body)
    resp = http.client.HTTPResponse(sock)
    resp.begin()
    resp.read()
    assert resp.status == 200 and s3.get_object("bkt", "big") == body
    sock.close()

    sock = _raw_put_with_expect(s3, "wrong", body)
    resp = http.client.HTTPResponse(sock)
    resp.begin()
    assert resp.status == 403 and resp.getheader("Connection") == "close"
    assert error_doc(resp.read())["Code"] == "SignatureDoesNotMatch"
    sock.close()


# ---------------------------------------------------------------- operations

@pytest.mark.parametrize("range_header, status, expect", [
    ("bytes=0-3", 206, (b"0123", "bytes 0-3/10")),
    ("bytes=8-100", 206, (b"89", "bytes 8-9/10")),
    ("bytes=7-", 206, (b"789", "bytes 7-9/10")),
    ("bytes=-2", 206, (b"89", "bytes 8-9/10")),
    ("bytes=10-19", 416, (None, "bytes */10")),
    ("bytes=oops", 200, (b"0123456789", None)),
    (None, 200, (b"0123456789", None)),
])
def test_get_ranges(s3, range_header, status, expect):
    s3.put_object("bkt", "digits", b"0123456789")
    headers = {"Range": range_header} if range_header else {}
    got, h, body = send(s3, signed_request(s3, "GET", "/bkt/digits", headers=headers))
    assert got == status
    assert h.get("content-range") == expect[1]
    if status == 416:
        assert error_doc(body)["Code"] == "InvalidRange"
    else:
        assert body == expect[0] and int(h["content-length"]) == len(body)
        assert h["etag"] == '"%s"' % hashlib.md5(b"0123456789").hexdigest()


def test_empty_object_answers_any_range_with_416(s3):
    c = client(s3)
    c.put_object(Bucket="bkt", Key="empty", Body=b"")
    with pytest.raises(botocore.exceptions.ClientError) as e:
        c.get_object(Bucket="bkt", Key="empty", Range="bytes=0-99")
    assert e.value.response["ResponseMetadata"]["HTTPStatusCode"] == 416
    assert c.get_object(Bucket="bkt", Key="empty")["Body"].read() == b""


def test_object_metadata_and_cold_storage(s3):
    c = client(s3)
    c.put_object(Bucket="bkt", Key="doc.txt", Body=b"hi", ContentType="text/plain")
    s3.put_object("bkt", "cold", b"old", storage_class="GLACIER", last_modified=1000000000)
    head = c.head_object(Bucket="bkt", Key="doc.txt")
    assert head["ContentType"] == "text/plain" and head["ContentLength"] == 2
    assert head["ETag"] == '"%s"' % hashlib.md5(b"hi").hexdigest() and head["LastModified"]
    listed = {o["Key"]: o for o in c.list_objects_v2(Bucket="bkt")["Contents"]}
    assert listed["cold"]["StorageClass"] == "GLACIER"
    assert listed["cold"]["LastModified"].timestamp() == 1000000000
    assert listed["doc.txt"]["StorageClass"] == "STANDARD"
    with pytest.raises(botocore.exceptions.ClientError) as e:
        c.get_object(Bucket="bkt", Key="cold")
    assert error_code(e) == "InvalidObjectState"
    with pytest.raises(botocore.exceptions.ClientError) as e:
        c.get_object(Bucket="bkt", Key="nope")
    assert error_code(e) == "NoSuchKey"
    with pytest.raises(botocore.exceptions.ClientError) as e:
        c.head_object(Bucket="bkt", Key="nope")
    assert error_code(e) == "404"
    c.delete_object(Bucket="bkt", Key="doc.txt")
    assert s3.list_keys("bkt") == ["cold"]


def test_listing_pages_prefixes_and_start_after(s3):
    keys = ["a/1", "a/2", "a/3", "b/1", "c", "d/x/y"]
    for k in keys:
        s3.put_object("bkt", k, k)
    c = client(s3)
    pages = lambda **kw: list(c.get_paginator("list_objects_v2").paginate(Bucket="bkt", **kw))
    s3.set_page_size(2)
    flat = pages()
    assert [[o["Key"] for o in p["Contents"]] for p in flat] == [keys[0:2], keys[2:4], keys[4:6]]
    assert [p["KeyCount"] for p in flat] == [2, 2, 2]
    assert [p["IsTruncated"] for p in flat] == [True, True, False]
    tokens = [r["params"].get("continuation-token") for r in s3.requests(op="ListObjectsV2")]
    assert tokens[0] is None and all(t.startswith("+/") for t in tokens[1:])

    grouped = pages(Delimiter="/")
    prefixes = [cp["Prefix"] for p in grouped for cp in p.get("CommonPrefixes", [])]
    plain = [o["Key"] for p in grouped for o in p.get("Contents", [])]
    assert prefixes == ["a/", "b/", "d/"] and plain == ["c"]

    s3.set_page_size(None)
    assert [o["Key"] for o in pages(Prefix="a/", StartAfter="a/1")[0]["Contents"]] == ["a/2", "a/3"]
    assert pages(Prefix="zzz")[0]["KeyCount"] == 0
    with pytest.raises(botocore.exceptions.ClientError) as e:
        c.list_objects_v2(Bucket="bkt", ContinuationToken="bogus")
    assert error_code(e) == "InvalidArgument"
    with pytest.raises(botocore.exceptions.ClientError) as e:
        c.list_objects_v2(Bucket="nobucket")
    assert error_code(e) == "NoSuchBucket"


def test_listing_without_url_encoding_escapes_xml(s3):
    s3.put_object("bkt", "a&b <c>", b"")
    status, _, body = send(s3, signed_request(s3, "GET", "/bkt", query="list-type=2"))
    assert status == 200
    assert b"<Key>a&amp;b &lt;c&gt;</Key>" in body and b"<ETag>&quot;" in body
    assert b'xmlns="http://s3.amazonaws.com/doc/2006-03-01/"' in body


@pytest.mark.parametrize("bucket_region, expected", [
    (..., REGION), ("EU", "EU"), (None, None)])
def test_head_bucket_region_header(bucket_region, expected):
    with S3Server(access_key=AK, secret_key=SK, region=REGION,
                  bucket_region=bucket_region) as s3:
        s3.create_bucket("bkt")
        status, h, body = send(s3, signed_request(s3, "HEAD", "/bkt"))
        assert (status, h.get("x-amz-bucket-region"), body) == (200, expected, b"")
        # discovery signs for us-east-1 first: refused, but the header answers
        status, h, _ = send(s3, signed_request(s3, "HEAD", "/bkt", region="us-east-1"))
        assert (status, h.get("x-amz-bucket-region")) == (400, expected)
        for region in (REGION, "us-east-1"):
            status, h, _ = send(s3, signed_request(s3, "HEAD", "/nobucket", region=region))
            assert (status, h.get("x-amz-bucket-region")) == (404, None)


def test_multipart_round_trip(s3):
    s3.set_min_part_size(1024)
    c = client(s3)
    parts_data = [b"a" * 1024, b"b" * 1024, b"c" * 10]
    up = c.create_multipart_upload(Bucket="bkt", Key="mp key", ContentType="text/x-test")
    uid = up["UploadId"]
    assert [u["upload_id"] for u in s3.open_uploads("bkt")] == [uid]
    assert [u["UploadId"] for u in c.list_multipart_uploads(Bucket="bkt")["Uploads"]] == [uid]
    etags = [c.upload_part(Bucket="bkt", Key="mp key", UploadId=uid, PartNumber=n + 1,
                           Body=d)["ETag"] for n, d in enumerate(parts_data)]
    assert [p["PartNumber"] for p in c.list_parts(Bucket="bkt", Key="mp key",
                                                  UploadId=uid)["Parts"]] == [1, 2, 3]
    done = c.complete_multipart_upload(
        Bucket="bkt", Key="mp key", UploadId=uid,
        MultipartUpload={"Parts": [{"PartNumber": n + 1, "ETag": e} for n, e in enumerate(etags)]})
    md5s = b"".join(hashlib.md5(d).digest() for d in parts_data)
    assert done["ETag"] == '"%s-3"' % hashlib.md5(md5s).hexdigest()
    assert s3.get_object("bkt", "mp key") == b"".join(parts_data)
    assert s3.object_info("bkt", "mp key")["content_type"] == "text/x-test"
    assert s3.open_uploads("bkt") == []


@pytest.mark.parametrize("case", [
    ("parts out of order", lambda e: [(2, e[1]), (1, e[0])], "InvalidPartOrder"),
    ("wrong ETag", lambda e: [(1, e[0]), (2, '"%s"' % ("0" * 32))], "InvalidPart"),
    ("unknown part", lambda e: [(1, e[0]), (3, e[1])], "InvalidPart"),
    ("small first part", lambda e: [(1, e[0]), (2, e[1])], "EntityTooSmall"),
], ids=lambda c: c[0])
def test_multipart_completion_is_checked(s3, case):
    _, make_parts, code = case
    if code != "EntityTooSmall":
        s3.set_min_part_size(1)
    c = client(s3)
    uid = c.create_multipart_upload(Bucket="bkt", Key="k")["UploadId"]
    etags = [c.upload_part(Bucket="bkt", Key="k", UploadId=uid, PartNumber=n,
                           Body=b"x" * n)["ETag"] for n in (1, 2)]
    with pytest.raises(botocore.exceptions.ClientError) as e:
        c.complete_multipart_upload(
            Bucket="bkt", Key="k", UploadId=uid,
            MultipartUpload={"Parts": [{"PartNumber": n, "ETag": t} for n, t in make_parts(etags)]})
    assert error_code(e) == code
    assert s3.get_object("bkt", "k") is None
    c.abort_multipart_upload(Bucket="bkt", Key="k", UploadId=uid)
    assert s3.open_uploads() == []
    with pytest.raises(botocore.exceptions.ClientError) as e:
        c.upload_part(Bucket="bkt", Key="k", UploadId=uid, PartNumber=1, Body=b"x")
    assert error_code(e) == "NoSuchUpload"


def test_put_without_content_length_is_refused(s3):
    req = signed_request(s3, "PUT", "/bkt/k", body=b"", unsigned_payload=True)
    conn = http.client.HTTPConnection("127.0.0.1", s3.port, timeout=10)
    conn.putrequest("PUT", "/bkt/k", skip_host=True, skip_accept_encoding=True)
    conn.putheader("Host", "127.0.0.1:%d" % s3.port)
    for name, value in req.headers.items():
        conn.putheader(name, value)
    conn.putheader("Transfer-Encoding", "chunked")
    conn.endheaders(b"5\r\nhello\r\n0\r\n\r\n")
    resp = conn.getresponse()
    assert resp.status == 411 and error_doc(resp.read())["Code"] == "MissingContentLength"
    conn.close()


# ---------------------------------------------------------------- faults and log

@pytest.mark.parametrize("fault, expect", [
    ({"status": 503, "code": "SlowDown", "retry_after": 2}, (503, "SlowDown", "2")),
    ({"status": 500}, (500, "InternalError", None)),
    ({"code": "ExpiredToken"}, (400, "ExpiredToken", None)),
    ({"status": 403}, (403, "AccessDenied", None)),
    ({"status": 404}, (404, "NoSuchKey", None)),
    ({"status": 301, "headers": {"x-amz-bucket-region": "us-west-2"}},
     (301, "PermanentRedirect", None)),
])
def test_fault_replies(s3, fault, expect):
    s3.put_object("bkt", "k", b"data")
    s3.add_fault(op="GetObject", key="k", **fault)
    status, h, body = send(s3, signed_request(s3, "GET", "/bkt/k"))
    doc = error_doc(body)
    assert (status, doc["Code"], h.get("retry-after")) == expect
    assert doc["Message"] and doc["RequestId"] and doc["HostId"]
    for name, value in (fault.get("headers") or {}).items():
        assert h[name] == value
    assert send(s3, signed_request(s3, "GET", "/bkt/k"))[2] == b"data"  # fired once only


def test_fault_counting_by_occurrence_range_and_part(s3):
    s3.put_object("bkt", "k", b"0123456789")
    s3.put_object("bkt", "other", b"0123456789")
    s3.set_min_part_size(1)
    f_third = s3.add_fault(op="GetObject", key_regex="k", nth=3, status=500)
    f_range = s3.add_fault(op="GetObject", key="other", range_start=4, times=0, status=503)
    f_part = s3.add_fault(op="UploadPart", part_number=2, times=2, status=500)

    def get(key, start):
        req = signed_request(s3, "GET", "/bkt/" + key, headers={"Range": "bytes=%d-%d" % (start, start + 1)})
        return send(s3, req)[0]
    assert [get("k", 0), get("k", 2), get("k", 4), get("k", 6)] == [206, 206, 500, 206]
    assert [get("other", 0), get("other", 4), get("other", 4)] == [206, 503, 503]
    c = client(s3)
    uid = c.create_multipart_upload(Bucket="bkt", Key="m")["UploadId"]
    results = []
    for n in (1, 2, 2, 2):
        try:
            c.upload_part(Bucket="bkt", Key="m", UploadId=uid, PartNumber=n, Body=b"x")
            results.append("ok")
        except botocore.exceptions.ClientError as e:
            results.append(e.response["Error"]["Code"])
    assert results == ["ok", "InternalError", "InternalError", "ok"]
    fired = [r["fault"] for r in s3.requests() if r["fault"] is not None]
    assert fired == [f_third, f_range, f_range, f_part, f_part]


def test_listing_page_fault(s3):
    for k in "abcde":
        s3.put_object("bkt", k, b"")
    s3.set_page_size(2)
    s3.add_fault(op="ListObjectsV2", nth=2, code="InternalError")
    with pytest.raises(botocore.exceptions.ClientError) as e:
        list(client(s3).get_paginator("list_objects_v2").paginate(Bucket="bkt"))
    assert error_code(e) == "InternalError"
    assert [r["status"] for r in s3.requests(op="ListObjectsV2")] == [200, 500]


@pytest.mark.parametrize("how", ["truncate_after", "drop_after"])
def test_reply_cut_in_the_middle_of_the_body(s3, how):
    data = bytes(range(256)) * 4096  # 1 MiB
    s3.put_object("bkt", "big", data)
    s3.add_fault(op="GetObject", **{how: 1000})
    conn = http.client.HTTPConnection("127.0.0.1", s3.port, timeout=10)
    req = signed_request(s3, "GET", "/bkt/big")
    conn.putrequest("GET", "/bkt/big", skip_host=True, skip_accept_encoding=True)
    conn.putheader("Host", "127.0.0.1:%d" % s3.port)
    for name, value in req.headers.items():
        conn.putheader(name, value)
    conn.endheaders()
    resp = conn.getresponse()
    assert resp.status == 200 and int(resp.getheader("Content-Length")) == len(data)
    with pytest.raises((http.client.IncompleteRead, ConnectionError)) as e:
        resp.read()
    if how == "truncate_after":
        assert isinstance(e.value, http.client.IncompleteRead) and e.value.partial == data[:1000]
    conn.close()
    assert send(s3, signed_request(s3, "GET", "/bkt/big"))[2] == data
    assert [r["status"] for r in s3.requests(op="GetObject")] == [200, 200]


def test_disconnect_and_delay_faults(s3):
    s3.put_object("bkt", "k", b"data")
    s3.add_fault(op="GetObject", disconnect=True)
    s3.add_fault(op="HeadObject", delay=0.05)
    with pytest.raises((http.client.RemoteDisconnected, ConnectionError)):
        send(s3, signed_request(s3, "GET", "/bkt/k"))
    assert send(s3, signed_request(s3, "HEAD", "/bkt/k"))[0] == 200
    get = s3.requests(op="GetObject")[0]
    assert get["status"] is None and get["fault"] is not None


@pytest.mark.parametrize("shape, range_header, expect", [
    ({"whole": True}, "bytes=2-3", (200, None, b"0123456789")),
    ({"serve_range": [4, 20]}, "bytes=0-1", (206, "bytes 4-9/10", b"456789")),
    ({"serve_range": [2, 3]}, None, (206, "bytes 2-3/10", b"23")),
    ({"serve_range": [10, 20]}, "bytes=0-1", (416, "bytes */10", None)),
    ({"total": "*"}, "bytes=0-3", (206, "bytes 0-3/*", b"0123")),
    ({"total": "five", "serve_range": [0, 9]}, "bytes=0-1", (206, "bytes 0-9/five", b"0123456789")),
    ({"chunked": True}, "bytes=1-3", (206, "bytes 1-3/10", b"123")),
    ({"chunked": True, "whole": True}, "bytes=1-3", (200, None, b"0123456789")),
])
def test_get_reply_shapes(s3, shape, range_header, expect):
    s3.put_object("bkt", "digits", b"0123456789")
    s3.add_fault(op="GetObject", key="digits", **shape)
    headers = {"Range": range_header} if range_header else {}
    status, h, body = send(s3, signed_request(s3, "GET", "/bkt/digits", headers=headers))
    assert (status, h.get("content-range")) == expect[:2]
    if status == 416:
        assert error_doc(body)["Code"] == "InvalidRange"
        return
    assert body == expect[2]
    if shape.get("chunked"):
        assert h["transfer-encoding"] == "chunked" and "content-length" not in h
    else:
        assert int(h["content-length"]) == len(body)
    assert send(s3, signed_request(s3, "GET", "/bkt/digits", headers=headers))[0] == (
        206 if range_header else 200)  # fired once only


@pytest.mark.parametrize("cut", [None, 25])
def test_endless_chunked_body_runs_until_the_client_leaves(s3, cut):
    s3.put_object("bkt", "digits", b"0123456789")
    s3.add_fault(op="GetObject", key="digits", whole=True, chunked=True, endless=True,
                 **({"truncate_after": cut} if cut else {}))
    conn = http.client.HTTPConnection("127.0.0.1", s3.port, timeout=10)
    req = signed_request(s3, "GET", "/bkt/digits")
    conn.putrequest("GET", "/bkt/digits", skip_host=True, skip_accept_encoding=True)
    conn.putheader("Host", "127.0.0.1:%d" % s3.port)
    for name, value in req.headers.items():
        conn.putheader(name, value)
    conn.endheaders()
    resp = conn.getresponse()
    assert resp.status == 200 and resp.getheader("Transfer-Encoding") == "chunked"
    if cut:
        with pytest.raises(http.client.IncompleteRead) as e:
            resp.read()
        assert e.value.partial == b"0123456789" * 2 + b"01234"
    else:
        want = 3 * 1024 * 1024 + 7  # past several chunks
        assert resp.read(want) == (b"0123456789" * (want // 10 + 1))[:want]
    conn.close()
    # The stand-in lets go of the reply and serves the next request as usual.
    assert send(s3, signed_request(s3, "GET", "/bkt/digits"))[2] == b"0123456789"


def test_listing_sizes_fault(s3):
    s3.put_object("bkt", "a", b"12345")
    s3.put_object("bkt", "b", b"xy")
    s3.add_fault(op="ListObjectsV2", sizes={"a": 107374182400})
    c = client(s3)
    sizes = {o["Key"]: o["Size"] for o in c.list_objects_v2(Bucket="bkt")["Contents"]}
    assert sizes == {"a": 107374182400, "b": 2}
    assert c.get_object(Bucket="bkt", Key="a")["Body"].read() == b"12345"
    sizes = {o["Key"]: o["Size"] for o in c.list_objects_v2(Bucket="bkt")["Contents"]}
    assert sizes == {"a": 5, "b": 2}  # fired once only


@pytest.mark.parametrize("next_token", ["", "+/again"])
def test_listing_next_token_fault(s3, next_token):
    s3.put_object("bkt", "a", b"1")
    s3.add_fault(op="ListObjectsV2", next_token=next_token)
    status, _, body = send(s3, signed_request(s3, "GET", "/bkt", query="list-type=2"))
    assert status == 200
    root = ET.fromstring(body)
    ns = {"s3": "http://s3.amazonaws.com/doc/2006-03-01/"}
    assert root.findtext("s3:IsTruncated", namespaces=ns) == "true"
    assert root.findtext("s3:NextContinuationToken", namespaces=ns) == (next_token or None)
    assert [k.text for k in root.findall("s3:Contents/s3:Key", ns)] == ["a"]


def test_drop_headers_and_if_unmodified_since(s3):
    s3.put_object("bkt", "k", b"0123456789", last_modified=1700000000)
    s3.add_fault(op="GetObject", key="k", times=0, drop_headers=["ETag", "Last-Modified"])
    status, h, body = send(s3, signed_request(s3, "GET", "/bkt/k"))
    assert status == 200 and body == b"0123456789"
    assert "etag" not in h and "last-modified" not in h
    # If-Unmodified-Since: 412 once the object is dated later, as S3 does;
    # a store that ignores conditions serves it.
    since = {"If-Unmodified-Since": email.utils.formatdate(1700000000, usegmt=True)}
    assert send(s3, signed_request(s3, "GET", "/bkt/k", headers=since))[0] == 200
    before = {"If-Unmodified-Since": email.utils.formatdate(1699999999, usegmt=True)}
    status, _, body = send(s3, signed_request(s3, "GET", "/bkt/k", headers=before))
    assert status == 412 and error_doc(body)["Code"] == "PreconditionFailed"
    s3.set_honour_if_match(False)
    assert send(s3, signed_request(s3, "GET", "/bkt/k", headers=before))[0] == 200


def test_replace_dated(s3):
    s3.put_object("bkt", "k", b"old", last_modified=1700000000)
    s3.add_fault(op="GetObject", key="k", replace=b"new", replaced_at=1700000500)
    status, h, body = send(s3, signed_request(s3, "GET", "/bkt/k"))
    assert (status, body) == (200, b"new")
    assert h["last-modified"] == email.utils.formatdate(1700000500, usegmt=True)


@pytest.mark.parametrize("fault", [
    {"op": "GetObject", "status": 403, "chunked": True, "endless": True},
    {"op": "PutObject", "body": " ", "chunked": True, "endless": True},
], ids=["error-reply", "put-reply"])
def test_endless_body_of_any_reply(s3, fault):
    s3.put_object("bkt", "k", b"data")
    s3.add_fault(**fault)
    method = "GET" if fault["op"] == "GetObject" else "PUT"
    conn = http.client.HTTPConnection("127.0.0.1", s3.port, timeout=10)
    req = signed_request(s3, method, "/bkt/k", body=b"x" if method == "PUT" else b"")
    conn.putrequest(method, "/bkt/k", skip_host=True, skip_accept_encoding=True)
    conn.putheader("Host", "127.0.0.1:%d" % s3.port)
    for name, value in req.headers.items():
        conn.putheader(name, value)
    data = req.data if isinstance(req.data, bytes) else (req.data or b"")
    if method == "PUT":
        conn.putheader("Content-Length", str(len(data)))
    conn.endheaders(data or None)
    resp = conn.getresponse()
    assert resp.getheader("Transfer-Encoding") == "chunked"
    got = resp.read(3 << 20)  # past several chunks, and still coming
    conn.close()
    assert len(got) == 3 << 20
    if method == "GET":
        assert resp.status == 403 and got.startswith(b"<?xml") and got.count(b"<Error>") > 2
    else:
        assert resp.status == 200 and got == b" " * (3 << 20)


def test_fault_on_put_leaves_store_untouched_and_connection_usable(s3):
    s3.add_fault(method="PUT", times=2, code="SlowDown")
    conn = http.client.HTTPConnection("127.0.0.1", s3.port, timeout=10)
    statuses = [send(s3, signed_request(s3, "PUT", "/bkt/k", body=b"x" * 5000), conn=conn)[0]
                for _ in range(3)]
    conn.close()
    assert statuses == [503, 503, 200] and s3.get_object("bkt", "k") == b"x" * 5000
    assert [r["body_length"] for r in s3.requests(op="PutObject")] == [5000] * 3


def test_request_log_records_order_and_fields(s3):
    c = client(s3)
    c.head_bucket(Bucket="bkt")
    c.put_object(Bucket="bkt", Key="dir/ä b", Body=b"12345")
    c.get_object(Bucket="bkt", Key="dir/ä b", Range="bytes=1-2")
    with pytest.raises(botocore.exceptions.ClientError):
        client(s3, secret="bad").get_object(Bucket="bkt", Key="x")
    log = s3.requests()
    assert [r["op"] for r in log] == ["HeadBucket", "PutObject", "GetObject", "GetObject"]
    assert [r["seq"] for r in log] == [1, 2, 3, 4]
    assert [r["status"] for r in log] == [200, 200, 206, 403]
    put, get = log[1], log[2]
    assert (put["bucket"], put["key"], put["body_length"]) == ("bkt", "dir/ä b", 5)
    assert put["path"] == "/bkt/dir/%C3%A4%20b" and put["method"] == "PUT"
    assert "authorization" in put["headers"] and get["range"] == "bytes=1-2"
    assert s3.requests(op="HeadBucket", status=200) == [log[0]]
    s3.clear_requests()
    assert s3.requests() == []


def test_data_directory_survives_a_restart(tmp_path):
    with S3Server(access_key=AK, secret_key=SK, data_dir=str(tmp_path)) as s3:
        s3.create_bucket("keep")
        s3.put_object("keep", "k/é", b"kept", storage_class="GLACIER")
        s3.set_min_part_size(1)
        uid = client(s3, region="us-east-1").create_multipart_upload(Bucket="keep", Key="open")["UploadId"]
    with S3Server(access_key=AK, secret_key=SK, data_dir=str(tmp_path)) as s3:
        assert s3.get_object("keep", "k/é") == b"kept"
        assert s3.object_info("keep", "k/é")["storage_class"] == "GLACIER"
        assert [u["upload_id"] for u in s3.open_uploads("keep")] == [uid]
    assert tmp_path.exists()


# ---------------------------------------------------------------- process interface

def _start_process(*extra):
    proc = subprocess.Popen(
        ["/usr/bin/python3", SERVER_SCRIPT, "--access-key", AK, "--secret-key", SK,
         "--region", REGION] + list(extra),
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=clean_env())
    line = proc.stdout.readline().decode()
    assert line.startswith("PORT "), (line, proc.stderr.read())
    return proc, int(line.split()[1])


def _admin(port, method, path, body=None):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    data = body if isinstance(body, bytes) or body is None else json.dumps(body).encode()
    conn.request(method, path, body=data)
    resp = conn.getresponse()
    out = resp.status, resp.read()
    conn.close()
    return out


class _Endpoint:
    def __init__(self, port):
        self.port = port
        self.endpoint = "http://127.0.0.1:%d" % port


def test_process_interface_with_admin_paths():
    proc, port = _start_process("--bucket", "first", "--page-size", "1")
    try:
        s3 = _Endpoint(port)
        assert _admin(port, "POST", "/__admin/bucket/second")[0] == 200
        status, body = _admin(port, "PUT", "/__admin/object/second/a%20b/c?storage_class=GLACIER",
                              b"payload")
        assert status == 200 and json.loads(body)["etag"] == hashlib.md5(b"payload").hexdigest()
        assert _admin(port, "GET", "/__admin/object/second/a%20b/c") == (200, b"payload")
        assert _admin(port, "GET", "/__admin/object/second/none")[0] == 404
        keys = json.loads(_admin(port, "GET", "/__admin/keys/second")[1])
        assert [(k["key"], k["storage_class"]) for k in keys] == [("a b/c", "GLACIER")]

        c = client(s3)
        assert c.list_objects_v2(Bucket="first")["KeyCount"] == 0
        assert _admin(port, "POST", "/__admin/fault",
                      {"op": "HeadBucket", "status": 403,
                       "headers": {"x-amz-bucket-region": "EU"}})[0] == 200
        status, h, _ = send(s3, signed_request(s3, "HEAD", "/second"))
        assert (status, h["x-amz-bucket-region"]) == (403, "EU")
        assert _admin(port, "POST", "/__admin/config", {"bucket_region": None})[0] == 200
        status, h, _ = send(s3, signed_request(s3, "HEAD", "/second"))
        assert status == 200 and "x-amz-bucket-region" not in h

        log = json.loads(_admin(port, "GET", "/__admin/requests")[1])
        assert [(r["op"], r["status"], r["fault"] is not None) for r in log] == [
            ("ListObjectsV2", 200, False), ("HeadBucket", 403, True), ("HeadBucket", 200, False)]
        assert _admin(port, "POST", "/__admin/reset")[0] == 200
        assert json.loads(_admin(port, "GET", "/__admin/requests")[1]) == []
        assert _admin(port, "GET", "/__admin/uploads/second") == (200, b"[]")
        assert _admin(port, "POST", "/__admin/fault", {"bogus": 1})[0] == 400
    finally:
        proc.stdin.close()
        assert proc.wait(timeout=10) == 0
    assert proc.stdout.read() == b""


def test_process_stops_on_sigterm():
    proc, port = _start_process()
    proc.send_signal(signal.SIGTERM)
    assert proc.wait(timeout=10) == 0


# ---------------------------------------------------------------- awscli, when installed

needs_aws = pytest.mark.skipif(not os.path.exists(AWS), reason="awscli is not installed")


def _aws(s3, *args, home):
    env = clean_env(AWS_ACCESS_KEY_ID=AK, AWS_SECRET_ACCESS_KEY=SK, AWS_DEFAULT_REGION=REGION,
                    HOME=str(home), AWS_CONFIG_FILE="/nonexistent",
                    AWS_SHARED_CREDENTIALS_FILE="/nonexistent")
    return subprocess.run([AWS, "--endpoint-url", s3.endpoint] + list(args), env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)


@needs_aws
def test_awscli_copy_up_and_down(s3, tmp_path):
    src = tmp_path / "src.bin"
    src.write_bytes(os.urandom(9 * 1024 * 1024))  # multipart for the cli's 8 MiB threshold
    small = tmp_path / "small file.txt"
    small.write_text("hello")
    for path, key in [(src, "big.bin"), (small, "dir/small file.txt")]:
        r = _aws(s3, "s3", "cp", str(path), "s3://bkt/" + key, home=tmp_path)
        assert r.returncode == 0, r.stderr
    assert s3.get_object("bkt", "big.bin") == src.read_bytes()
    assert s3.requests(op="CompleteMultipartUpload") and s3.open_uploads("bkt") == []
    out = tmp_path / "back.bin"
    r = _aws(s3, "s3", "cp", "s3://bkt/big.bin", str(out), home=tmp_path)
    assert r.returncode == 0, r.stderr
    assert out.read_bytes() == src.read_bytes()


@needs_aws
def test_awscli_list_objects_v2(s3, tmp_path):
    for k in ["a b", "c+d", "é/f"]:
        s3.put_object("bkt", k, k)
    s3.set_page_size(1)
    r = _aws(s3, "s3api", "list-objects-v2", "--bucket", "bkt", home=tmp_path)
    assert r.returncode == 0, r.stderr
    assert [o["Key"] for o in json.loads(r.stdout)["Contents"]] == ["a b", "c+d", "é/f"]
    assert len(s3.requests(op="ListObjectsV2")) == 3


def test_clock_offset_moves_date_and_new_objects_together(s3):
    s3.set_clock_offset(600)
    status, h, _ = send(s3, signed_request(s3, "PUT", "/bkt/k", body=b"x"))
    server_date = email.utils.parsedate_to_datetime(h["date"]).timestamp()
    assert status == 200 and 590 < server_date - time.time() < 610
    assert abs(s3.object_info("bkt", "k")["last_modified"] - server_date) <= 1
