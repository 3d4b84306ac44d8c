"""Local text files as Windows editors save them, through the real binary
against the S3 stand-in: the token file, the credentials file that
creds_url names and the AWS shared config and credentials files, each with
Notepad's UTF-8 byte order mark or in its "Unicode" (UTF-16 with its mark,
as PowerShell 5's ">" writes too), and CR LF line ends. Each reads as the
same file in UTF-8 would; an encoding that cannot be read is named on one
line with its file."""
import json

import pytest

from conftest import clean_env, copy_errors, run
from s3_server import S3Server

AK, SK, REGION, BUCKET = "AKIDTEXT", "text-secret", "eu-west-1", "bucket"

ENCODINGS = {
    "utf-8-bom": lambda text: b"\xef\xbb\xbf" + text.encode(),
    "utf-16le": lambda text: text.encode("utf-16"),  # the host's order: little-endian, marked
    "utf-16be": lambda text: b"\xfe\xff" + text.encode("utf-16-be"),
}
assert ENCODINGS["utf-16le"]("a") == b"\xff\xfea\x00"


@pytest.fixture
def s3():
    with S3Server(access_key=AK, secret_key=SK, region=REGION) as srv:
        srv.create_bucket(BUCKET)
        yield srv


def crlf(text):
    return text.replace("\n", "\r\n")


def upload(s3, tmp_path, tok, **env):
    f = tmp_path / "report.txt"
    f.write_bytes(b"report")
    files = {"AWS_SHARED_CREDENTIALS_FILE": str(tmp_path / "none"),
             "AWS_CONFIG_FILE": str(tmp_path / "none")}
    files.update(env)
    return run(["upload", str(f)], cwd=tmp_path, timeout=120,
               env=clean_env(CORVANE_AUTHCODE=tok, S3_ENDPOINT_URL=s3.endpoint, **files))


def place(**fields):
    return dict({"remote_base": "s3://bucket/root", "type": "Upload"}, **fields)


def layouts():
    """(id, files to write: name -> text, the token, extra environment)."""
    creds = {"AccessKeyId": AK, "SecretAccessKey": SK, "Region": REGION}
    return [
        ("token-json", {"tok.json": json.dumps(place(aws_creds=creds), indent=1)},
         "./tok.json", {}),
        ("token-yaml", {"tok.yml": "---\naws_creds:\n  AccessKeyId: %s\n  SecretAccessKey: %s\n"
                                   "  Region: %s\nremote_base: s3://bucket/root\ntype: Upload\n"
                                   % (AK, SK, REGION)},
         "./tok.yml", {}),
        ("creds-file-json", {"creds.json": json.dumps(creds, indent=1)},
         json.dumps(place(creds_url="./creds.json")), {}),
        ("creds-file-yaml", {"creds.yaml": "AccessKeyId: %s\nSecretAccessKey: %s\nRegion: %s\n"
                                           % (AK, SK, REGION)},
         json.dumps(place(creds_url="./creds.yaml")), {}),
        ("aws-credentials-and-config",
         {"credentials": "[work]\naws_access_key_id = %s\naws_secret_access_key = %s\n" % (AK, SK),
          "config": "[profile work]\nregion = %s\n" % REGION},
         json.dumps(place(aws_creds={"Profile": "work"})),
         {"AWS_SHARED_CREDENTIALS_FILE": "credentials", "AWS_CONFIG_FILE": "config"}),
        # The shared files are read, and must read, even when the token
        # carries its own keys.
        ("aws-config-beside-token-keys", {"config": "[default]\nregion = %s\n" % REGION},
         json.dumps(place(aws_creds=creds)), {"AWS_CONFIG_FILE": "config"}),
    ]


@pytest.mark.parametrize("encoding", sorted(ENCODINGS))
@pytest.mark.parametrize("files,tok,env", [l[1:] for l in layouts()], ids=[l[0] for l in layouts()])
def test_files_saved_by_windows_editors_read_as_utf_8(s3, tmp_path, encoding, files, tok, env):
    for name, text in files.items():
        (tmp_path / name).write_bytes(ENCODINGS[encoding](crlf(text)))
    env = {k: str(tmp_path / v) for k, v in env.items()}
    r = upload(s3, tmp_path, tok, **env)
    assert r.returncode == 0, (r.stdout.decode(errors="replace"), r.stderr.decode(errors="replace"))
    assert s3.get_object(BUCKET, "root/report.txt") == b"report"


UTF32 = b"\xff\xfe\x00\x00" + "{}".encode("utf-32-le")


@pytest.mark.parametrize("name,tok,env,want", [
    ("tok.json", "./tok.json", {},
     "invalid token: read ./tok.json: the file is UTF-32LE text, which is not read: save it as "
     "UTF-8"),
    ("creds.json", json.dumps(place(creds_url="./creds.json")), {},
     "issue fetching creds: read ./creds.json: the file is UTF-32LE text, which is not read: "
     "save it as UTF-8"),
    # Read when the copy opens the bucket: the object's copy error line, and
    # one item of the run's result.
    ("config", json.dumps(place(aws_creds={"AccessKeyId": AK, "SecretAccessKey": SK,
                                           "Region": REGION})),
     {"AWS_CONFIG_FILE": "config"},
     "SharedConfigLoadError: failed to load config file, {path}: the file is UTF-32LE text, "
     "which is not read: save it as UTF-8"),
], ids=["token-file", "creds-file", "aws-config"])
def test_an_encoding_that_cannot_be_read_is_named_on_one_line(s3, tmp_path, name, tok, env, want):
    (tmp_path / name).write_bytes(UTF32)
    env = {k: str(tmp_path / v) for k, v in env.items()}
    want = want.format(path=tmp_path / name)
    r = upload(s3, tmp_path, tok, **env)
    assert r.returncode == 1
    stdout = r.stdout.decode()
    if not env:
        # The error line is the whole error.
        assert stdout.endswith("] Error - " + want + "\n\n"), stdout
    else:
        assert [m for _, m in copy_errors(r.stderr)] == [want], r.stderr
        assert "\n\t* " + want + "\n" in stdout, stdout
    assert s3.list_keys(BUCKET) == []
