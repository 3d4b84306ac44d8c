"""Measuring one tool's run: wall time, CPU (user + system), peak memory and
voluntary context switches from /usr/bin/time -v, the peak thread count
sampled from /proc, the store's (and relay's) CPU and the connections the
store saw; and the checks around the runs (every tool verifies the HTTPS
certificate; what the connection counter costs)."""
import concurrent.futures
import math
import os
import re
import resource
import shutil
import subprocess
import threading
import time
from dataclasses import dataclass

from .common import AK, BUCKET, DIRECTIONS, REGION, SK, say
from .tools import ceiling, commands

SAMPLE_S = 0.01  # how often the thread count is read


@dataclass
class Setting:
    """What every run against one store shares: the store, the tools'
    environment, the peers tuned or at their defaults, and the CPUs the
    clients are pinned to (None: anywhere)."""
    store: object
    env: dict
    tuned: bool = True
    pin: str = None

    @property
    def wrap(self):
        return ["taskset", "-c", self.pin] if self.pin else []


class ThreadPeak:
    """The most threads the tool had at once, sampled every SAMPLE_S from
    /proc while it runs. It is the child of /usr/bin/time (taskset, with
    --pin, execs it in the same process)."""

    def __init__(self, time_pid):
        self.time_pid, self.peak = time_pid, 0
        self.done = threading.Event()
        self.thread = threading.Thread(target=self._sample, daemon=True)
        self.thread.start()

    def _sample(self):
        pid = None
        while not self.done.is_set():
            try:
                if pid is None:
                    with open("/proc/%d/task/%d/children" % (self.time_pid, self.time_pid)) as f:
                        kids = f.read().split()
                    pid = int(kids[0]) if kids else None
                if pid is not None:
                    with open("/proc/%d/status" % pid) as f:
                        n = int(re.search(r"(?m)^Threads:\s*(\d+)", f.read()).group(1))
                    self.peak = max(self.peak, n)
            except (OSError, AttributeError):
                pass  # not started yet, or ended
            self.done.wait(SAMPLE_S)

    def stop(self):
        self.done.set()
        self.thread.join()
        return self.peak or float("nan")


def timed(cmd, env, wrap=()):
    """Runs cmd (under wrap: taskset) and gives its figures: wall s, CPU s,
    peak RSS MiB, voluntary and involuntary context switches, peak
    threads."""
    p = subprocess.Popen(["/usr/bin/time", "-v"] + list(wrap) + cmd, env=env, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True)
    threads = ThreadPeak(p.pid)
    _, err = p.communicate()
    threads = threads.stop()
    if p.returncode != 0:
        # What the tool said, without time's report and its exit-status line.
        said = err.split("\tCommand being timed:")[0]
        said = "\n".join(l for l in said.splitlines() if not l.startswith("Command exited with"))
        raise RuntimeError("%s exited with status %d%s" % (
            os.path.basename(cmd[0]), p.returncode, ":\n" + said.strip()[-1500:] if said.strip() else ""))

    def field(name):
        return re.search(re.escape(name) + r": (.*)", err).group(1).strip()
    parts = field("Elapsed (wall clock) time (h:mm:ss or m:ss)").split(":")
    wall = sum(float(x) * 60 ** i for i, x in enumerate(reversed(parts)))
    cpu = float(field("User time (seconds)")) + float(field("System time (seconds)"))
    return {"wall": wall, "cpu": cpu, "rss": int(field("Maximum resident set size (kbytes)")) / 1024,
            "vcsw": int(field("Voluntary context switches")),
            "ivcsw": int(field("Involuntary context switches")), "threads": threads}


def timed_ceiling(s, direction, wl, prefix, dest, work):
    """The ceiling: one curl for a tree (timed as any tool), or for big
    files the bench's own threads running a curl per request (their CPU
    and context switches summed; no one process to count threads of)."""
    t0, r0 = time.monotonic(), resource.getrusage(resource.RUSAGE_CHILDREN)
    cmd = ceiling(s.store, direction, wl, prefix, dest, work, s.wrap)
    if cmd:
        return timed(cmd, s.env, s.wrap)
    r1 = resource.getrusage(resource.RUSAGE_CHILDREN)
    return {"wall": time.monotonic() - t0,
            "cpu": (r1.ru_utime - r0.ru_utime) + (r1.ru_stime - r0.ru_stime), "rss": float("nan"),
            "vcsw": r1.ru_nvcsw - r0.ru_nvcsw, "ivcsw": r1.ru_nivcsw - r0.ru_nivcsw,
            "threads": float("nan")}


def measure(s, tool, direction, wl, prefix, dest, work):
    """One run of tool in direction; the store's side beside it."""
    # The steps before (making the data, other tools' transfers) leave data
    # dirty that the kernel writes back minutes later, in bursts of a
    # gigabyte or more; without this, whichever tool runs then pays for it.
    os.sync()
    store = s.store
    before = store.begin()
    s0 = store.cpu()
    r0 = store.relay.cpu() if store.relay else 0
    if tool.kind == "curl":
        out = timed_ceiling(s, direction, wl, prefix, dest, work)
    else:
        cmd, extra = commands(tool, direction, wl.src, prefix, dest, store, tuned=s.tuned)
        out = timed(cmd, dict(s.env, **extra), s.wrap)
    out["store_cpu"] = store.cpu() - s0
    if store.relay:
        out["relay_cpu"] = store.relay.cpu() - r0
    out.update(store.end(before))
    return out


def summary(store, m):
    text = "%.2f s wall, %.2f s CPU, %s MiB" % (
        m["wall"], m["cpu"], "-" if math.isnan(m["rss"]) else "%.0f" % m["rss"])
    if "conns" in m:
        text += ", %d connections" % m["conns"]
        if store.proto == "https":
            text += ", %d TLS handshakes" % m["handshakes"]
        text += ", %d in flight" % m["in_flight"]
    if not math.isnan(m.get("threads", float("nan"))):
        text += ", %d threads, %d voluntary switches" % (m["threads"], m["vcsw"])
    return text


def check_tls(store, env0, tools, wl):
    """Every tool must refuse the store's certificate without the CA and
    take it with the CA: one that did not verify would be measured doing
    less work than the others. Uploads one small file each way, all tools
    at once (a refusing s3cmd retries for most of a minute)."""
    def probe(tool):
        for verify in (False, True):
            prefix = "tls-check-%s-%s-T-1" % (tool.name, "ca" if verify else "no-ca")
            if tool.kind == "curl":
                cmd, extra = ["curl", "-sS", "-f", "--aws-sigv4", "aws:amz:%s:s3" % REGION,
                              "--user", "%s:%s" % (AK, SK), "-H", "x-amz-content-sha256: UNSIGNED-PAYLOAD",
                              "--upload-file", os.path.join(wl.src, "d00", "f00000"),
                              "%s/%s/%s/d00/f00000" % (store.endpoint, BUCKET, prefix)] + (
                                  ["--cacert", store.ca] if verify else []), {}
            else:
                cmd, extra = commands(tool, "up", wl.src, prefix, None, store, verify)
                if tool.kind == "rclone" and not verify:
                    cmd += ["--retries", "1", "--low-level-retries", "1"]  # fail now, not in minutes
            try:
                r = subprocess.run(cmd, env=dict(env0, **extra), capture_output=True, text=True, timeout=120)
                took, said = r.returncode == 0, (r.stderr + r.stdout).strip()
            except subprocess.TimeoutExpired:
                took, said = False, "no answer in 120 s"
            took = took and store.stored(prefix) == (1, 100)
            store.drop(prefix)
            if took != verify:
                return "%s %s the store's certificate %s its CA:\n%s" % (
                    tool.name, "took" if took else "refused", "without" if took else "with", said[-1500:])
        say("https: %s refuses the certificate without the CA and takes it with the CA" % tool.name)
        return None

    with concurrent.futures.ThreadPoolExecutor(len(tools)) as ex:
        wrong = [w for w in ex.map(probe, tools) if w]
    if wrong:
        raise SystemExit("\n".join(wrong))


def count_check(turns, settings, plain, labels, wls, work, corvane):
    """corvane-cli against the counting store and a plain one, in turns:
    what the counting costs. Turn 0 warms the plain store up, as the runs
    before did the counting one (with --no-warmup, not quite). Returns
    (protocol, label, direction, "with" or "without") -> [measurements]."""
    out = {}
    for turn in range(turns + 1):
        for label in labels:
            for proto, s in settings.items():
                pair = [(s, "with"), (plain[proto], "without")]
                if turn == 0:
                    pair = pair[1:]
                for setting, how in pair[::-1] if turn % 2 else pair:
                    prefix = "count-check-%s-%s-%d" % (how, label, turn)
                    dest = os.path.join(work, "dl", prefix)
                    os.makedirs(dest)
                    for direction in DIRECTIONS:
                        m = measure(setting, corvane, direction, wls[label], prefix, dest, work)
                        if turn > 0:
                            out.setdefault((proto, label, direction, how), []).append(m)
                        say("count check %d/%d %s %s %s, %s counting: %s" % (
                            turn, turns, proto, label, direction, how, summary(setting.store, m)))
                    shutil.rmtree(dest, ignore_errors=True)
                    setting.store.drop(prefix)
    return out


def version(cmd):
    try:
        return subprocess.run(cmd, capture_output=True, text=True).stdout.strip().splitlines()[0]
    except (OSError, IndexError):
        return "?"


def digest_floor(mib):
    """CPU seconds for MD5 and SHA-256 of `mib` MiB on one core (openssl speed)."""
    total = 0.0
    for alg in ("md5", "sha256"):
        out = subprocess.run(["openssl", "speed", "-evp", alg, "-bytes", "1048576", "-seconds", "2"],
                             capture_output=True, text=True).stdout
        kbps = float(re.search(r"(?m)^%s\s+([\d.]+)k" % alg, out).group(1))
        total += mib * 1048576 / (kbps * 1000)
    return total
