"""The results file: the Markdown table of one invocation's medians, ratios,
targets and reading, and every measurement beside it as JSON, from which
--render writes the table again."""
import json
import math
import os
import statistics
from dataclasses import dataclass, field

from .common import DIRECTIONS, LABELS
from .figures import best_peer, median_of, per_object, ratio, seconds_per_10k
from .prose import header_lines, reading_lines
from .targets import Figures, check, rounds
from .tools import parse_skip
from .workloads import workloads

SAVED_ARGS = ("runs", "no_warmup", "workloads", "big_mib", "files", "c_count", "c_mib", "files_large",
              "d_dirs", "files_small", "m_files", "m_dirs", "count_check", "binary", "corvane", "tools",
              "protocols", "skip", "store", "sink_workers", "link", "rtt", "peer_defaults", "pin")


@dataclass
class Invocation:
    """What a table is made of: the options, the tools' names, the workloads,
    results ((protocol, label, direction, tool) -> measurements), failures
    ((run, protocol, label, direction, tool, message)), the runs done, the
    count check's measurements, the facts of the machine, the reader's notes."""
    args: object
    tools: list
    protocols: list
    wls: dict
    skip: set
    results: dict = field(default_factory=dict)
    failures: list = field(default_factory=list)
    done: int = 0
    checked: dict = field(default_factory=dict)
    facts: dict = field(default_factory=dict)
    notes: str = None

    @property
    def labels(self):
        return [l for l in LABELS if l in self.wls]

    @property
    def figures(self):
        return Figures(self.results, self.wls, self.facts, self.args)


def save_measurements(path, inv):
    """Every measurement of the invocation so far, beside the table."""
    a = inv.args
    doc = {"args": {k: getattr(a, k, None) for k in SAVED_ARGS}, "facts": inv.facts, "done": inv.done,
           "results": [list(k) + [v] for k, v in inv.results.items()],
           "checked": [list(k) + [v] for k, v in inv.checked.items()], "failures": inv.failures}
    with open(path + ".tmp", "w") as f:
        json.dump(doc, f, indent=1)
    os.replace(path + ".tmp", path)


def load(path, a, notes=None):
    """The invocation saved in path, with its options set on a (the
    options of this call stand where the file has none). notes: a file of
    the reader's reading, kept in the saved file from now on."""
    with open(path) as f:
        doc = json.load(f)
    if notes:
        with open(notes) as f:
            doc["notes"] = f.read()
        with open(path + ".tmp", "w") as f:
            json.dump(doc, f, indent=1)
        os.replace(path + ".tmp", path)
    for k, v in doc["args"].items():
        setattr(a, k, v)
    tools = a.tools.split(",")
    return Invocation(a, tools, a.protocols.split(","), workloads(a), parse_skip(a.skip, tools),
                      {tuple(r[:4]): r[4] for r in doc["results"]}, [tuple(f) for f in doc["failures"]],
                      doc["done"], {tuple(r[:4]): r[4] for r in doc["checked"]}, doc["facts"],
                      doc.get("notes"))


def write(inv, out, save=True):
    """Writes the table to out (and, save, the measurements beside it as
    .json); prints it."""
    lines = table(inv)
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")
    if save:
        save_measurements(os.path.splitext(out)[0] + ".json", inv)
    print("\n".join(lines))


def table(inv):
    """The results file's lines."""
    lines = header_lines(inv)
    for proto in inv.protocols:
        lines += tool_table(inv, proto)
    lines += ratio_table(inv)
    lines += per_10k_files(inv)
    lines += per_object_table(inv)
    lines += flat_table(inv)
    rows = []
    for rnd in rounds(inv.args.store, inv.figures):
        got = check(rnd, inv.figures, inv.protocols)
        rows += got
        lines += target_table(rnd, got, inv.figures)
    lines += count_table(inv)
    lines += failure_list(inv)
    lines += reading_lines(inv, rows)
    return lines


def spread(vals, m, fmt):
    xs = [v[m] for v in vals]
    if any(math.isnan(x) for x in xs):
        return "-"
    return (fmt + " (" + fmt + "-" + fmt + ")") % (statistics.median(xs), min(xs), max(xs))


def tool_table(inv, proto):
    """One protocol's table: a row per workload, direction and tool."""
    results = inv.results
    floor = inv.facts.get("digest_floor_gib")
    if floor is None and "digest_floor" in inv.facts:
        floor = inv.facts["digest_floor"] * 1024 / inv.args.big_mib
    relay = any("relay_cpu" in v for k, vals in results.items() if k[0] == proto for v in vals)
    lines = ["", "## %s" % proto.upper(), "",
             "| workload | tool | wall s (min-max) | CPU s (min-max) | peak RSS MiB (min-max) "
             "| CPU s per GiB up (× floor) | objects/s (per CPU s) "
             "| store CPU s |%s %s | in flight |" % (
                 " relay CPU s |" if relay else "", "conns / TLS hs" if proto == "https" else "conns"),
             "|---|---|---|---|---|---|---|---|---|---|" + ("---|" if relay else "")]
    for label in inv.labels:
        wl = inv.wls[label]
        for direction in DIRECTIONS:
            for tool in inv.tools:
                key = (proto, label, direction, tool)
                vals = results.get(key)
                if not vals:
                    continue

                def med(m):
                    return median_of(results, key, m)
                conns = "%.0f" % med("conns")
                if proto == "https":
                    conns += " / %.0f" % med("handshakes")
                    if med("resumed"):
                        conns += " (%.0f)" % med("resumed")
                per_gib = objects = "-"
                if wl.kind == "objects" and direction == "up":
                    per_gib = "%.2f" % (med("cpu") / (wl.total / (1 << 30)))
                    if floor:
                        per_gib += " (%.2f)" % (med("cpu") / (wl.total / (1 << 30)) / floor)
                if wl.kind == "tree":
                    objects = "%.0f (%.0f)" % (wl.count / med("wall"), wl.count / med("cpu"))
                lines.append("| %s %s | %s | %s | %s | %s | %s | %s | %.2f |%s %s | %.0f |" % (
                    label, direction, tool, spread(vals, "wall", "%.2f"), spread(vals, "cpu", "%.2f"),
                    spread(vals, "rss", "%.1f"), per_gib, objects, med("store_cpu"),
                    " %.2f |" % med("relay_cpu") if relay else "", conns, med("in_flight")))
    return lines


def ratio_table(inv):
    lines = ["", "## Ratios corvane / best peer", "",
             "Medians; curl is the ceiling, not a peer.", "",
             "| protocol | workload | wall | CPU | RSS | corvane RSS MiB |", "|---|---|---|---|---|---|"]
    results = inv.results
    for proto in inv.protocols:
        for label in inv.labels:
            for direction in DIRECTIONS:
                key = (proto, label, direction, "corvane")
                if key not in results or math.isnan(best_peer(results, proto, label, direction, "wall")):
                    continue
                lines.append("| %s | %s %s | %.2f | %.2f | %.2f | %.1f |" % (
                    proto, label, direction,
                    *(median_of(results, key, m) / best_peer(results, proto, label, direction, m)
                      for m in ("wall", "cpu", "rss")),
                    median_of(results, key, "rss")))
    return lines


def per_10k_files(inv):
    """D at both sizes, for every tool that ran both."""
    wls, results = inv.wls, inv.results
    if "D" not in wls or "Ds" not in wls:
        return []
    small, large = wls["Ds"].count, wls["D"].count
    out = ["", "## D: seconds per 10,000 files", "",
           "| protocol | workload | tool | at %d | at %d | ratio |" % (small, large), "|---|---|---|---|---|---|"]
    for proto in inv.protocols:
        for direction in DIRECTIONS:
            for tool in inv.tools:
                if not all((proto, l, direction, tool) in results for l in ("Ds", "D")):
                    continue
                s, l = (seconds_per_10k(results, proto, wls, x, direction, tool) for x in ("Ds", "D"))
                out.append("| %s | D %s | %s | %.2f | %.2f | %.2f |" % (proto, direction, tool, s, l, l / s))
    return out


def per_object_table(inv):
    """Per object, every tool: CPU, against the floor client's, voluntary
    context switches, and the most threads at once (runs measured before
    these figures existed have none)."""
    results = inv.results
    if not inv.figures.measured_threads:
        return []
    out = ["", "## Per object", "",
           "CPU µs (user + system) and voluntary context switches per object moved, the floor "
           "client's CPU per object beside it (× floor, trees only), and the most threads the "
           "tool had at once (sampled every 10 ms); medians.", "",
           "| protocol | workload | tool | CPU µs per object | × floor | vol. switches per object "
           "| peak threads |", "|---|---|---|---|---|---|---|"]
    for proto in inv.protocols:
        for label in inv.labels:
            for direction in DIRECTIONS:
                floor = per_object(results, inv.wls, (proto, label, direction, "floor"), "cpu")
                for tool in inv.tools:
                    key = (proto, label, direction, tool)
                    if key not in results:
                        continue
                    cpu = per_object(results, inv.wls, key, "cpu")
                    vs = ratio(cpu, floor)
                    switches = per_object(results, inv.wls, key, "vcsw")
                    threads = median_of(results, key, "threads")
                    out.append("| %s | %s %s | %s | %.1f | %s | %s | %s |" % (
                        proto, label, direction, tool, cpu * 1e6, "-" if math.isnan(vs) else "%.2f" % vs,
                        "-" if math.isnan(switches) else "%.2f" % switches,
                        "-" if math.isnan(threads) else "%.0f" % threads))
    return out


def flat_table(inv):
    """M beside D: seconds per 10,000 files and peak memory as the tree
    grows, for every tool that ran both."""
    wls, results = inv.wls, inv.results
    if "D" not in wls or "M" not in wls:
        return []
    d, m = wls["D"].count, wls["M"].count
    out = ["", "## M beside D: seconds per 10,000 files and peak memory", "",
           "| protocol | workload | tool | s per 10,000 at %d | at %d | ratio | peak RSS MiB at %d "
           "| at %d | ratio |" % (d, m, d, m), "|---|---|---|---|---|---|---|---|---|"]
    for proto in inv.protocols:
        for direction in DIRECTIONS:
            for tool in inv.tools:
                if not all((proto, l, direction, tool) in results for l in ("D", "M")):
                    continue
                s, l = (seconds_per_10k(results, proto, wls, x, direction, tool) for x in ("D", "M"))
                rs, rl = (median_of(results, (proto, x, direction, tool), "rss") for x in ("D", "M"))
                out.append("| %s | M %s | %s | %.2f | %.2f | %.2f | %.1f | %.1f | %.2f |" % (
                    proto, direction, tool, s, l, l / s, rs, rl, ratio(rl, rs)))
    return out


def target_table(rnd, rows, figures):
    if not rows:
        return []
    note = rnd.note(figures)
    out = ["", "## %s" % rnd.title, "",
           "n/a: a figure is missing (no run, a failure, or every peer left out).", ""]
    if note:
        out += [note, ""]
    out += ["| protocol | workload | measure | value | target | met |", "|---|---|---|---|---|---|"]
    out += ["| %s | %s | %s | %s | %s | %s |" % row.cells() for row in rows]
    return out


def count_table(inv):
    checked, a = inv.checked, inv.args
    if not checked:
        return []
    lines = ["", "## What counting the connections costs", "",
             "corvane-cli against the counting store and a plain one, in turns (%d each, after "
             "a warm-up of the plain one); medians." % a.count_check, "",
             "| protocol | workload | wall s counted | not counted | difference | "
             "store CPU s counted | not counted |", "|---|---|---|---|---|---|---|"]
    ratios = []
    for proto in inv.protocols:
        for label in inv.labels:
            for direction in DIRECTIONS:
                w, wo = ((proto, label, direction, how) for how in ("with", "without"))
                if w not in checked or wo not in checked:
                    continue
                counted, plain = median_of(checked, w, "wall"), median_of(checked, wo, "wall")
                ratios.append(counted / plain)
                lines.append("| %s | %s %s | %.2f | %.2f | %+.0f %% | %.2f | %.2f |" % (
                    proto, label, direction, counted, plain, 100 * (counted / plain - 1),
                    median_of(checked, w, "store_cpu"), median_of(checked, wo, "store_cpu")))
    if ratios:
        lines += ["", "Over all %d rows, wall time counted / not counted: %.3f (geometric mean "
                  "of the ratios)." % (len(ratios), math.exp(statistics.fmean(map(math.log, ratios))))]
    return lines


def failure_list(inv):
    if not inv.failures:
        return []

    def gist(msg):  # the first line and the tool's last word
        ls = msg.splitlines() or ["?"]
        return ls[0].rstrip(":") + (": " + ls[-1].strip() if len(ls) > 1 else "")
    return ["", "## Failures", ""] + ["- run %d, %s %s %s, %s: %s" % (
        run, proto, label, direction, tool, gist(msg))
        for run, proto, label, direction, tool, msg in inv.failures]
