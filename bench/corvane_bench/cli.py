"""Benchmarks corvane-cli against the tools a user would otherwise pick, on
one local S3-compatible store, and writes a table of medians to
bench/results.md. Run by hand on an idle machine, never in CI:

    bench/run [--runs 5] [--workloads A,B,C,D,M] [--protocols http,https]
              [--tools corvane,rclone,aws,s3cmd,curl,floor] [--skip aws:D,s3cmd:D,...]
              [--corvane NAME=PATH ...] [--pin CPUS]
              [--store s3rver|sink] [--sink-workers 4] [--link MBIT] [--rtt MS]
              [--peer-defaults]
              [--big-mib 1024] [--files 5000] [--c-count 16] [--c-mib 128]
              [--files-large 100000] [--d-dirs 100] [--files-small 20000]
              [--m-files 1000000] [--m-dirs 1000]
              [--no-warmup] [--count-check N] [--binary PATH] [--out FILE] [--quick]
              [--notes FILE.md]
    bench/run --render bench/results.json [--notes FILE.md] [--out FILE]

Workloads, each uploaded and downloaded:
  A   one file of random bytes (--big-mib)
  B   a tree of --files files of 4 KiB in 50 directories
  C   --c-count files of --c-mib MiB of random bytes, in one directory
  D   a tree of --files-large files of 100 bytes in --d-dirs directories,
      and Ds, the same layout (files per directory) with --files-small files,
      so that the seconds per 10,000 files can be compared at both sizes
      (--files-small 0 leaves Ds out)
  M   a tree of --m-files files of 100 bytes in --m-dirs directories (not
      run unless asked for, but by --quick), read beside D: seconds per
      10,000 files and peak memory as the tree grows tenfold
Tools: corvane-cli (--binary; --corvane NAME=PATH adds another build as a
tool of its own, e.g. before=/tmp/before/build/corvane-cli), rclone copy,
AWS CLI s3 cp --recursive, s3cmd put/get --recursive, the store's ceiling
driven by curl with the same request sequence and parallelism, and floor,
the floor client (bench/curlfloor.c, built by the bench against the static
libcurl of scripts/deps --curl): one thread on libcurl's multi interface
doing the work a safe client does per object, trees only. Each run records
the client's wall time, user+sys CPU, peak RSS and voluntary context
switches (/usr/bin/time -v), its most threads at once (sampled from /proc
every 10 ms), the store's CPU (/proc), and the connections the store
accepted, the TLS handshakes it completed and the most connections open at
once, and checks what arrived: the uploaded objects (count and bytes) and
the downloaded files, byte for byte against the source. The table adds,
per row, the client's CPU seconds per GiB uploaded against the digest
floor (MD5 and SHA-256 of a GiB on one core, openssl speed, measured at the
start of the invocation) for A and C, and objects per second of wall time
and of CPU for the trees (B, Ds, D, M); a table per object gives every
tool's CPU µs (and against the floor client's), context switches and
threads.

--pin CPUS (taskset's list, e.g. 0,1) runs each client under taskset on
those CPUs and the bench itself, the store and the relay on the others.

Stores (--store):
  s3rver  (the default, as in every earlier round) s3rver from the npm
          registry, one JavaScript thread; connections counted inside it
          by conncount.js. It sets the pace of the fastest clients.
  sink    Debian's nginx with --sink-workers workers, configured at the
          start in the work directory, which answers at once and keeps
          nothing, to measure the clients' own ceiling. GET and HEAD
          (ranges too) are served with sendfile from the workload's own
          files with the ETags a store would give them (objects above one
          part: nginx's own, another multipart form, which nginx's If-Match
          check compares); ListObjectsV2 and
          ListObjects pages are made when a prefix has been uploaded, 1,000
          entries a page, the continuation token or marker mapped to the
          next page's file (before that a listing is empty); PUT,
          UploadPart, CreateMultipartUpload and CompleteMultipartUpload are
          answered by bench/sink.js with fixed S3 replies once the whole
          body has arrived, the body thrown away, the ETag the client's
          Content-MD5 (s3cmd sends none: for it, the MD5 the bytes should
          have); signatures are not checked. Uploads are checked from the
          access log (every key once, each object's bytes all received, the
          client's Content-MD5 against the source's MD5); connections from
          nginx's counter and the log.
--link MBIT caps the traffic to and from the store's port at MBIT Mbit/s
each way (tc tbf on the loopback; netem is not in every kernel): the
whole bench then runs in a network namespace of its own (unshare), so
nothing else on the machine is shaped. --rtt MS puts bench/relay.py
between the clients and the store, which delays each direction by MS/2
(and a connection's first bytes by one more round trip, for the TCP
handshake); its CPU is reported beside the store's. --peer-defaults runs
rclone and the AWS CLI at their own defaults instead of this bench's
settings (256 transfers, 50 MiB parts), for the second table.

Every workload runs over HTTP and over HTTPS (--protocols). For HTTPS each
invocation makes a throw-away CA and a certificate for localhost and
127.0.0.1, and every tool is given the CA; before the runs each tool must
refuse the certificate without it.

Every tool runs every workload once as a warm-up (unless --no-warmup) and
then --runs times, the tools of each workload in a rotating order, each
starting after a sync() so that no tool pays for the writeback of the step
before. The data of each workload is made once per
invocation and reused by every tool, run and protocol; each tool's objects
are removed from the store after its download. --skip tool:workload
(workloads A, B, C, D, Ds, M) leaves a slow peer out of a workload. The
results file is rewritten after every round, so an interrupted run keeps
the rounds it finished, and every measurement goes beside it as JSON
(results.json); --render writes the table of such a file again, with the
targets and reading of this script and the reader's --notes (kept in the
file), measuring nothing.
--count-check N then runs corvane-cli N times against s3rver with and
without the counter, to show what counting costs. --quick: tiny sizes of
every workload (M too, unless --workloads says otherwise), both protocols,
1 run without a warm-up and (with s3rver) a count check of 2.
"""
import argparse
import datetime
import os
import platform
import shutil
import subprocess
import sys
import tempfile
import time

from . import build, network, report
from .common import BENCH, DIRECTIONS, ROOT, say
from .measure import Setting, check_tls, count_check, digest_floor, measure, summary, version
from .s3rver import Store
from .sink import Sink
from .tools import KINDS, Tool, parse_skip, peer_env
from .workloads import check_down, check_up, tls_probe, workloads

DEFAULT_TOOLS = "corvane,rclone,aws,s3cmd,curl,floor"


def options(argv=None):
    ap = argparse.ArgumentParser(prog="bench/run", description=__doc__.split("\n\n")[0],
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    add = ap.add_argument
    add("--runs", type=int, default=5, help="measured runs after the warm-up (5)")
    add("--no-warmup", action="store_true", help="measure from the first run")
    add("--workloads", help="any of A,B,C,D,M (A,B,C,D; with --quick all five)")
    add("--big-mib", type=int, default=1024, help="A: size of the file (1024)")
    add("--files", type=int, default=5000, help="B: files of 4 KiB (5000)")
    add("--c-count", type=int, default=16, help="C: files (16)")
    add("--c-mib", type=int, default=128, help="C: size of each file (128)")
    add("--files-large", type=int, default=100000, help="D: files of 100 bytes (100000)")
    add("--d-dirs", type=int, default=100, help="D: directories (100)")
    add("--files-small", type=int, default=20000,
        help="Ds: files, same files per directory as D (20000; 0: no Ds)")
    add("--m-files", type=int, default=1000000, help="M: files of 100 bytes (1000000)")
    add("--m-dirs", type=int, default=1000, help="M: directories (1000)")
    add("--quick", action="store_true",
        help="tiny data and 1 run, to check every path of the set-up in minutes")
    add("--protocols", default="http,https", help="http, https or both (both)")
    add("--tools", default=DEFAULT_TOOLS, help="(%s, and the names of --corvane)" % DEFAULT_TOOLS)
    add("--corvane", action="append", default=[], metavar="NAME=PATH",
        help="another corvane-cli build to measure as the tool NAME (repeatable; before=PATH is "
             "the build no figure may be worse than over a shaped link)")
    add("--pin", metavar="CPUS",
        help="run each client under taskset on these CPUs (e.g. 0,1), the store and the bench on the others")
    add("--skip", default="", help="tool:workload pairs to leave out, e.g. aws:D,s3cmd:D")
    add("--count-check", type=int,
        help="after the runs, this many turns of corvane-cli against the store with and "
             "without the connection counter, to show what counting costs (0; 2 with --quick)")
    add("--store", choices=("s3rver", "sink"), default="s3rver",
        help="s3rver (the default, as earlier rounds) or sink: nginx answering at once, "
             "to measure the clients' own ceiling")
    add("--sink-workers", type=int, default=4, help="nginx workers of the sink store (4)")
    add("--link", type=int, metavar="MBIT",
        help="cap the store's traffic at MBIT Mbit/s each way (tc tbf, in a network "
             "namespace of the bench's own)")
    add("--rtt", type=float, metavar="MS",
        help="add MS milliseconds of round trip between the clients and the store (bench/relay.py)")
    add("--peer-defaults", action="store_true",
        help="run the peers at their own defaults, not this bench's settings")
    add("--binary", help="the corvane-cli to measure (default: build/corvane-cli, built first)")
    add("--out", default=os.path.join(BENCH, "results.md"),
        help="the table; the measurements go to the same name ending in .json")
    add("--render", metavar="JSON", help="measure nothing: write the table of a saved invocation again to --out")
    add("--notes", metavar="MD",
        help="with --render: the reader's own reading of the figures, kept in the JSON "
             "file and put at the end of the table")
    return ap.parse_args(argv)


def settle(a):
    """--quick's sizes and the defaults that depend on other options;
    fails on options that do not go together."""
    if a.count_check is None:
        a.count_check = 2 if a.quick and a.store == "s3rver" else 0
    if a.workloads is None:
        a.workloads = "A,B,C,D,M" if a.quick else "A,B,C,D"
    if a.quick:
        a.runs, a.big_mib, a.files, a.no_warmup = 1, 120, 300, True
        a.c_count, a.c_mib = 3, 60
        a.files_large, a.d_dirs, a.files_small = 1000, 10, 200
        a.m_files, a.m_dirs = 2000, 20
    protocols = a.protocols.split(",")
    if not protocols or set(protocols) - {"http", "https"}:
        raise SystemExit("--protocols takes http, https or both")
    if a.store == "sink" and a.count_check:
        raise SystemExit("--count-check measures s3rver's connection counter; the sink counts from its log")
    a.build = not a.binary  # build/corvane-cli, built first
    a.binary = os.path.abspath(a.binary or os.path.join(ROOT, "build", "corvane-cli"))


def choose_tools(a):
    """The tools of --tools, each --corvane build among them (after the
    other builds where --tools does not name it); sets a.tools to their
    names, as the results file keeps them."""
    names = a.tools.split(",")
    builds = {}
    for item in a.corvane:
        name, eq, path = item.partition("=")
        if not eq or not name or not path or name in KINDS or "," in name or ":" in name:
            raise SystemExit("--corvane takes NAME=PATH, NAME not one of %s: %r" % (", ".join(KINDS), item))
        if not os.access(path, os.X_OK):
            raise SystemExit("--corvane %s: %s is no executable" % (name, path))
        builds[name] = os.path.abspath(path)
        if name not in names:
            last = max((i for i, n in enumerate(names) if n == "corvane" or n in builds), default=-1)
            names.insert(last + 1, name)
    a.corvane = ["%s=%s" % kv for kv in builds.items()]
    unknown = [n for n in names if n not in KINDS and n not in builds]
    if unknown:
        raise SystemExit("unknown tools: %s" % ",".join(sorted(unknown)))
    a.tools = ",".join(names)
    binaries = {"corvane": a.binary, "floor": build.FLOOR_BIN}
    return [Tool(n, "corvane", builds[n]) if n in builds else Tool(n, n, binaries.get(n)) for n in names]


def cpu_list(text):
    """taskset's list (0,1 or 0-3,8) as a set of CPUs."""
    cpus = set()
    try:
        for part in text.split(","):
            lo, _, hi = part.partition("-")
            cpus.update(range(int(lo), int(hi or lo) + 1))
    except ValueError:
        raise SystemExit("--pin takes a list of CPUs as taskset does, e.g. 0,1 or 0-3: %r" % text)
    return cpus


def pin_bench(pin):
    """The bench (and so the store and the relay it starts) on the CPUs
    the clients are not pinned to. Returns the clients' CPUs and the others,
    as text."""
    cpus, allowed = cpu_list(pin), os.sched_getaffinity(0)
    others = allowed - cpus
    if not cpus <= allowed or not others:
        raise SystemExit("--pin %s: this process may run on CPUs %s; the clients need some of them "
                         "and the store the others" % (pin, ",".join(map(str, sorted(allowed)))))
    os.sched_setaffinity(0, others)
    return cpus, ",".join(map(str, sorted(others)))


def run_facts(a, tools):
    """What the results header says about the machine and the tools, read
    once per invocation and saved with the measurements, so that a table
    rendered again later (--render) does not describe another machine."""
    versions = [version(c) for c in ([a.binary, "version"], ["rclone", "version"], ["/usr/bin/aws", "--version"],
                                     ["s3cmd", "--version"], ["curl", "--version"])]
    versions[1:1] = ["%s: %s" % (t.name, version([t.binary, "version"]))
                     for t in tools if t.kind == "corvane" and t.name != "corvane"]
    if any(t.kind == "floor" for t in tools):
        versions.append("floor: bench/curlfloor.c")
    facts = {"date": str(datetime.date.today()), "platform": platform.platform(),
             "cores": os.cpu_count(), "versions": "; ".join(versions),
             # Measured before the runs, on the same machine: the least CPU
             # any client can spend on a GiB it uploads with both digests.
             "digest_floor_gib": digest_floor(1024)}
    if a.store == "sink":
        nginx = subprocess.run(["nginx", "-v"], capture_output=True, text=True).stderr.strip()
        facts["store"] = "%s, %d workers" % (nginx.split(": ")[-1], a.sink_workers)
    return facts


def open_stores(a, wls, protocols, work, started):
    """The store of each protocol (and with a count check a plain s3rver
    beside it), behind the link of --link and --rtt: their Settings, and
    the file of the HTTPS check. Each store goes into started as soon as
    it runs, to be stopped however the run ends."""
    probe = tls_probe(work) if "https" in protocols else None
    known = dict(wls)  # what the sink serves and knows the digests of
    if a.store == "sink":
        # The sink serves downloads from the workloads' own files and
        # knows their ETags from the start: all data first.
        for wl in wls.values():
            wl.prepare(work)
        if probe:
            known["T"] = probe
    stores, plain = {}, {}
    for proto in protocols:
        # The certificate is made afresh for every invocation and thrown
        # away with the work directory.
        tls = network.make_tls(os.path.join(work, "tls")) if proto == "https" else None
        if a.store == "sink":
            stores[proto] = Sink(os.path.join(work, "sink-" + proto), known, os.path.join(work, "data"),
                                 tls, a.sink_workers)
        else:
            stores[proto] = Store(os.path.join(work, "store-" + proto), tls)
        started.append(stores[proto])
        if a.count_check:
            plain[proto] = Store(os.path.join(work, "store-%s-plain" % proto), tls, count=False)
            started.append(plain[proto])
    every = list(stores.values()) + list(plain.values())
    if a.link:
        network.shape([s.port for s in every], a.link)
    if a.rtt:
        for store in every:
            store.relay = network.Relay(store.port, a.rtt)
    tuned = not a.peer_defaults
    settings = {p: Setting(s, peer_env(work, s, tuned), tuned, a.pin) for p, s in stores.items()}
    plain = {p: Setting(s, settings[p].env, tuned, a.pin) for p, s in plain.items()}
    return settings, plain, probe


def stop_stores(stores):
    for store in stores:
        store.stop()
        if store.relay:
            store.relay.stop()


def rotation(run, tools):
    """This run's order of the tools: rotated among those that run the
    workload, not all of them (with three of five left out of D, the same
    tool would otherwise go first in four runs of five)."""
    k = run % len(tools) if tools else 0
    return tools[k:] + tools[:k]


def up_and_down(inv, s, tool, wl, run, work):
    """One tool's upload of wl and the download of what it uploaded."""
    prefix = "%s-%s-%d" % (tool.name, wl.label, run)
    dest = os.path.join(work, "dl", prefix)
    os.makedirs(dest)
    for direction in DIRECTIONS:
        what = "run %d/%d %s %s %s %s" % (run, inv.args.runs, s.store.proto, wl.label, direction, tool.name)
        try:
            m = measure(s, tool, direction, wl, prefix, dest, work)
            if direction == "up":
                check_up(s.store, wl, prefix)
                s.store.publish(prefix, wl)
            else:
                check_down(wl, dest, pieces=tool.kind == "curl")
        except (RuntimeError, subprocess.CalledProcessError) as e:
            inv.failures.append((run, s.store.proto, wl.label, direction, tool.name, str(e).strip()))
            say("%s: FAILED\n%s" % (what, str(e).strip()))
            break  # nothing to download after a failed upload
        if run > 0:
            inv.results.setdefault((s.store.proto, wl.label, direction, tool.name), []).append(m)
        say("%s: %s" % (what, summary(s.store, m)))
    shutil.rmtree(dest, ignore_errors=True)
    s.store.drop(prefix)


def one_round(inv, settings, tools, run, work):
    """Every workload, both protocols in each (so that a change in the
    machine's load falls on both alike), every tool in this run's order."""
    for label in inv.labels:
        wl = inv.wls[label]
        wl.prepare(work)
        order = rotation(run, [t for t in tools if (t.name, label) not in inv.skip and t.runs(wl)])
        for proto in inv.protocols:
            for tool in order:
                up_and_down(inv, settings[proto], tool, wl, run, work)


def main(argv=None):
    a = options(argv)
    if a.render:
        report.write(report.load(a.render, a, a.notes), a.out, save=False)
        return
    settle(a)
    tools = choose_tools(a)
    inv = report.Invocation(a, a.tools.split(","), a.protocols.split(","), workloads(a),
                            parse_skip(a.skip, a.tools.split(",")))
    if not os.environ.get("BENCH_NETNS"):
        build.install(build=a.build, sink=a.store == "sink")
        if any(t.kind == "floor" for t in tools):
            build.build_floor()
    if a.link:
        network.enter_namespace()  # from here on, in the bench's own network namespace
    cpus, others = pin_bench(a.pin) if a.pin else (None, None)
    inv.facts = run_facts(a, tools)
    inv.facts["client_cores"] = len(cpus) if cpus else os.cpu_count()
    if others:
        inv.facts["others"] = others
    work = tempfile.mkdtemp(prefix="corvane-bench-", dir=os.environ.get("BENCH_DIR"))
    started = []
    try:
        settings, plain, probe = open_stores(a, inv.wls, inv.protocols, work, started)
        if "https" in settings:
            check_tls(settings["https"].store, settings["https"].env, tools, probe)
        for run in range(1 if a.no_warmup else 0, a.runs + 1):  # run 0 is the warm-up
            t_round = time.monotonic()
            one_round(inv, settings, tools, run, work)
            inv.done = run
            took = time.monotonic() - t_round
            say("round %d of %d took %.0f s; about %.0f s more to go" % (run, a.runs, took, took * (a.runs - run)))
            if run > 0:
                report.write(inv, a.out)
        corvane = next((t for t in tools if t.name == "corvane"), None)
        if a.count_check and corvane:
            inv.checked = count_check(a.count_check, settings, plain, inv.labels, inv.wls, work, corvane)
            report.write(inv, a.out)
    except KeyboardInterrupt:
        say("interrupted; the results file keeps the %d runs finished" % inv.done)
        sys.exit(130)
    finally:
        stop_stores(started)
        shutil.rmtree(work, ignore_errors=True)
