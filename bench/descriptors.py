#!/usr/bin/python3
"""How many descriptors corvane-cli holds at most when every transfer
in flight is a big object: N objects of M MiB (each three 50 MiB ranges or
parts, so every transfer takes pieces from the copy's budget of 256),
uploaded and downloaded through the S3 stand-in with the open-file limit at
1,024 (soft and hard). Run by hand, never in CI:

    bench/descriptors.py [--binary build/corvane-cli] [--objects 256] [--mib 120]
                         [--nofile 1024] [--work DIR]

The sources are sparse files of zeros, so only the store's copy and the
downloaded files take disk: after the upload the store's files are made
sparse again (their zeros dug out), so the peak is about N x M MiB once.
Prints, for each direction: the exit status, wall seconds, the most
descriptors open at once (sampled from /proc every 20 ms), the peak
resident memory, and whether every object arrived whole.
"""
import argparse
import hashlib
import json
import os
import pathlib
import resource
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "fixtures"))
from s3_server import S3Server  # noqa: E402

AK, SK, REGION, BUCKET = "AKIDFDS", "fds-secret", "us-east-1", "bucket"
PART = 50 << 20


def zeros_etag(size):
    """The ETag of a multipart upload of `size` zero bytes in 50 MiB parts."""
    digests = []
    for start in range(0, size, PART):
        digests.append(hashlib.md5(b"\0" * min(PART, size - start)).digest())
    return hashlib.md5(b"".join(digests)).hexdigest() + "-%d" % len(digests)


def run(binary, args, env, nofile):
    """Runs the program with the open-file limit at `nofile`; gives (exit
    status, wall seconds, most descriptors open at once, peak RSS in MiB)."""
    def limit():
        resource.setrlimit(resource.RLIMIT_NOFILE, (nofile, nofile))
    started = time.monotonic()
    rss_file = tempfile.NamedTemporaryFile(prefix="corvane-fds-rss-")
    proc = subprocess.Popen(["/usr/bin/time", "-o", rss_file.name, "-f", "%M", binary] + args,
                            env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=limit)
    peak = [0]
    done = threading.Event()

    def sample():
        child = None
        while not done.is_set():
            if child is None:
                try:
                    kids = pathlib.Path("/proc/%d/task/%d/children" % (proc.pid, proc.pid))
                    pids = kids.read_text().split()
                    child = int(pids[0]) if pids else None
                except OSError:
                    pass
            if child is not None:
                try:
                    peak[0] = max(peak[0], len(os.listdir("/proc/%d/fd" % child)))
                except OSError:
                    pass
            time.sleep(0.02)
    sampler = threading.Thread(target=sample, daemon=True)
    sampler.start()
    out, err = proc.communicate()
    done.set()
    sampler.join()
    wall = time.monotonic() - started
    rss_kib = int(pathlib.Path(rss_file.name).read_text().split()[-1])
    rss_file.close()
    if proc.returncode != 0:
        sys.stderr.write(out.decode(errors="replace")[-2000:] + err.decode(errors="replace")[-2000:])
    return proc.returncode, wall, peak[0], rss_kib / 1024


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", default=str(HERE.parent / "build" / "corvane-cli"))
    ap.add_argument("--objects", type=int, default=256)
    ap.add_argument("--mib", type=int, default=120)
    ap.add_argument("--nofile", type=int, default=1024)
    ap.add_argument("--work", default=None)
    a = ap.parse_args()
    work = pathlib.Path(tempfile.mkdtemp(prefix="corvane-fds-", dir=a.work))
    size = a.mib << 20
    try:
        src = work / "src"
        src.mkdir()
        for i in range(a.objects):
            with open(src / ("o%03d.bin" % i), "wb") as f:
                f.truncate(size)
        with S3Server(access_key=AK, secret_key=SK, region=REGION,
                      data_dir=str(work / "store")) as s3:
            s3.create_bucket(BUCKET)
            creds = {"AccessKeyId": AK, "SecretAccessKey": SK, "Region": REGION}
            env = {"PATH": "/usr/bin:/bin", "HOME": str(work), "S3_ENDPOINT_URL": s3.endpoint}
            up_env = dict(env, CORVANE_AUTHCODE=json.dumps(
                {"aws_creds": creds, "remote_base": "s3://bucket/root", "type": "Upload"}))
            rc, wall, fds, rss = run(a.binary, ["upload", str(src) + "/"], up_env, a.nofile)
            want = zeros_etag(size)
            infos = [s3.object_info(BUCKET, "root/o%03d.bin" % i) for i in range(a.objects)]
            whole = all(i and i["size"] == size and i["etag"] == want for i in infos)
            print("upload   %d x %d MiB, nofile %d: exit %d, %.1f s wall, %d descriptors at most, "
                  "%.1f MiB peak RSS, all objects whole: %s"
                  % (a.objects, a.mib, a.nofile, rc, wall, fds, rss, whole), flush=True)
            # The store's copies are zeros: dig them out, so that the
            # download's files are the only full copies on the disk.
            for path in (work / "store").rglob("*"):
                if path.is_file() and path.stat().st_size >= PART:
                    subprocess.run(["fallocate", "--dig-holes", str(path)], check=False)
            shutil.rmtree(src)
            dest = work / "dest"
            dest.mkdir()
            down_env = dict(env, CORVANE_AUTHCODE=json.dumps(
                {"aws_creds": creds, "remote_base": "s3://bucket/root", "type": "Download"}))
            rc, wall, fds, rss = run(a.binary, ["download", str(dest)], down_env, a.nofile)
            names = sorted(os.listdir(dest))
            zero = b"\0" * (1 << 20)
            whole = names == ["o%03d.bin" % i for i in range(a.objects)]
            for name in names if whole else []:
                with open(dest / name, "rb") as f:
                    got = 0
                    for block in iter(lambda: f.read(1 << 20), b""):
                        whole = whole and block == zero[:len(block)]
                        got += len(block)
                    whole = whole and got == size
                os.unlink(dest / name)  # keep the disk's peak at one copy
            print("download %d x %d MiB, nofile %d: exit %d, %.1f s wall, %d descriptors at most, "
                  "%.1f MiB peak RSS, all files whole: %s"
                  % (a.objects, a.mib, a.nofile, rc, wall, fds, rss, whole), flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
