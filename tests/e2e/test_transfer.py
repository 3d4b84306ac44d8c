"""upload and download through the real binary, against the S3 stand-in and
the control-service stand-in: destinations, sync keys, download trees and
single objects, the argument checks and the post-upload sync."""
import json
import os
import pathlib
import re

import pytest

from conftest import clean_env, run
from control_server import ControlServer
from s3_server import S3Server

AK, SK, REGION, BUCKET = "AKIDTRANSFER", "transfer-secret", "eu-west-1", "bucket"


@pytest.fixture
def s3():
    with S3Server(access_key=AK, secret_key=SK, region=REGION) as srv:
        srv.create_bucket(BUCKET)
        yield srv


@pytest.fixture
def control():
    with ControlServer() as srv:
        yield srv


def token(**fields):
    doc = {"aws_creds": {"AccessKeyId": AK, "SecretAccessKey": SK, "Region": REGION}}
    doc.update(fields)
    return json.dumps(doc)


def cli(s3, tok, args, cwd=None, **env):
    return run(args, env=clean_env(CORVANE_AUTHCODE=tok, S3_ENDPOINT_URL=s3.endpoint, **env),
               cwd=cwd, timeout=120)


def error_line(proc):
    lines = [l for l in proc.stdout.decode().splitlines() if "] Error - " in l]
    assert lines, proc.stdout
    return lines[0].split("] Error - ", 1)[1]


def log_lines(proc):
    return [re.sub(r"^\[[^]]*\] \[[^]]*\] ", "", l) for l in proc.stdout.decode().splitlines()]


@pytest.fixture
def photos(tmp_path):
    root = tmp_path / "photos"
    (root / "2024").mkdir(parents=True)
    (root / "a.jpg").write_bytes(b"\xff\xd8\xff jpeg a")
    (root / "2024" / "b.jpg").write_bytes(b"\xff\xd8\xff jpeg b")
    return root


@pytest.mark.parametrize("remote_base,fields,arg2,keys,sync_key", [
    ("s3://bucket/root", {"work_dir": "users/7/"}, None,
     ["root/users/7/photos/2024/b.jpg", "root/users/7/photos/a.jpg"], "root/users/7/photos"),
    ("s3://bucket/root", {"work_dir": "users/7/"}, "inbox/2024",
     ["root/users/7/inbox/2024/photos/2024/b.jpg", "root/users/7/inbox/2024/photos/a.jpg"],
     "root/users/7/inbox/2024/photos"),
    ("s3://bucket", {"work_dir": "users/7/"}, None,
     ["users/7/photos/2024/b.jpg", "users/7/photos/a.jpg"], "users/7/photos"),
    ("s3://bucket/root", {"remote_path": "my docs"}, None,
     ["root/my%20docs/photos/2024/b.jpg", "root/my%20docs/photos/a.jpg"], "root/my docs/photos"),
    ("s3://bucket/root", {}, "reports\\2024\\",
     ["root/reports%5C2024%5C/photos/2024/b.jpg", "root/reports%5C2024%5C/photos/a.jpg"],
     "root/reports\\2024\\/photos"),
])
def test_upload_destination_and_sync_key(s3, control, photos, remote_base, fields, arg2, keys,
                                         sync_key):
    control.reply("/sync", {"sync_status": "Completed", "sync_id": "s1"})
    tok = token(remote_base=remote_base, type="Upload", product="lumetra",
                api_base_url=control.url, upload_sync_url="/sync", **fields)
    args = ["upload", str(photos)] + ([arg2] if arg2 else [])
    r = cli(s3, tok, args)
    assert r.returncode == 0, r
    assert s3.list_keys(BUCKET) == keys
    assert s3.object_info(BUCKET, keys[-1])["content_type"].startswith("image/jpeg")
    body = control.requests("/sync")[0].json()
    assert body["from"] == sync_key
    assert "Uploading %s" % photos in log_lines(r)


def test_upload_trailing_separator_puts_contents_under_prefix(s3, photos):
    tok = token(remote_base="s3://bucket/root", work_dir="users/7/", type="Upload")
    r = cli(s3, tok, ["upload", str(photos) + "/"])
    assert r.returncode == 0, r
    assert s3.list_keys(BUCKET) == ["root/users/7/2024/b.jpg", "root/users/7/a.jpg"]


def test_upload_single_file_and_debug_log_line(s3, tmp_path):
    f = tmp_path / "report.pdf"
    f.write_bytes(b"%PDF-1.4 content")
    tok = token(remote_base="s3://bucket/root", work_dir="users/7/", type="", debug=True)
    r = cli(s3, tok, ["upload", str(f)])
    assert r.returncode == 0, r
    assert s3.get_object(BUCKET, "root/users/7/report.pdf") == b"%PDF-1.4 content"
    assert "Uploading %s to s3://bucket/root/users/7/" % f in log_lines(r)


def test_empty_directory_uploads_nothing_and_still_syncs(s3, control, tmp_path):
    empty = tmp_path / "empty"
    empty.mkdir()
    control.reply("/sync", {"sync_status": "Completed"})
    tok = token(remote_base="s3://bucket/root", type="Upload", product="lumetra",
                api_base_url=control.url, upload_sync_url="/sync")
    r = cli(s3, tok, ["upload", str(empty)])
    assert r.returncode == 0, r
    assert s3.list_keys(BUCKET) == []
    assert control.requests("/sync")[0].json()["from"] == "root/empty"
    assert "(0/0)" in r.stderr.decode()


def test_sync_failure_after_copy_fails_the_command(s3, control, photos):
    control.reply("/sync", b"boom", status=500)
    tok = token(remote_base="s3://bucket/root", type="Upload", product="lumetra",
                api_base_url=control.url, upload_sync_url="/sync")
    r = cli(s3, tok, ["upload", str(photos)])
    assert r.returncode == 1
    assert error_line(r).startswith("error in response: POST ")
    assert len(s3.list_keys(BUCKET)) == 2  # the copy itself stays


def test_other_products_do_not_sync(s3, control, photos):
    tok = token(remote_base="s3://bucket/root", type="Upload", product="Lumetra",
                api_base_url=control.url, upload_sync_url="/sync")
    r = cli(s3, tok, ["upload", str(photos)])
    assert r.returncode == 0, r
    assert control.requests() == []


@pytest.mark.parametrize("typ,args,message", [
    ("upload", ["upload", "x"], "invalid token: this token cannot be used for upload."),
    ("Upload", ["upload"], "missing source path"),
    ("Upload", ["upload", ""], "missing source path"),
    ("Upload", ["upload", "/no/such/path"], "invalid source path"),
    ("Upload", ["upload", "/dev/null"], "invalid source path"),
    ("", ["download"], "invalid token: this token cannot be used for download."),
    ("Download", ["download", "/no/such/dir"], "invalid destination dir"),
])
def test_argument_checks(s3, typ, args, message):
    r = cli(s3, token(remote_base="s3://bucket/root", type=typ), args)
    assert r.returncode == 1
    assert error_line(r) == message


def test_unparsable_remote_base(s3, tmp_path):
    r = cli(s3, token(remote_base="s3://bucket/a%zz", type="Upload"), ["upload", str(tmp_path)])
    assert error_line(r) == "unsupported destination"
    # On download the place is parsed before the destination is probed.
    r = cli(s3, token(remote_base="s3://bucket/a%zz", type="Download"), ["download", "/nowhere"])
    assert error_line(r) == "unsupported destination"


def test_download_destination_must_be_a_directory(s3, tmp_path):
    f = tmp_path / "file"
    f.write_text("x")
    r = cli(s3, token(remote_base="s3://bucket/root", type="Download"), ["download", str(f)])
    assert error_line(r) == "invalid destination dir"


@pytest.fixture
def stocked(s3):
    for key, data in [("root/users/7/a.txt", b"A"), ("root/users/7/sub/b.txt", b"BB"),
                      ("root/users/7/sub/", b""), ("root/users/7/reports/q1.pdf", b"Q1"),
                      ("root/users/7/reports/q2.pdf", b"Q2"), ("root/users/7/archive/z.txt", b"Z")]:
        s3.put_object(BUCKET, key, data)
    return s3


def tree(root):
    return sorted(str(p.relative_to(root)) for p in pathlib.Path(root).rglob("*") if p.is_file())


@pytest.mark.parametrize("fields,arg2,files,log", [
    ({"work_dir": "users/7/"}, None,
     ["a.txt", "archive/z.txt", "reports/q1.pdf", "reports/q2.pdf", "sub/b.txt"],
     "Downloading s3://bucket/root/users/7/*"),
    ({"work_dir": "users/7/", "remote_path": "reports/"}, None, ["q1.pdf", "q2.pdf"],
     "Downloading s3://bucket/root/users/7/reports/*"),
    ({"work_dir": "users/7/", "remote_path": "reports/q1.pdf"}, None, ["q1.pdf"],
     "Downloading s3://bucket/root/users/7/reports/q1.pdf"),
    ({"work_dir": "users/7/", "remote_path": "reports/"}, "archive/", ["z.txt"],
     "Downloading s3://bucket/root/users/7/archive/*"),
])
def test_download_tree_or_single_object(stocked, tmp_path, fields, arg2, files, log):
    dest = tmp_path / "dl"
    dest.mkdir()
    tok = token(remote_base="s3://bucket/root", type="Download", **fields)
    r = cli(stocked, tok, ["download", str(dest)] + ([arg2] if arg2 else []))
    assert r.returncode == 0, r
    assert tree(dest) == files
    assert log in log_lines(r)


def test_download_defaults_to_current_directory(stocked, tmp_path):
    tok = token(remote_base="s3://bucket/root", type="Download", remote_path="users/7/reports/")
    r = cli(stocked, tok, ["download"], cwd=str(tmp_path))
    assert r.returncode == 0, r
    assert tree(tmp_path) == ["q1.pdf", "q2.pdf"]


def test_download_without_work_dir_takes_the_whole_place(stocked, tmp_path):
    # Loading gives an empty work_dir a final "/", so the place is a tree.
    r = cli(stocked, token(remote_base="s3://bucket/root/users/7/reports", type="Download"),
            ["download", str(tmp_path)])
    assert r.returncode == 0, r
    assert tree(tmp_path) == ["q1.pdf", "q2.pdf"]
    assert "Downloading s3://bucket/root/users/7/reports/*" in log_lines(r)


def test_download_of_missing_prefix_reports_no_object_found(stocked, tmp_path):
    r = cli(stocked, token(remote_base="s3://bucket/nothing", type="Download", work_dir="here/"),
            ["download", str(tmp_path)])
    assert r.returncode == 1
    assert error_line(r) == "1 error occurred:"
    assert ('ERROR "cp --show-progress=true s3://bucket/nothing/here/* %s": no object found'
            % tmp_path) in r.stderr.decode()


def test_round_trip_is_byte_identical(s3, tmp_path):
    src = tmp_path / "src"
    (src / "deep" / "er").mkdir(parents=True)
    blobs = {"deep/er/big.bin": os.urandom(3 * 1024 * 1024 + 17), "empty": b"",
             "sp ace & more.txt": b"spaces", "ünï.txt": "ünï".encode()}
    for name, data in blobs.items():
        (src / name).write_bytes(data)
    up = token(remote_base="s3://bucket/root", work_dir="users/7/", type="Upload")
    assert cli(s3, up, ["upload", str(src) + "/"]).returncode == 0
    dest = tmp_path / "dest"
    dest.mkdir()
    down = token(remote_base="s3://bucket/root", work_dir="users/7/", type="Download")
    r = cli(s3, down, ["download", str(dest)])
    assert r.returncode == 0, r
    for name, data in blobs.items():
        assert (dest / name).read_bytes() == data, name
    assert not [p for p in dest.rglob("*") if re.search(r"\d{3,}$", p.name)]  # no temporaries


# ---- credentials from a profile's credential_process --------------------------

def _process_reply(**fields):
    return json.dumps(dict({"Version": 1}, **fields))


@pytest.mark.parametrize("reply,command,message", [
    (_process_reply(AccessKeyId=AK, SecretAccessKey=SK), None, None),
    # A bad \u escape once ended the process with SIGABRT.
    ('{"Version": 1, "AccessKeyId": "\\uZZZZ", "SecretAccessKey": "%s"}' % SK, None,
     "ProcessProviderParseError: parse failed of process output: invalid JSON object"),
    ("not json at all", None,
     "ProcessProviderParseError: parse failed of process output: invalid JSON object"),
    (_process_reply(AccessKeyId=AK), None,
     "ProcessProviderParseError: parse failed of process output: "
     "credentials document lacks AccessKeyId or SecretAccessKey"),
    ("", "false",
     "ProcessProviderExecutionError: error in credential_process: "
     "the command exited with a failure"),
], ids=["valid", "malformed-unicode-escape", "not-json", "no-secret", "command-fails"])
def test_credential_process_reply(s3, tmp_path, reply, command, message):
    # The token names only a profile and a region; the profile's
    # credential_process supplies the keys.
    (tmp_path / "reply.json").write_text(reply)
    config = tmp_path / "config"
    config.write_text("[profile proc]\ncredential_process = %s\n"
                      % (command or "cat %s" % (tmp_path / "reply.json")))
    f = tmp_path / "report.txt"
    f.write_bytes(b"report")
    tok = json.dumps({"aws_creds": {"Profile": "proc", "Region": REGION},
                      "remote_base": "s3://bucket/root", "type": "Upload"})
    r = cli(s3, tok, ["upload", str(f)], AWS_CONFIG_FILE=str(config),
            AWS_SHARED_CREDENTIALS_FILE=str(tmp_path / "none"))
    if message is None:
        assert r.returncode == 0, r
        assert s3.get_object(BUCKET, "root/report.txt") == b"report"
        return
    assert r.returncode == 1, r
    assert message in r.stderr.decode(), r.stderr
    assert s3.list_keys(BUCKET) == []
