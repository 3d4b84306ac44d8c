"""What every part of the bench shares: where things are, the store's
account, the table's order of workloads and directions, and small helpers
for processes."""
import os
import socket
import subprocess
import time

BENCH = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ROOT = os.path.dirname(BENCH)
CACHE = os.path.join(BENCH, ".cache")
AK = SK = "S3RVER"  # s3rver's built-in account; the sink and the floor client take it too
REGION = "us-east-1"
BUCKET = "bench"
PART = 50 * 1024 * 1024
S3CMD_PART = 15 * 1024 * 1024  # s3cmd's own part size (--multipart-chunk-size-mb)
MIB = 1 << 20
LABELS = ("A", "B", "C", "Ds", "D", "M")  # table order; Ds is the smaller D, M the million
DIRECTIONS = ("up", "down")
T0 = time.monotonic()


def say(msg):
    s = int(time.monotonic() - T0)
    print("[%d:%02d:%02d] %s" % (s // 3600, s // 60 % 60, s % 60, msg), flush=True)


def sh(cmd, **kw):
    return subprocess.run(cmd, check=True, **kw)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_ports(ports, proc, what, seconds=10):
    """Waits (`seconds` at most) until every port takes a connection; fails
    with the process's own words when it ended first."""
    for _ in range(int(seconds * 10)):
        try:
            for port in ports:
                socket.create_connection(("127.0.0.1", port), 0.2).close()
            return
        except OSError:
            if proc.poll() is not None:
                said = proc.stderr.read() if proc.stderr else ""
                raise SystemExit("%s did not start%s" % (what, ":\n" + said if said else ""))
            time.sleep(0.1)
    raise SystemExit("%s did not start" % what)


def proc_cpu(pid):
    """CPU seconds (user + system) of one process so far."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def children(pid):
    """The pids whose parent is pid."""
    out = []
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                with open("/proc/%s/stat" % name) as f:
                    if int(f.read().rsplit(")", 1)[1].split()[1]) == pid:
                        out.append(int(name))
            except (OSError, ValueError):
                pass
    return out
