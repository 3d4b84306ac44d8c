"""Storage credentials as the program gets them from every source, through
the real binary against the S3 stand-in: a credential process that never
ends is ended by an interrupt, with whatever it started; credentials that
hold a line break (which would end a request header and begin another) are
refused before any request, without showing them."""
import json
import os
import random
import signal
import subprocess
import threading
import time

import pytest

from conftest import WINDOWS, clean_env, command, copy_errors
from control_server import ControlServer
from s3_server import S3Server

AK, SK, REGION, BUCKET = "AKIDCREDS", "creds-secret", "eu-west-1", "bucket"
# What an injected header would be: it must reach neither the store nor the
# terminal.
INJECTED = "X-Injected: 1"


@pytest.fixture
def s3():
    with S3Server(access_key=AK, secret_key=SK, region=REGION) as srv:
        srv.create_bucket(BUCKET)
        yield srv


@pytest.fixture
def control():
    with ControlServer() as srv:
        yield srv


def upload_token(creds):
    return json.dumps({"aws_creds": creds, "remote_base": "s3://bucket/root", "type": "Upload"})


def wait_until(done, limit=30):
    """Polls `done` until it holds; a bound that only catches a hang."""
    until = time.monotonic() + limit
    while not done():
        assert time.monotonic() < until, "timed out waiting"
        time.sleep(0.05)


def processes_with(marker):
    """The processes whose command line holds `marker` (Wine's Windows
    processes are host processes too). One that has ended has none."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                if marker.encode() in f.read():
                    found.append(int(pid))
        except OSError:
            pass
    return found


# ---- a credential process that never ends -----------------------------------

def test_interrupt_ends_a_credential_process_that_never_ends(s3, tmp_path):
    # The profile's command would hold the run for minutes, and starts a
    # second waiting process of its own: the interrupt ends both, and the run
    # ends cancelled (not with the command's failure).
    marker = str(random.randrange(100000, 999999))
    if WINDOWS:
        # ping waits a second between its echoes; -w (its reply time-out)
        # only marks the command line.
        wait = "ping -n 300 -w %s 127.0.0.1" % marker
        proc_command = "cmd /c \"%s >nul\" & %s >nul" % (wait, wait)
    else:
        wait = "sleep 300.%s" % marker
        proc_command = "%s & %s" % (wait, wait)
    config = tmp_path / "config"
    config.write_text("[profile proc]\ncredential_process = %s\n" % proc_command)
    f = tmp_path / "report.txt"
    f.write_bytes(b"report")
    env = clean_env(CORVANE_AUTHCODE=upload_token({"Profile": "proc", "Region": REGION}),
                    S3_ENDPOINT_URL=s3.endpoint, AWS_CONFIG_FILE=str(config),
                    AWS_SHARED_CREDENTIALS_FILE=str(tmp_path / "none"))
    proc = subprocess.Popen(command() + ["upload", str(f)], env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    out = {}
    readers = [threading.Thread(target=lambda k=k, s=s: out.__setitem__(k, s.read()), daemon=True)
               for k, s in (("stdout", proc.stdout), ("stderr", proc.stderr))]
    for t in readers:
        t.start()
    try:
        # The shell and its two waiting processes (under Wine, the inner
        # cmd.exe too).
        wait_until(lambda: proc.poll() is not None or len(processes_with(marker)) >= 3)
        assert proc.poll() is None, "the program ended before the interrupt"
        proc.send_signal(signal.SIGINT)
        # Generous: the command is ended within a fraction of a second.
        proc.wait(timeout=20)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    for t in readers:
        t.join(timeout=10)
    stdout, stderr = out["stdout"].decode(), out["stderr"].decode()
    assert proc.returncode == 1, (stdout, stderr)
    assert "RequestCanceled: request context canceled" in stdout, stdout
    assert "ProcessProvider" not in stdout + stderr
    assert copy_errors(out["stderr"]) == []
    wait_until(lambda: processes_with(marker) == [], limit=10)
    assert s3.list_keys(BUCKET) == []


# ---- line breaks in credentials -----------------------------------------------

def _doc(**over):
    doc = {"AccessKeyId": AK, "SecretAccessKey": SK}
    doc.update(over)
    return doc


BAD_TOKEN = SK + "\r\n" + INJECTED


def credential_sources():
    """(id, how to set it up, the error's text). Each setup gets tmp_path
    and the control server and gives (token, extra environment)."""
    def token_field(field, value):
        def setup(tmp_path, control):
            return upload_token(dict(_doc(**{field: value}), Region=REGION)), {}
        return setup

    def creds_file(tmp_path, control):
        (tmp_path / "creds.json").write_text(json.dumps(_doc(SessionToken=BAD_TOKEN)))
        return json.dumps({"creds_url": "./creds.json", "remote_base": "s3://bucket/root",
                           "type": "Upload"}), {}

    def creds_endpoint(tmp_path, control):
        control.reply("/creds", {"token": json.dumps(_doc(SessionToken=BAD_TOKEN))})
        return json.dumps({"creds_url": control.url + "/creds",
                           "remote_base": "s3://bucket/root", "type": "Upload"}), {}

    def container(tmp_path, control):
        control.reply("/container", dict(_doc(), Token=BAD_TOKEN))
        return upload_token({"Region": REGION}), {
            "AWS_CONTAINER_CREDENTIALS_FULL_URI": control.url + "/container"}

    def environment(tmp_path, control):
        return upload_token({"Region": REGION}), {
            "AWS_ACCESS_KEY_ID": AK, "AWS_SECRET_ACCESS_KEY": SK,
            "AWS_SESSION_TOKEN": "tok\n" + INJECTED}

    def profile(tmp_path, control):
        # A bare CR inside a line, as a file with old Mac line ends has it.
        (tmp_path / "credentials").write_bytes(
            ("[default]\naws_access_key_id = %s\naws_secret_access_key = %s\n"
             "aws_session_token = tok\r%s\n" % (AK, SK, INJECTED)).encode())
        return upload_token({"Region": REGION}), {
            "AWS_SHARED_CREDENTIALS_FILE": str(tmp_path / "credentials")}

    token_text = ("invalid token: TokenInfo.aws_creds.%s holds a control character (a line "
                  "break, say); credentials must be plain text")
    store_text = ("InvalidCredentials: %s of the credentials from %s holds a control character "
                  "(a line break, say); they are not used")
    return [
        ("token-session-token-crlf", token_field("SessionToken", BAD_TOKEN),
         token_text % "SessionToken"),
        ("token-session-token-lf", token_field("SessionToken", "tok\n" + INJECTED),
         token_text % "SessionToken"),
        ("token-access-key-crlf", token_field("AccessKeyId", AK + "\r\n" + INJECTED),
         token_text % "AccessKeyId"),
        ("creds-file", creds_file,
         "issue fetching creds: AwsCreds.SessionToken holds a control character (a line break, "
         "say); credentials must be plain text"),
        ("creds-endpoint", creds_endpoint,
         "issue fetching creds: AwsCreds.SessionToken holds a control character (a line break, "
         "say); credentials must be plain text"),
        ("container-endpoint-token", container,
         store_text % ("SessionToken", "CredentialsEndpointProvider")),
        ("environment", environment, store_text % ("SessionToken", "EnvConfigCredentials")),
        ("profile", profile,
         store_text % ("SessionToken", "SharedConfigCredentials: default")),
    ]


@pytest.mark.parametrize("setup,error", [c[1:] for c in credential_sources()],
                         ids=[c[0] for c in credential_sources()])
def test_line_breaks_in_credentials_are_refused_before_any_request(s3, control, tmp_path,
                                                                   setup, error):
    tok, extra = setup(tmp_path, control)
    f = tmp_path / "report.txt"
    f.write_bytes(b"report")
    files = {"AWS_SHARED_CREDENTIALS_FILE": str(tmp_path / "none"),
             "AWS_CONFIG_FILE": str(tmp_path / "none"), "AWS_EC2_METADATA_DISABLED": "true"}
    files.update(extra)
    env = clean_env(CORVANE_AUTHCODE=tok, S3_ENDPOINT_URL=s3.endpoint, **files)
    r = subprocess.run(command() + ["upload", str(f)], env=env, cwd=tmp_path,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    stdout, stderr = r.stdout.decode(), r.stderr.decode()
    assert r.returncode == 1, (stdout, stderr)
    assert error in stdout, stdout
    # Nothing reached the store, and the value shows nowhere.
    assert s3.requests() == []
    assert s3.list_keys(BUCKET) == []
    assert "Injected" not in stdout + stderr
    assert SK not in stdout + stderr
