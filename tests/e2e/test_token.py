"""Access token loading, the control-service client, the prompt and the
post-upload sync, driven end to end through the remote module's test
driver (unit_remote with CORVANE_REMOTE_PROBE set), which runs the same
NewRemote / LumetraSyncUpload as the transfer commands with the program's
own error line and exit status.
"""
import base64
import json
import os
import pty
import select
import signal
import socket
import subprocess
import termios
import time

import pytest

from conftest import BIN, WINDOWS, clean_env, command, posix_only
from control_server import ControlServer, Reply

PROBE = os.environ.get("CORVANE_REMOTE_PROBE_BIN") or os.path.join(
    os.path.dirname(BIN), "unit_remote.exe" if WINDOWS else "unit_remote")

if not os.path.exists(PROBE):
    pytest.skip("remote test driver not built: " + PROBE, allow_module_level=True)

try:
    from cryptography.hazmat.primitives.ciphers.aead import AESGCM
except ImportError:  # pragma: no cover
    AESGCM = None

CREDS = {"AccessKeyId": "AKIAEXAMPLE", "SecretAccessKey": "sk-very-secret",
         "SessionToken": "st-very-secret", "Region": "eu-west-1"}
TOKEN = {"aws_creds": CREDS, "work_dir": "users/7", "type": "Upload"}


def seal(doc, first_key_byte=0x11):
    if AESGCM is None:
        pytest.skip("cryptography module not available")
    key = bytes([first_key_byte]) + bytes(range(1, 32))
    nonce = bytes(range(100, 112))
    data = doc if isinstance(doc, bytes) else json.dumps(doc).encode()
    return base64.b64encode(key + nonce + AESGCM(key).encrypt(nonce, data, None)).decode()


def probe(mode="load-env", args=(), timeout=30, stdin=subprocess.DEVNULL, **env):
    env.setdefault("TERM", "xterm")
    return subprocess.run(command(PROBE) + list(args), env=clean_env(CORVANE_REMOTE_PROBE=mode, **env),
                          stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=timeout)


def error_line(proc):
    lines = [l for l in proc.stdout.decode(errors="replace").splitlines() if "] Error - " in l]
    assert lines, proc.stdout
    return lines[-1].split("] Error - ", 1)[1]


def exported(proc):
    out = {}
    for line in proc.stdout.decode().splitlines():
        if "=" in line and not line.startswith("["):
            k, v = line.split("=", 1)
            out[k] = v
    return out


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


# -- tokens that load -----------------------------------------------------------

@pytest.fixture
def token_files(tmp_path):
    (tmp_path / "t.json").write_text(json.dumps(TOKEN))
    (tmp_path / "t.yml").write_text("---\naws_creds:\n  AccessKeyId: AKIAEXAMPLE\n"
                                    "  Region: eu-west-1\nwork_dir: users/7\n")
    (tmp_path / "t.yaml").write_text("aws_creds: {AccessKeyId: AKIAEXAMPLE, Region: eu-west-1}\n"
                                     "work_dir: users/7\n")
    (tmp_path / "token.txt").write_text(json.dumps(TOKEN))
    return tmp_path


@pytest.mark.parametrize("kind", [
    "json", "yaml", "base64", "sealed", "sealed-slash", "sealed-stray-space",
    "./t.json", "./t.yml", "./t.yaml", "./token.txt", "abs t.json",
])
def test_tokens_that_load(kind, token_files):
    text = {
        "json": json.dumps(TOKEN),
        "yaml": "---\naws_creds:\n  AccessKeyId: AKIAEXAMPLE\n  Region: eu-west-1\nwork_dir: users/7\n",
        "base64": base64.b64encode(json.dumps(TOKEN).encode()).decode(),
        "sealed": lambda: seal(TOKEN),
        "sealed-slash": lambda: seal(TOKEN, 0xFE),
        "sealed-stray-space": lambda: seal(TOKEN) + " ",
        "abs t.json": str(token_files / "t.json"),
    }.get(kind, kind)
    if callable(text):
        text = text()
    if kind == "sealed-slash":
        assert text.startswith("/")
    proc = subprocess.run(command(PROBE), env=clean_env(CORVANE_REMOTE_PROBE="load-env", CORVANE_AUTHCODE=text),
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          cwd=token_files, timeout=30)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    out = proc.stdout.decode().splitlines()
    assert out[0].endswith("] Loading Token...")
    env = exported(proc)
    assert env["AWS_ACCESS_KEY_ID"] == "AKIAEXAMPLE"
    assert env["AWS_REGION"] == "eu-west-1"
    assert env["work_dir"] == "users/7/"
    assert env["target_dir"] == "/"


# -- malformed tokens -----------------------------------------------------------

def malformed_cases():
    sealed = base64.b64decode(seal(TOKEN)) if AESGCM else b"x" * 80
    tampered = bytearray(sealed)
    tampered[-20] ^= 1
    return [
        ("short sealed", base64.b64encode(sealed[:59]).decode(),
         "invalid token: invalid encrypted data: too short"),
        ("tampered sealed", base64.b64encode(bytes(tampered)).decode(),
         "invalid token: decryption error: cipher: message authentication failed"),
        ("no auth", "{}", "no auth provided"),
        ("leading space", " " + json.dumps(TOKEN), "invalid token: illegal base64 data at input byte 0"),
        ("drive letter", "C:\\tokens\\t.json", "invalid token: illegal base64 data at input byte 1"),
        ("missing file", "./missing.json", "invalid token: open ./missing.json: no such file or directory"),
        ("short real path", "/no/such/token", "invalid token: open /no/such/token: no such file or directory"),
        ("wrong type", '{"sid": 42, "aws_creds": {}}',
         "invalid token: json: cannot unmarshal number into TokenInfo.sid of type string"),
        ("yaml digits sid", "---\nsid: 0042\naws_creds: {}\n",
         "invalid token: json: cannot unmarshal number into TokenInfo.sid of type string"),
        ("creds nowhere", '{"creds_url": "elsewhere"}',
         "issue fetching creds: json: parse error at line 1, column 1: syntax error while parsing "
         "value - unexpected end of input; expected '[', '{', or a literal"),
    ]


@pytest.mark.parametrize("name,text,want", malformed_cases(), ids=[c[0] for c in malformed_cases()])
def test_malformed_tokens(name, text, want):
    if "sealed" in name and AESGCM is None:
        pytest.skip("cryptography module not available")
    proc = probe(CORVANE_AUTHCODE=text)
    assert proc.returncode == 1, proc.stdout + proc.stderr
    assert error_line(proc) == want


def test_a_path_pasted_with_its_line_end_stays_on_one_line():
    # Both the CR and the LF are escaped: nothing of the error follows its
    # line. (Windows refuses such a name with a reason of its own.)
    proc = probe(CORVANE_AUTHCODE="./tok.json\r\n")
    assert proc.returncode == 1
    line = error_line(proc)
    assert line.startswith("invalid token: open ./tok.json\\x0d\\x0a: "), line
    assert WINDOWS or line.endswith(": no such file or directory"), line
    assert proc.stdout.decode().endswith(line + "\n")


@pytest.mark.parametrize("text", [
    "".join(chr(c) for c in range(1, 256) if c not in (0,)),        # binary-ish bytes
    "A" * 100000,                                                     # huge
    "{" + "[" * 60000,                                                # deeply nested JSON
    "---\n" + "[" * 60000,                                            # deeply nested YAML
    '{"sid": 1, "debug": "x", "scope": [], "aws_creds": 5, "work_dir": {}}',
    "/" + "A" * 100,
])
def test_hostile_tokens_fail_cleanly(text):
    secret = "sess-hostile-secret"
    proc = probe(CORVANE_AUTHCODE=text, CORVANE_SESSION_ID=secret, CORVANE_DEBUG="true")
    assert proc.returncode == 1, (proc.returncode, proc.stderr[-400:])
    assert secret.encode() not in proc.stdout + proc.stderr
    assert error_line(proc).split(":")[0] in ("invalid token", "no auth provided")


def test_empty_authcode_needs_a_terminal():
    for env in ({}, {"CORVANE_AUTHCODE": ""}):
        proc = probe(**env)
        assert proc.returncode == 1
        assert error_line(proc) == "issue capturing token: standard input is not a terminal"


# -- credentials from the control service --------------------------------------

def test_creds_posted_with_session_and_exported():
    with ControlServer() as srv:
        srv.reply("/v1/creds", body={"encoding": "json", "token": json.dumps(CREDS)})
        token = {"api_base_url": srv.url + "/v1/", "creds_url": "/creds", "sid": "sess-1"}
        proc = probe(CORVANE_AUTHCODE=json.dumps(token))
        assert proc.returncode == 0, proc.stdout
        env = exported(proc)
        assert [k for k in env if k.startswith("AWS_")] == [
            "AWS_REGION", "AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN"]
        assert env["AWS_SECRET_ACCESS_KEY"] == "sk-very-secret"
        [req] = srv.requests("/v1/creds")
        assert req.method == "POST"
        assert req.raw_query == "platform_authd_session_id=sess-1"
        assert req.body == b""
        assert "content-type" not in req.headers


@pytest.mark.parametrize("creds_token", [
    json.dumps(CREDS),
    "---\nAccessKeyId: AKIAEXAMPLE\nRegion: eu-west-1\n",
    base64.b64encode(json.dumps(CREDS).encode()).decode(),
])
def test_creds_token_forms(creds_token):
    with ControlServer() as srv:
        srv.reply("/creds", body={"encoding": "whatever", "token": creds_token})
        proc = probe(CORVANE_AUTHCODE=json.dumps({"creds_url": srv.url + "/creds"}))
        assert proc.returncode == 0, proc.stdout
        assert exported(proc)["AWS_ACCESS_KEY_ID"] == "AKIAEXAMPLE"


def test_creds_error_reply_masks_the_session():
    with ControlServer() as srv:
        srv.reply("/creds", body="denied", status=403)
        token = {"api_base_url": srv.url, "creds_url": "creds", "sid": "sess-secret-1"}
        proc = probe(CORVANE_AUTHCODE=json.dumps(token))
        assert proc.returncode == 1
        assert error_line(proc) == ("issue fetching creds: error in response: POST " + srv.url +
                                    "/creds?platform_authd_session_id=********: 403 - denied")
        assert b"sess-secret-1" not in proc.stdout + proc.stderr
        assert srv.requests("/creds")[0].query["platform_authd_session_id"] == "sess-secret-1"


def test_creds_empty_error_body_ends_with_status():
    with ControlServer() as srv:
        srv.reply("/creds", status=404)
        proc = probe(CORVANE_AUTHCODE=json.dumps({"creds_url": srv.url + "/creds"}))
        assert error_line(proc) == "issue fetching creds: error in response: POST %s/creds: 404" % srv.url


def test_creds_redirect_is_followed():
    with ControlServer() as srv:
        srv.replies("/old", [Reply.redirect(srv.url + "/new")])
        srv.reply("/new", body={"token": json.dumps(CREDS)})
        proc = probe(CORVANE_AUTHCODE=json.dumps({"creds_url": srv.url + "/old"}))
        assert proc.returncode == 0, proc.stdout
        assert [r.method for r in srv.requests("/new")] == ["POST"]


@pytest.mark.parametrize("body,want_prefix", [
    ("<html>oops</html>", "issue fetching creds: failed to decode response body: json: "),
    ('{"token": 5}', "issue fetching creds: failed to decode response body: json: cannot unmarshal"),
    ("", "issue fetching creds: json: parse error"),   # empty body: empty token
])
def test_creds_bad_replies(body, want_prefix):
    with ControlServer() as srv:
        srv.reply("/creds", body=body)
        proc = probe(CORVANE_AUTHCODE=json.dumps({"creds_url": srv.url + "/creds"}))
        assert proc.returncode == 1
        assert error_line(proc).startswith(want_prefix), error_line(proc)


def test_transport_failure_text():
    port = free_port()
    token = {"creds_url": "http://127.0.0.1:%d/creds" % port, "sid": "sess-9"}
    proc = probe(CORVANE_AUTHCODE=json.dumps(token))
    assert error_line(proc) == ('issue fetching creds: failed to send request: Post '
                                '"http://127.0.0.1:%d/creds?platform_authd_session_id=********": '
                                'connection refused' % port)


# -- debug output -----------------------------------------------------------------

def test_request_tracing_masks_secrets():
    with ControlServer() as srv:
        srv.reply("/creds", body={"encoding": "json", "token": json.dumps(CREDS)})
        token = {"creds_url": srv.url + "/creds", "sid": "sess-trace", "debug": True}
        proc = probe("load", CORVANE_AUTHCODE=json.dumps(token))
        assert proc.returncode == 0, proc.stdout
        out = proc.stdout.decode()
        assert ("==> url: %s/creds?platform_authd_session_id=********\n" % srv.url) in out
        assert "resp.statuscode: 200\n" in out
        assert "==> response:\n encoding: json\ntoken: '********'\n\n" in out
        assert "==> req:" not in out              # no body, no dump
        for secret in ("sess-trace", "sk-very-secret", "st-very-secret"):
            assert secret not in out
        # The token's own debug key does not ask for the end-of-loading dump.
        assert "\nwork_dir:" not in out


def test_debug_dump_on_failure_comes_before_the_error():
    proc = probe(CORVANE_AUTHCODE=json.dumps({"product": "lumetra", "sid": "tok-sid"}),
                 CORVANE_DEBUG="true", CORVANE_SESSION_ID="env-sid")
    assert proc.returncode == 1
    out = proc.stdout.decode()
    dump = "debug: true\nproduct: lumetra\nsid: '********'\ntarget_dir: /\nwork_dir: /\n\n"
    assert dump in out
    assert out.index(dump) < out.index("] Error - no auth provided")
    assert "tok-sid" not in out and "env-sid" not in out


def test_debug_dump_masks_credentials_on_success():
    proc = probe(CORVANE_AUTHCODE=json.dumps(TOKEN), CORVANE_DEBUG="true")
    assert proc.returncode == 0
    out = proc.stdout.decode().split("loaded\n")[0]
    assert ("aws_creds:\n  AccessKeyId: AKIAEXAMPLE\n  Region: eu-west-1\n"
            "  SecretAccessKey: '********'\n  SessionToken: '********'\n") in out


# -- sync -------------------------------------------------------------------------

def sync_token(srv, **extra):
    token = {"product": "lumetra", "api_base_url": srv.url, "upload_sync_url": "/sync",
             "sid": "sess-sync", "aws_creds": {}}
    token.update(extra)
    return json.dumps(token)


def test_sync_bodies_and_bar_follow_the_replies():
    with ControlServer() as srv:
        srv.replies("/sync", [
            # Held a moment so that the bar's redraw throttle lets 5 show.
            Reply({"sync_status": "Pending", "sync_id": "job-1"}, delay=0.2),
            {"sync_status": "Running"},
            {"sync_status": "Running"},
            {"sync_status": "Running", "sync_progress": 60},
            {"sync_status": "Running"},
            {"sync_status": "Completed"},
        ])
        proc = probe("sync", ["root/users/7/photos"], timeout=60,
                     CORVANE_AUTHCODE=sync_token(srv, target_dir="in<&>"))
        assert proc.returncode == 0, proc.stdout + proc.stderr
        reqs = srv.requests("/sync")
        assert len(reqs) == 6
        assert reqs[0].body == b'{"from":"root/users/7/photos","to":"in<&>/photos"}\n'
        for r in reqs[1:]:
            assert r.json() == {"from": "root/users/7/photos", "to": "in<&>/photos", "sync_id": "job-1"}
        assert all(r.headers["content-type"] == "application/json" for r in reqs)
        assert all(r.query["platform_authd_session_id"] == "sess-sync" for r in reqs)
        # The bar's percentages, in the order drawn.
        err = proc.stderr.decode()
        shown = []
        for chunk in err.split("\r"):
            chunk = chunk.strip()
            if chunk.endswith("%") or "% |" in chunk:
                pct = int(chunk.split("%")[0])
                if not shown or shown[-1] != pct:
                    shown.append(pct)
        assert shown == [0, 5, 30, 35, 60, 40, 100]
        out = proc.stdout.decode()
        assert out.index("] Syncing...") < out.index("] Done...")


def test_sync_error_reply_fails_after_done():
    with ControlServer() as srv:
        srv.reply("/sync", body="boom", status=500)
        proc = probe("sync", ["k"], CORVANE_AUTHCODE=sync_token(srv))
        assert proc.returncode == 1
        assert error_line(proc) == ("error in response: POST %s/sync?platform_authd_session_id=********:"
                                    " 500 - boom" % srv.url)
        out = proc.stdout.decode()
        assert out.index("] Done...") < out.index("] Error - ")


def test_sync_failed_job_succeeds():
    with ControlServer() as srv:
        srv.reply("/sync", body={"sync_status": "Failed"})
        proc = probe("sync", ["k"], CORVANE_AUTHCODE=sync_token(srv))
        assert proc.returncode == 0
        assert "] Done..." in proc.stdout.decode()


def test_interrupt_while_polling_returns_the_cancellation():
    with ControlServer() as srv:
        srv.reply("/sync", body={"sync_status": "Running"})
        p = subprocess.Popen(command(PROBE) + ["k"], env=clean_env(CORVANE_REMOTE_PROBE="sync",
                                                         CORVANE_AUTHCODE=sync_token(srv)),
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        deadline = time.time() + 20
        while not srv.requests("/sync") and time.time() < deadline:
            time.sleep(0.05)
        p.send_signal(signal.SIGINT)
        out, _ = p.communicate(timeout=20)
        assert p.returncode == 1
        assert out.decode().rstrip().endswith("] Error - context canceled")


# -- the prompt in a pseudo-terminal ------------------------------------------------

class PtyRun:
    """Runs the driver with stdin and stderr on a pseudo-terminal."""

    def __init__(self, **env):
        self.master, self.slave = pty.openpty()
        env.setdefault("TERM", "xterm")
        self.proc = subprocess.Popen(command(PROBE), env=clean_env(CORVANE_REMOTE_PROBE="load-env", **env),
                                     stdin=self.slave, stdout=subprocess.PIPE, stderr=self.slave)
        self.screen = b""

    def wait_for(self, text, timeout=10):
        deadline = time.time() + timeout
        while text not in self.screen:
            left = deadline - time.time()
            assert left > 0, self.screen
            ready, _, _ = select.select([self.master], [], [], left)
            if ready:
                self.screen += os.read(self.master, 4096)

    def type(self, data):
        os.write(self.master, data)

    def wait_for_no_echo(self, timeout=10):
        """Waits until the program has switched the terminal's echo off, so
        that what is typed next is never shown."""
        deadline = time.time() + timeout
        while termios.tcgetattr(self.slave)[3] & termios.ECHO:
            assert time.time() < deadline, "the terminal's echo stayed on"
            time.sleep(0.01)

    def finish(self):
        out, _ = self.proc.communicate(timeout=10)
        while select.select([self.master], [], [], 0)[0]:
            try:
                chunk = os.read(self.master, 4096)
            except OSError:
                break
            if not chunk:
                break
            self.screen += chunk
        mode = termios.tcgetattr(self.slave)
        os.close(self.master)
        os.close(self.slave)
        return out, mode


@posix_only("a pseudo-terminal")
def test_prompt_reads_a_masked_token():
    token = json.dumps(TOKEN)
    run = PtyRun()
    run.wait_for(b"Enter Token: ")
    run.type(token.encode())
    run.wait_for(b"*" * 40)
    run.type(b"\r")
    out, mode = run.finish()
    assert run.proc.returncode == 0, out
    assert b"loaded\n" in out
    assert exported(subprocess.CompletedProcess([], 0, out, b""))["AWS_ACCESS_KEY_ID"] == "AKIAEXAMPLE"
    assert b"AKIAEXAMPLE" not in run.screen
    assert run.screen.endswith(b"\r\x1b[2K\x1b[?25h")            # field erased
    assert mode[3] & termios.ECHO and mode[3] & termios.ICANON   # terminal given back


@posix_only("a pseudo-terminal")
def test_prompt_ctrl_c_aborts_and_restores_the_terminal():
    run = PtyRun()
    run.wait_for(b"Enter Token: ")
    run.type(b"abc\t")
    run.wait_for(b"***")
    run.type(b"\x03")
    out, mode = run.finish()
    assert run.proc.returncode == 1
    assert out.decode().rstrip().endswith("] Error - issue capturing token: user aborted")
    assert mode[3] & termios.ECHO and mode[3] & termios.ICANON


@posix_only("a pseudo-terminal")
def test_prompt_empty_value_is_an_empty_token():
    run = PtyRun(CORVANE_AUTHCODE="")
    run.wait_for(b"Enter Token: ")
    run.type(b"\r")
    out, _ = run.finish()
    assert run.proc.returncode == 1
    assert b"] Error - invalid token: json: parse error" in out
    assert b"unexpected end of input" in out


@posix_only("a pseudo-terminal")
def test_dumb_terminal_reads_a_plain_password_line():
    run = PtyRun(TERM="dumb")
    run.wait_for_no_echo()
    run.type(json.dumps(TOKEN).encode() + b"\n")
    out, mode = run.finish()
    assert run.proc.returncode == 0, out
    assert out.split(b"\n")[1].startswith(b"Password: ")
    assert b"AKIAEXAMPLE" not in run.screen  # not echoed
    assert mode[3] & termios.ECHO
