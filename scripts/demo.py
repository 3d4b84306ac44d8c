"""The quick-start demo: a full upload and download round trip against local
stand-in servers (an S3-compatible store and the control service), all on
127.0.0.1. Usage: demo.py PATH-TO-corvane-cli"""
import base64
import filecmp
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "fixtures"))

from control_server import ControlServer  # noqa: E402
from s3_server import S3Server  # noqa: E402

try:
    from cryptography.hazmat.primitives.ciphers.aead import AESGCM
except ImportError:  # the deps script installs python3-cryptography
    sys.exit("demo: python3-cryptography is required")

AK, SK, REGION, BUCKET = "AKIDDEMO", "demo-secret-key", "eu-west-1", "demo-bucket"


def seal(doc):
    """Seals a token document the way the control service issues them: a
    fresh AES-256 key and nonce in front of the GCM ciphertext. The first key
    byte is never 0x7B ("{", read as JSON) nor 0xFC-0xFF (Base64 text that
    begins with "/", which older readers take for a path)."""
    while True:
        key = os.urandom(32)
        if key[0] != 0x7B and key[0] < 0xFC:
            break
    nonce = os.urandom(12)
    sealed = key + nonce + AESGCM(key).encrypt(nonce, json.dumps(doc).encode(), None)
    return base64.b64encode(sealed).decode()


def make_sample(root):
    files = {
        "README.txt": b"corvane-cli demo\n",
        "photos/beach.jpg": b"\xff\xd8\xff\xe0" + os.urandom(200_000),
        "photos/2024/party.png": b"\x89PNG\r\n\x1a\n" + os.urandom(50_000),
        "docs/report.pdf": b"%PDF-1.4\n" + os.urandom(30_000),
        "docs/notes.md": b"# notes\n" * 100,
        "data/big.bin": os.urandom(12 * 1024 * 1024),
    }
    for name, data in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    return len(files), sum(len(d) for d in files.values())


def main():
    binary = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="corvane-demo-")
    try:
        run_demo(binary, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def run_demo(binary, work):
    src = os.path.join(work, "sample")
    count, size = make_sample(src)

    with S3Server(access_key=AK, secret_key=SK, region=REGION) as s3, ControlServer() as control:
        s3.create_bucket(BUCKET)
        control.replies("/api/sync", [
            {"sync_status": "Pending", "sync_id": "job-42"},
            {"sync_status": "Running", "sync_progress": 40},
            {"sync_status": "Running", "sync_progress": 80},
            {"sync_status": "Completed"},
        ])
        creds = {"AccessKeyId": AK, "SecretAccessKey": SK, "Region": REGION}
        common = {"remote_base": "s3://%s/root" % BUCKET, "work_dir": "users/7/",
                  "aws_creds": creds, "api_base_url": control.url, "sid": "demo-session"}
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": work,
               "TERM": os.environ.get("TERM", "dumb"), "S3_ENDPOINT_URL": s3.endpoint}

        print("demo: uploading %d files (%.1f MB) from %s" % (count, size / 1e6, src), flush=True)
        up = dict(common, type="Upload", product="lumetra", upload_sync_url="/api/sync")
        r = subprocess.run([binary, "upload", src], env=dict(env, CORVANE_AUTHCODE=seal(up)))
        if r.returncode != 0:
            sys.exit("demo: upload failed (exit %d)" % r.returncode)
        keys = s3.list_keys(BUCKET)
        print("demo: the store holds %d objects under root/users/7/sample/" % len(keys), flush=True)
        sync = control.requests("/api/sync")
        print("demo: the sync job ran %d polls for %s" % (len(sync), sync[0].json()["from"]),
              flush=True)

        dest = os.path.join(work, "downloaded")
        os.mkdir(dest)
        down = dict(common, type="Download", remote_path="sample/")
        print("demo: downloading the tree into %s" % dest, flush=True)
        r = subprocess.run([binary, "download", dest], env=dict(env, CORVANE_AUTHCODE=seal(down)))
        if r.returncode != 0:
            sys.exit("demo: download failed (exit %d)" % r.returncode)

    cmp = filecmp.dircmp(src, dest)
    def same(d):
        if d.left_only or d.right_only or d.diff_files or d.funny_files:
            return False
        _, mismatch, errors = filecmp.cmpfiles(d.left, d.right, d.common_files, shallow=False)
        return not mismatch and not errors and all(same(s) for s in d.subdirs.values())
    if not same(cmp):
        sys.exit("demo: the downloaded tree differs from the source")
    print("demo: success: %d files went up and came back byte-identical" % count)


if __name__ == "__main__":
    main()
