"""What the bench needs before it measures: the peers and stores from
Debian (and s3rver from npm), corvane-cli built from this checkout, and the
floor client built from bench/curlfloor.c."""
import os
import shutil
import subprocess

from .common import BENCH, CACHE, ROOT, say, sh

FLOOR_SRC = os.path.join(BENCH, "curlfloor.c")
FLOOR_SOURCES = (FLOOR_SRC, os.path.join(BENCH, "curlfloor_sigv4.h"))  # the first includes the second
FLOOR_BIN = os.path.join(CACHE, "curlfloor")


def curl_prefix():
    """The static libcurl the program ships with (what the test and demo
    commands build against), not the system's: built once into a cache."""
    return subprocess.run(["bash", os.path.join(ROOT, "scripts", "deps"), "--curl"], check=True,
                          stdout=subprocess.PIPE, text=True).stdout.strip().splitlines()[-1]


def install(build, sink=False):
    """The packages the runs need, s3rver, and (build) corvane-cli."""
    pkgs = ["rclone", "s3cmd", "awscli", "time", "curl"]
    pkgs += ["nginx", "libnginx-mod-http-js"] if sink else []
    # The machine may carry its own Node.js; Debian's is only the fallback.
    pkgs += [] if shutil.which("npm") else ["nodejs", "npm"]
    missing = [p for p in pkgs if subprocess.run(
        ["dpkg-query", "-W", "-f=${Status}", p], capture_output=True, text=True).stdout.find("ok installed") < 0]
    if missing:
        sh(["apt-get", "update", "-qq"])
        sh(["apt-get", "install", "-y", "-qq", "--no-install-recommends"] + missing,
           env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
        if "nginx" in missing:
            # The package starts the machine's own nginx on port 80; the
            # bench runs its own, configured at each start.
            subprocess.run(["service", "nginx", "stop"], capture_output=True)
    if not os.path.exists(os.path.join(CACHE, "node_modules", ".bin", "s3rver")):
        os.makedirs(CACHE, exist_ok=True)
        sh(["npm", "install", "--prefix", CACHE, "s3rver@3", "--no-audit", "--no-fund"])
    if not build:
        return
    if not os.path.exists(os.path.join(ROOT, "build", "corvane-cli")):
        sh(["cmake", "-S", ROOT, "-B", os.path.join(ROOT, "build"), "-G", "Ninja",
            "-DCORVANE_CURL_PREFIX=" + curl_prefix()])
    # Two jobs: the machine's two cores are shared with other builds.
    sh(["cmake", "--build", os.path.join(ROOT, "build"), "--target", "corvane-cli", "--parallel", "2"])


def build_floor():
    """bench/curlfloor.c against the same libcurl as corvane-cli, into the
    bench's cache; again when the source or the libcurl changed. Returns
    the executable."""
    prefix = curl_prefix()
    lib = os.path.join(prefix, "lib", "libcurl.a")
    stamp = FLOOR_BIN + ".prefix"
    newest = max(os.path.getmtime(p) for p in FLOOR_SOURCES)
    fresh = (os.path.exists(FLOOR_BIN) and os.path.getmtime(FLOOR_BIN) >= newest
             and os.path.exists(stamp) and open(stamp).read() == prefix)
    if not fresh:
        say("building the floor client (bench/curlfloor.c)")
        os.makedirs(CACHE, exist_ok=True)
        sh(["cc", "-O2", "-Wno-deprecated-declarations", "-o", FLOOR_BIN, FLOOR_SRC,
            "-I", os.path.join(prefix, "include"), lib, "-lssl", "-lcrypto", "-lz", "-lpthread"])
        with open(stamp, "w") as f:
            f.write(prefix)
    return FLOOR_BIN
