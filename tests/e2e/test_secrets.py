"""Secrets never reach the screen or the disk, even with debug output on.

Every secret of the run is a unique marker string: the storage secret key and
session token, the session id, and the credentials document that the
credentials endpoint hands out. The program runs uploads, downloads and
failing control-service calls with CORVANE_DEBUG=true (token dump, request
tracing, retry lines), and no marker may show up in stdout, stderr or any
file under the test's directories.
"""
import base64
import json
import os
import pathlib
import socket

import pytest

from conftest import clean_env, run
from control_server import ControlServer, Reply
from s3_server import S3Server

AK, REGION, BUCKET = "AKIDSECRETS", "eu-west-1", "bucket"
SECRET_KEY = "mkSECRETKEY9f4c2a7d"
SESSION_TOKEN = "mkSESSIONTOKEN3b8e61"
SESSION_ID = "mkSESSIONID5d0a94"
CREDS_DOC = base64.b64encode(json.dumps({
    "AccessKeyId": AK, "SecretAccessKey": SECRET_KEY, "SessionToken": SESSION_TOKEN,
    "Region": REGION}).encode()).decode()
MARKERS = [SECRET_KEY, SESSION_TOKEN, SESSION_ID, CREDS_DOC]


@pytest.fixture
def s3():
    with S3Server(access_key=AK, secret_key=SECRET_KEY, session_token=SESSION_TOKEN,
                  region=REGION) as srv:
        srv.create_bucket(BUCKET)
        yield srv


@pytest.fixture
def control():
    with ControlServer() as srv:
        yield srv


def closed_port_url():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return "http://127.0.0.1:%d" % s.getsockname()[1]


def token(control_url, embedded, **fields):
    doc = {"remote_base": "s3://bucket/root", "sid": SESSION_ID, "api_base_url": control_url}
    if embedded:
        doc["aws_creds"] = {"AccessKeyId": AK, "SecretAccessKey": SECRET_KEY,
                            "SessionToken": SESSION_TOKEN, "Region": REGION}
    else:
        doc["creds_url"] = "/creds"
    doc.update(fields)
    return json.dumps(doc)


def assert_no_marker(proc, *dirs):
    seen = {"stdout": proc.stdout, "stderr": proc.stderr}
    for d in dirs:
        for p in pathlib.Path(d).rglob("*"):
            if p.is_file():
                seen[str(p)] = p.read_bytes()
    for where, data in seen.items():
        for m in MARKERS:
            assert m.encode() not in data, "%s shows %s" % (where, m)


@pytest.fixture
def src(tmp_path):
    d = tmp_path / "src"
    (d / "sub").mkdir(parents=True)
    (d / "a.txt").write_bytes(b"a")
    (d / "sub" / "b.txt").write_bytes(b"b" * 1000)
    return d


def run_debug(s3, tok, args, cwd):
    env = clean_env(CORVANE_AUTHCODE=tok, CORVANE_DEBUG="true", S3_ENDPOINT_URL=s3.endpoint)
    return run(args, env=env, cwd=str(cwd))


@pytest.mark.parametrize("embedded", [False, True], ids=["creds-endpoint", "embedded-creds"])
def test_upload_then_download(s3, control, src, tmp_path, embedded):
    control.reply("/creds", {"encoding": "base64", "token": CREDS_DOC})
    control.replies("/sync", [{"sync_status": "Running", "sync_id": "job"},
                              {"sync_status": "Completed", "sync_id": "job"}])
    # A retried request puts the retry decision in the debug output.
    s3.add_fault(op="PutObject", key="root/src/a.txt", code="InternalError")
    up = run_debug(s3, token(control.url, embedded, type="Upload", product="lumetra",
                             upload_sync_url="/sync", debug=True),
                   ["upload", str(src)], tmp_path)
    assert up.returncode == 0, up
    assert b"==> url:" in up.stdout  # the tracing ran, so masking was exercised
    assert s3.list_keys(BUCKET) == ["root/src/a.txt", "root/src/sub/b.txt"]
    assert_no_marker(up, tmp_path)

    dest = tmp_path / "dest"
    dest.mkdir()
    down = run_debug(s3, token(control.url, embedded, type="Download", work_dir="src/"),
                     ["download", str(dest)], tmp_path)
    assert down.returncode == 0, down
    assert (dest / "sub" / "b.txt").read_bytes() == b"b" * 1000
    assert_no_marker(down, tmp_path)
    for req in control.requests():
        assert req.query["platform_authd_session_id"] == SESSION_ID  # the real value is sent


@pytest.mark.parametrize("case", ["creds-500", "creds-unreachable", "sync-500"])
def test_failing_control_service_call(s3, control, src, tmp_path, case):
    base = control.url
    if case == "creds-500":
        control.reply("/creds", b"internal failure", status=500)
    elif case == "creds-unreachable":
        base = closed_port_url()
    else:
        control.reply("/sync", b"sync broke", status=500)
    tok = token(base, embedded=(case == "sync-500"), type="Upload", product="lumetra",
                upload_sync_url="/sync", debug=True)
    r = run_debug(s3, tok, ["upload", str(src)], tmp_path)
    assert r.returncode == 1
    text = r.stdout.decode()
    want = {"creds-500": "] Error - issue fetching creds: error in response: POST ",
            "creds-unreachable": "] Error - issue fetching creds: failed to send request: Post ",
            "sync-500": "] Error - error in response: POST "}[case]
    assert want in text, text
    assert "platform_authd_session_id=" in text.split("] Error - ", 1)[1]
    assert_no_marker(r, tmp_path)


@pytest.mark.parametrize("doc", [
    '{"AccessKeyId": "%s", "SecretAccessKey": "%s' % (AK, SECRET_KEY),
    '{"SecretAccessKey": "%s" x, "SessionToken": "%s"}' % (SECRET_KEY, SESSION_TOKEN),
    '---\nSecretAccessKey: [%s\n' % SECRET_KEY,
    base64.b64encode(('{"SecretAccessKey": "%s"}' % SECRET_KEY).encode()).decode()[:-4] + "!!!!",
], ids=["json-cut-inside-secret", "json-bad-after-secret", "yaml-broken", "base64-broken"])
def test_malformed_credentials_document_is_not_quoted(s3, control, src, tmp_path, doc):
    # A parser's message may quote the text it stopped at; the secret it
    # stopped in must not reach the error line.
    control.reply("/creds", {"token": doc})
    r = run_debug(s3, token(control.url, embedded=False, type="Upload"), ["upload", str(src)],
                  tmp_path)
    assert r.returncode == 1
    assert "] Error - issue fetching creds: " in r.stdout.decode()
    assert_no_marker(r, tmp_path)


@pytest.mark.parametrize("typ,args", [("Upload", ["upload", "src"]), ("Download", ["download", "."])])
def test_store_refusing_the_signature(control, src, tmp_path, typ, args):
    # The store's SignatureDoesNotMatch document echoes the canonical request,
    # security-token header included; only its code and message may be shown.
    with S3Server(access_key=AK, secret_key="not-the-token's", session_token=SESSION_TOKEN,
                  region=REGION) as s3:
        s3.create_bucket(BUCKET)
        s3.put_object(BUCKET, "root/x.txt", b"x")
        r = run_debug(s3, token(control.url, embedded=True, type=typ), args, tmp_path)
    assert r.returncode == 1
    assert b"SignatureDoesNotMatch: " in r.stderr
    assert_no_marker(r, tmp_path)
