"""Measures the copy engine's wall time, CPU time and peak memory for two
uploads and their downloads against the local S3 stand-in: a tree of many
small files and one large file. Run by hand, never in CI:

    /usr/bin/python3 bench/memory.py build/corvane-cli [--files 5000] [--big-mib 1024]

Each run goes through /usr/bin/time -v; the table goes to stdout."""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "fixtures"))
from s3_server import S3Server  # noqa: E402

AK, SK, REGION, BUCKET = "AKIDBENCH", "bench-secret", "us-east-1", "bench"


def timed(cmd, env):
    r = subprocess.run(["/usr/bin/time", "-v"] + cmd, env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, text=True)
    if r.returncode != 0:
        sys.exit("failed: %s\n%s" % (" ".join(cmd), r.stderr[-2000:]))
    def field(name):
        return re.search(re.escape(name) + r": (.*)", r.stderr).group(1).strip()
    wall = field("Elapsed (wall clock) time (h:mm:ss or m:ss)").split(":")
    secs = sum(float(x) * 60 ** i for i, x in enumerate(reversed(wall)))
    cpu = float(field("User time (seconds)")) + float(field("System time (seconds)"))
    return secs, cpu, int(field("Maximum resident set size (kbytes)")) / 1024


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary")
    ap.add_argument("--files", type=int, default=5000)
    ap.add_argument("--big-mib", type=int, default=1024)
    a = ap.parse_args()
    work = tempfile.mkdtemp(prefix="corvane-bench-", dir=os.environ.get("BENCH_DIR"))
    try:
        small = os.path.join(work, "small")
        for i in range(a.files):
            d = os.path.join(small, "d%02d" % (i % 50))
            os.makedirs(d, exist_ok=True)
            with open(os.path.join(d, "f%05d" % i), "wb") as f:
                f.write(os.urandom(4096))
        big = os.path.join(work, "big")
        os.makedirs(big)
        with open(os.path.join(big, "one.bin"), "wb") as f:
            for _ in range(a.big_mib):
                f.write(os.urandom(1 << 20))
        rows = []
        with S3Server(access_key=AK, secret_key=SK, region=REGION,
                      data_dir=os.path.join(work, "store")) as s3:
            s3.create_bucket(BUCKET)
            base = {"PATH": "/usr/bin:/bin", "HOME": work, "S3_ENDPOINT_URL": s3.endpoint}
            creds = {"AccessKeyId": AK, "SecretAccessKey": SK, "Region": REGION}
            for name, src in [("%d x 4 KiB" % a.files, small), ("1 x %d MiB" % a.big_mib, big)]:
                tok = {"remote_base": "s3://%s/%s" % (BUCKET, os.path.basename(src)),
                       "aws_creds": creds}
                up = dict(base, CORVANE_AUTHCODE=json.dumps(dict(tok, type="Upload")))
                rows.append(("upload " + name,) + timed([a.binary, "upload", src + "/"], up))
                dest = os.path.join(work, "dl-" + os.path.basename(src))
                os.makedirs(dest)
                down = dict(base, CORVANE_AUTHCODE=json.dumps(dict(tok, type="Download")))
                rows.append(("download " + name,) + timed([a.binary, "download", dest], down))
        print("| run | wall s | CPU s | peak RSS MiB |")
        print("|---|---|---|---|")
        for name, wall, cpu, rss in rows:
            print("| %s | %.2f | %.2f | %.1f |" % (name, wall, cpu, rss))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
