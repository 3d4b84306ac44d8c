"""upload and download through the real binary, against the S3 stand-in and
the control-service stand-in: destinations, sync keys, download trees and
single objects, the argument checks and the post-upload sync."""
import json
import os
import pathlib
import re

import pytest

from conftest import WINDOWS, clean_env, copy_errors, run
from control_server import ControlServer, Reply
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


def windows_path(path):
    """`path` as a Windows user types it: Wine shows the host's files under Z:."""
    return "Z:" + str(path).replace("/", "\\")


PHOTOS_KEYS = ["root/photos/2024/b.jpg", "root/photos/a.jpg"]
CONTENTS_KEYS = ["root/2024/b.jpg", "root/a.jpg"]


@pytest.mark.skipif(not WINDOWS, reason="Windows only: volume prefixes of Windows paths")
@pytest.mark.parametrize("prefix", ["\\\\?\\", "\\\\.\\"], ids=["question-mark", "dot"])
@pytest.mark.parametrize("trailing, keys", [("", PHOTOS_KEYS), ("\\", CONTENTS_KEYS)],
                         ids=["directory", "its-contents"])
def test_upload_of_a_path_with_a_volume_prefix(s3, control, photos, prefix, trailing, keys):
    # \\?\ (no parsing by the system: long paths) and \\.\ (the device
    # namespace) before a drive name the same files as the drive alone; the
    # "?" of the prefix is no wildcard.
    control.reply("/sync", {"sync_status": "Completed"})
    tok = token(remote_base="s3://bucket/root", type="Upload", product="lumetra",
                api_base_url=control.url, upload_sync_url="/sync")
    r = cli(s3, tok, ["upload", prefix + windows_path(photos) + trailing])
    assert r.returncode == 0, r
    assert copy_errors(r.stderr) == []
    assert s3.list_keys(BUCKET) == keys
    assert control.requests("/sync")[0].json()["from"] == "root/photos"


@pytest.fixture
def work_tree(tmp_path):
    """w/a.txt and w/sub/b.txt under the test's directory."""
    (tmp_path / "w" / "sub").mkdir(parents=True)
    (tmp_path / "w" / "a.txt").write_bytes(b"a")
    (tmp_path / "w" / "sub" / "b.txt").write_bytes(b"b")
    return tmp_path


@pytest.mark.parametrize("cwd, source, keys, sync_key", [
    # The working directory's parent: named as "." names the working
    # directory, its contents straight under the prefix.
    ("w/sub", "..", ["root/a.txt", "root/sub/b.txt"], "root"),
    ("w/sub", "../.", ["root/a.txt", "root/sub/b.txt"], "root"),
    # Named as for w.
    (".", "w/sub/..", ["root/w/a.txt", "root/w/sub/b.txt"], "root/w"),
    ("w", "sub/../../w", ["root/w/a.txt", "root/w/sub/b.txt"], "root/w"),
    # Named as for w/sub/: its contents.
    (".", "w/./sub/../sub/", ["root/b.txt"], "root/sub"),
])
def test_upload_source_with_dot_elements(s3, control, work_tree, cwd, source, keys, sync_key):
    control.reply("/sync", {"sync_status": "Completed"})
    tok = token(remote_base="s3://bucket/root", type="Upload", product="lumetra",
                api_base_url=control.url, upload_sync_url="/sync")
    if WINDOWS:
        source = source.replace("/", "\\")
    r = cli(s3, tok, ["upload", source], cwd=str(work_tree / cwd))
    assert r.returncode == 0, r
    assert s3.list_keys(BUCKET) == keys
    assert control.requests("/sync")[0].json()["from"] == sync_key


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


@pytest.mark.skipif(not WINDOWS, reason="Windows only: drive-relative paths")
@pytest.mark.parametrize("drive", ["Z:", "z:", "Z:."])
def test_download_into_the_current_directory_of_a_drive(stocked, tmp_path, drive):
    # "Z:" alone names the current directory of drive Z (the working
    # directory here), as "Z:." does; not the drive's root.
    tok = token(remote_base="s3://bucket/root", type="Download", work_dir="users/7/")
    r = cli(stocked, tok, ["download", drive], cwd=str(tmp_path))
    assert r.returncode == 0, r
    assert copy_errors(r.stderr) == []
    assert tree(tmp_path) == ["a.txt", "archive/z.txt", "reports/q1.pdf", "reports/q2.pdf",
                              "sub/b.txt"]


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


def all_paths(root):
    return sorted(str(p.relative_to(root)) for p in pathlib.Path(root).rglob("*"))


def test_names_that_are_the_destination_itself_are_refused(s3, tmp_path):
    # Under the listed prefix, "." and "x/.." name the destination itself;
    # "./" is a folder marker. The long name fits the file system, but a
    # temporary name of the usual form (name + up to 10 digits) would not.
    long_name = "L" * 250
    for key, data in [("root/users/7/.", b"dot"), ("root/users/7/x/..", b"dotdot"),
                      ("root/users/7/./", b""), ("root/users/7/" + long_name, b"long"),
                      ("root/users/7/ok.txt", b"ok")]:
        s3.put_object(BUCKET, key, data)
    parent = tmp_path / "parent"
    dest = parent / "dl"
    dest.mkdir(parents=True)
    tok = token(remote_base="s3://bucket/root", work_dir="users/7/", type="Download")
    r = cli(s3, tok, ["download", str(dest)])
    assert r.returncode == 1, r
    command = "cp --show-progress=true s3://bucket/root/users/7/* %s" % dest
    assert sorted(copy_errors(r.stderr)) == [
        (command, 'object name "." names the directory "%s" itself' % dest),
        (command, 'object name "x/.." names the directory "%s" itself' % dest),
    ]
    assert error_line(r) == "2 errors occurred:"
    # Nothing stray, neither in the destination nor beside it.
    assert all_paths(tmp_path) == ["parent", "parent/dl", "parent/dl/" + long_name,
                                   "parent/dl/ok.txt"]
    assert (dest / long_name).read_bytes() == b"long"


HOSTILE = "evil\x1b]0;pwned\x07\x1b[2J\u009b1m.txt"  # OSC title, clear screen, C1 CSI
HOSTILE_SHOWN = "evil\\x1b]0;pwned\\x07\\x1b[2J\\u009b1m.txt"  # as messages show it
HOSTILE_QUOTED = "evil\\x1b]0;pwned\\a\\x1b[2J\\u009b1m.txt"  # in a quoted command


def assert_no_raw_controls(proc):
    for stream in (proc.stdout, proc.stderr):
        for raw in (b"\x1b", b"\x07", b"\xc2\x9b"):
            assert raw not in stream, stream


@pytest.mark.skipif(WINDOWS, reason="names with control characters name no Windows file")
def test_control_characters_from_the_store_never_reach_the_terminal(s3, tmp_path):
    # A download of a listing holding hostile keys: one refused by the store
    # with a message that repeats the key, one on Glacier (its key goes into
    # the copy's own message).
    bad = "root/users/7/" + HOSTILE
    cold = "root/users/7/cold-" + HOSTILE
    for key, kwargs in [(bad, {}), (cold, {"storage_class": "GLACIER"}),
                        ("root/users/7/ok.txt", {})]:
        s3.put_object(BUCKET, key, b"data", **kwargs)
    s3.add_fault(op="GetObject", key=bad, status=403, message="no access to " + HOSTILE)
    dest = tmp_path / "dl"
    dest.mkdir()
    tok = token(remote_base="s3://bucket/root", work_dir="users/7/", type="Download")
    r = cli(s3, tok, ["download", str(dest)])
    assert r.returncode == 1, r
    assert_no_raw_controls(r)
    lines = dict((m, c) for c, m in copy_errors(r.stderr))
    denied = [m for m in lines if m.startswith("AccessDenied: ")]
    assert denied and denied[0].startswith("AccessDenied: no access to " + HOSTILE_SHOWN), lines
    assert "object 's3://bucket/root/users/7/cold-%s' is on Glacier storage" % HOSTILE_SHOWN in lines
    assert "* AccessDenied: no access to " + HOSTILE_SHOWN in r.stdout.decode()
    assert (dest / "ok.txt").read_bytes() == b"data"

    # An upload of a file with such a name, refused by the store.
    src = tmp_path / "src"
    src.mkdir()
    (src / HOSTILE).write_bytes(b"x")
    s3.add_fault(op="PutObject", status=403, message="refused: " + HOSTILE)
    up = token(remote_base="s3://bucket/root", work_dir="users/8/", type="Upload")
    r = cli(s3, up, ["upload", str(src)])
    assert r.returncode == 1, r
    assert_no_raw_controls(r)
    [(command, message)] = copy_errors(r.stderr)
    assert command == "cp %s/%s s3://bucket/root/users/8/src/%s" % (src, HOSTILE_QUOTED,
                                                                    HOSTILE_QUOTED)
    assert message.startswith("AccessDenied: refused: " + HOSTILE_SHOWN), message
    assert "* AccessDenied: refused: " + HOSTILE_SHOWN in r.stdout.decode()


@pytest.mark.parametrize("status, other_host, method, with_body", [
    (307, False, "POST", True),
    (308, False, "POST", True),
    (303, True, "GET", False),   # a GET carries no body, so another host is fine
    (302, False, "GET", False),
])
def test_sync_follows_redirects_by_the_method_rules(s3, control, photos, status, other_host,
                                                    method, with_body):
    base = "http://localhost:%d" % control.port if other_host else control.url
    control.replies("/sync", [Reply.redirect(base + "/moved", status)])
    control.reply("/moved", {"sync_status": "Completed"})
    tok = token(remote_base="s3://bucket/root", type="Upload", product="lumetra",
                api_base_url=control.url, upload_sync_url="/sync")
    r = cli(s3, tok, ["upload", str(photos)])
    assert r.returncode == 0, r
    [moved] = control.requests("/moved")
    assert moved.method == method
    assert (moved.json()["from"] == "root/photos") if with_body else moved.body == b""


def test_sync_body_is_not_sent_to_another_host(s3, control, photos):
    control.replies("/sync", [Reply.redirect("http://localhost:%d/moved" % control.port, 307)])
    control.reply("/moved", {"sync_status": "Completed"})
    tok = token(remote_base="s3://bucket/root", type="Upload", product="lumetra",
                api_base_url=control.url, upload_sync_url="/sync")
    r = cli(s3, tok, ["upload", str(photos)])
    assert r.returncode == 1
    assert error_line(r) == (
        'failed to send request: Post "%s/sync": 307 redirect to another host '
        '(http://localhost) not followed: it would send the request body there' % control.url)
    assert control.requests("/moved") == []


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
    reply_file = tmp_path / "reply.json"
    # The command runs in the host's shell: cmd.exe on Windows, where Wine
    # shows the host's files under drive Z:.
    show = ("type Z:%s" % str(reply_file).replace("/", "\\") if WINDOWS
            else "cat %s" % reply_file)
    config.write_text("[profile proc]\ncredential_process = %s\n" % (command or show))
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


@pytest.mark.skipif(not WINDOWS, reason="cmd.exe's lookup of a bare command name; sh never "
                                        "looks in the current directory unless PATH says so")
def test_credential_process_runs_without_the_current_directory_in_its_search(s3, tmp_path):
    # A download may leave tool.bat in the directory the user works in, and
    # cmd.exe looks a bare command name up there before PATH, unless
    # NoDefaultCurrentDirectoryInExePath is set: the command runs with it
    # set (it fails here otherwise). Windows' cmd.exe then searches PATH
    # alone; Wine's cmd.exe does not honour the variable, so the lookup
    # itself is Windows' to show. A path that names the file still runs it.
    work = tmp_path / "work"
    work.mkdir()
    reply = work / "reply.json"
    reply.write_text(_process_reply(AccessKeyId=AK, SecretAccessKey=SK))
    def z(p):
        return "Z:" + str(p).replace("/", "\\")
    (work / "corvanetool.bat").write_text(
        "@if not defined NoDefaultCurrentDirectoryInExePath exit 1\r\n@type %s\r\n" % z(reply))
    config = tmp_path / "config"
    config.write_text("[profile proc]\ncredential_process = .\\corvanetool\n")
    f = work / "report.txt"
    f.write_bytes(b"report")
    tok = json.dumps({"aws_creds": {"Profile": "proc", "Region": REGION},
                      "remote_base": "s3://bucket/root", "type": "Upload"})
    r = cli(s3, tok, ["upload", str(f)], cwd=work, AWS_CONFIG_FILE=str(config),
            AWS_SHARED_CREDENTIALS_FILE=str(tmp_path / "none"))
    assert r.returncode == 0, r
    assert s3.get_object(BUCKET, "root/report.txt") == b"report"
