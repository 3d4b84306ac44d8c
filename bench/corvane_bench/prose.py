"""The prose of the results file: its header (what was run, on what, how it
was checked) and the reading that can be made without judgement."""
from .common import DIRECTIONS
from .figures import median_of
from .tools import PEERS


def header_lines(inv):
    a, facts, protocols, wls, skip = inv.args, inv.facts, inv.protocols, inv.wls, inv.skip
    done = inv.done
    labels = inv.labels
    warmup = "without a warm-up" if a.no_warmup else "after a warm-up"
    runs = "%d run%s %s" % (a.runs, "" if a.runs == 1 else "s", warmup)
    if done < a.runs:
        runs = "%d of %d runs %s (still running or interrupted)" % (done, a.runs, warmup)
    lines = ["# Benchmark results", "",
             "%s; %s, %d cores; %s." % (facts["date"], facts["platform"], facts["cores"], runs),
             "", "Workloads, each up and down: " + "; ".join(
                 "%s = %s" % (l, wls[l].describe()) for l in labels) + "."]
    if "https" in protocols:
        lines += ["", "HTTPS: a throw-away CA and an RSA 2048 server certificate for localhost and "
                  "127.0.0.1, made for this run; every tool is given the CA and was seen to refuse "
                  "the certificate without it."]
    if a.store == "sink":
        lines += ["", "Store: the sink (%s, on 127.0.0.1), which answers at once and keeps nothing: "
                  "GET and HEAD (ranges too) served with sendfile from the workload's own files, with "
                  "the ETags a store would give them (above one part nginx's own, also a multipart form, "
                  "which its If-Match check compares); listings from pages made once a prefix is "
                  "uploaded, 1,000 entries each; PUT, UploadPart, CreateMultipartUpload and "
                  "CompleteMultipartUpload answered with fixed S3 replies after the whole body has "
                  "arrived, the body thrown away, the ETag the client's Content-MD5 (for s3cmd, which "
                  "sends none but checks every ETag, the MD5 the bytes should have); signatures not "
                  "checked. No peer needs an option of its own against it." % facts.get("store", "nginx"),
                  "", "What arrived: uploads read from the sink's access log, every key exactly once, "
                  "each object's bytes (its PUT's, or its parts') all received, and the client's "
                  "Content-MD5 equal to the source file's MD5 where it sent one (corvane, rclone and "
                  "aws do, on every PUT and part; a part's is compared where the parts are 50 MiB, as "
                  "at this bench's settings); downloads compared byte for byte with the source files.",
                  "", "Connections: conns are the TCP connections nginx accepted during the run (its "
                  "own counter); TLS hs (resumed sessions in brackets) and in flight are read from its "
                  "access log, over the connections that carried a request, in flight counting each "
                  "connection from its accept to the end of its last request. Medians of the runs."]
    else:
        lines += ["", "Connections are counted inside the store (bench/conncount.js, loaded into s3rver): "
                  "conns are the TCP connections it accepted during the run, TLS hs the handshakes it "
                  "completed (resumed sessions in brackets), in flight the most TCP connections open at "
                  "once. Medians of the runs."]
    if getattr(a, "link", None) or getattr(a, "rtt", None):
        lines += ["", "Link: " + "; ".join(filter(None, [
            a.link and "%d Mbit/s each way (tc tbf on the store's port of the loopback, in a network "
                       "namespace of the bench's own)" % a.link,
            a.rtt and "%g ms of round trip added by bench/relay.py between the clients and the store "
                      "(a connection's first bytes 1.5 round trips after it opens; relay CPU s is the "
                      "relay's own)" % a.rtt])) + "."]
    lines += ["", "Peers: %s." % (
        "at their own defaults (only what reaching the store takes)" if getattr(a, "peer_defaults", False)
        else "at this bench's settings (rclone: 256 transfers, 50 MiB parts from 50 MiB on, 5 streams "
             "per file; aws: 256 requests at once, 50 MiB parts from 50 MiB on)")]
    floor = facts.get("digest_floor_gib")
    if floor is None and "digest_floor" in facts:
        floor = facts["digest_floor"] * 1024 / a.big_mib
    lines += ["", "CPU per GiB: the client's CPU seconds per GiB uploaded, and in brackets that against "
              "the digest floor%s, the CPU of MD5 and SHA-256 of a GiB on one core of this machine "
              "(openssl speed) that every upload here needs. Objects/s: objects moved per second of "
              "wall time, and in brackets per second of the client's CPU." % (
                  " (%.2f s)" % floor if floor else "")]
    if getattr(a, "pin", None):
        lines += ["", "Pinned: each client under taskset on CPUs %s; the store, the relay and the bench on "
                  "the others (%s)." % (a.pin, facts.get("others", "?"))]
    if getattr(a, "corvane", None):
        lines += ["", "Builds of corvane-cli, each a tool of its own: corvane (%s), %s." % (
            a.binary, ", ".join("%s (%s)" % tuple(c.split("=", 1)) for c in a.corvane))]
    if "floor" in inv.tools:
        lines += ["", "floor: the floor client (bench/curlfloor.c, built against corvane-cli's libcurl): one "
                  "thread on libcurl's multi interface driven by epoll, 256 objects in flight, per object "
                  "a SigV4-signed request and the work a safe client must do (down: an exclusive "
                  "temporary file written, its length checked, renamed; up: the file read, its MD5 and "
                  "SHA-256, the ETag checked); trees only."]
    if skip:
        lines += ["", "Left out: " + ", ".join("%s in %s" % s for s in sorted(skip)) + "."]
    lines += ["", "Versions: " + facts["versions"]]
    return lines


def reading_lines(inv, rows):
    """What can be said without judgement, and a place for the rest."""
    tools, protocols, labels, results = inv.tools, inv.protocols, inv.labels, inv.results
    out = ["", "## Reading these figures", ""]
    # A target in two tables (A up's CPU against the digest floor) counts once.
    judged = [r for r in dict.fromkeys(rows) if r.met != "n/a"]
    missed = ["%s %s %s (%.2f)" % (r.protocol, r.workload, r.measure.split(" (")[0], r.value)
              for r in judged if r.met == "no"]
    if judged:
        out.append("- Targets met: %d of %d%s." % (
            len(judged) - len(missed), len(judged), "; missed: " + "; ".join(missed) if missed else ""))
    slower = []
    n = 0
    for proto in protocols:
        for label in labels:
            for direction in DIRECTIONS:
                walls = {t: median_of(results, (proto, label, direction, t), "wall")
                         for t in tools if (t == "corvane" or t in PEERS) and (proto, label, direction, t) in results}
                if "corvane" not in walls or len(walls) < 2:
                    continue
                n += 1
                best = min(walls, key=walls.get)
                if best != "corvane":
                    slower.append("%s %s %s (%s %.2f s, corvane %.2f s)" % (
                        proto, label, direction, best, walls[best], walls["corvane"]))
    if n:
        out.append("- corvane-cli had the lowest wall time of the clients in %d of %d workloads%s." % (
            n - len(slower), n, "; not in " + "; ".join(slower) if slower else ""))
    # Beside the fastest peer's figure: where both sit near one core, the
    # store's single JavaScript thread sets the pace and no client can be
    # much faster than the other.
    def load(key):
        return median_of(results, key, "store_cpu") / median_of(results, key, "wall")

    busy = []
    for proto in protocols:
        for label in labels:
            for direction in DIRECTIONS:
                key = (proto, label, direction, "corvane")
                if key not in results:
                    continue
                peers = [t for t in PEERS if (proto, label, direction, t) in results]
                fastest = min(peers, key=lambda t: median_of(results, (proto, label, direction, t), "wall"),
                              default=None)
                busy.append("%s %s %s %.2f%s" % (
                    proto, label, direction, load(key),
                    " / %.2f (%s)" % (load((proto, label, direction, fastest)), fastest) if fastest else ""))
    if busy:
        out.append("- The store's CPU per second of wall time (1.00 is one core busy all the time), "
                   "medians, in corvane-cli's runs / the fastest peer's: " + ", ".join(busy) + ".")
    cost = []
    for label in labels:
        for direction in DIRECTIONS:
            h, s = (("http" if p == 0 else "https", label, direction, "corvane") for p in (0, 1))
            if h in results and s in results:
                cost.append("%s %s %.2f / %.2f" % (label, direction,
                                                    median_of(results, s, "wall") / median_of(results, h, "wall"),
                                                    median_of(results, s, "cpu") / median_of(results, h, "cpu")))
    if cost:
        out.append("- corvane-cli over HTTPS against HTTP, wall / CPU: " + ", ".join(cost) + ".")
    if inv.notes:
        out += ["", inv.notes.strip()]
    else:
        out += ["", "_To be written by whoever ran this (--notes, then --render): what limited each "
                "workload, why a target was missed, what changed since the previous round._"]
    return out


