"""The targets, as data: each round of targets a list of Target records
(which figure, its limit, where it applies), checked against the medians
of one invocation into rows of a table. The figures are measures: each
takes the invocation's figures and one (protocol, workload, direction) and
gives the value and how the table names it, or None where the target does
not apply there.

The rounds that a table is judged by: the s3rver store's (the default store
and its committed results), the sink store's, and with the sink, once the
measurements carry threads and context switches, the engine's: CPU per
object against the floor client, wall against rclone, threads, context
switches and memory."""
import math
from dataclasses import dataclass
from typing import Callable, Optional, Tuple, Union

from .common import DIRECTIONS, LABELS
from .figures import NAN, best_peer, median_of, per_object, ratio, seconds_per_10k

JUDGED = "corvane"  # the build the targets are for; other builds and tools are compared with it
BEFORE = "before"   # the build --corvane before=PATH names: no figure may be worse than its
TREES = ("B", "Ds", "D", "M")
BOTH = ("http", "https")


@dataclass(frozen=True)
class Figures:
    """One invocation's medians and what the measures need beside them."""
    results: dict
    wls: dict
    facts: dict
    args: object

    def med(self, proto, label, direction, m, tool=JUDGED):
        return median_of(self.results, (proto, label, direction, tool), m)

    def ran(self, proto, label, direction, tool):
        return (proto, label, direction, tool) in self.results

    @property
    def cores(self):
        """The cores the clients had: those pinned to, else the machine's."""
        return self.facts.get("client_cores", self.facts["cores"])

    @property
    def measured_threads(self):
        return any("threads" in v for vals in self.results.values() for v in vals)


Limit = Union[float, Callable[[Figures], float]]


@dataclass(frozen=True)
class Target:
    """measure(figures, proto, label, direction) -> (value, name) or None;
    met when value <= limit (< when strict, >= when at_least)."""
    measure: Callable
    limit: Limit
    labels: Tuple[str, ...] = LABELS
    directions: Tuple[str, ...] = DIRECTIONS
    protocols: Tuple[str, ...] = BOTH
    strict: bool = False
    at_least: bool = False
    fmt: Optional[str] = None  # the value's and limit's format; by default by the limit's size

    def applies(self, proto, label, direction):
        return proto in self.protocols and label in self.labels and direction in self.directions


@dataclass(frozen=True)
class Round:
    title: str
    labels: Tuple[str, ...]  # the order of the table's workloads
    targets: Tuple[Target, ...]
    note: Callable[[Figures], str] = lambda f: ""


@dataclass(frozen=True)
class Row:
    protocol: str
    workload: str
    measure: str
    value: float
    limit: float
    strict: bool = False
    at_least: bool = False
    fmt: Optional[str] = None

    @property
    def met(self):
        return met(self.value, self.limit, self.strict, self.at_least)

    def cells(self):
        fmt = self.fmt or ("%.0f" if self.limit >= 1000 else "%.2f")
        return (self.protocol, self.workload, self.measure,
                "-" if math.isnan(self.value) else fmt % self.value,
                "%s %s" % (">=" if self.at_least else "<" if self.strict else "<=", fmt % self.limit),
                self.met)


def met(value, limit, strict=False, at_least=False):
    if math.isnan(value):
        return "n/a"
    if at_least:
        return "yes" if value >= limit else "no"
    return "yes" if (value < limit if strict else value <= limit) else "no"


def check(rnd, figures, protocols):
    """The rows of one round for the protocols run, in the table's order."""
    rows = []
    for proto in protocols:
        for label in (l for l in rnd.labels if l in figures.wls):
            for direction in DIRECTIONS:
                for t in (t for t in rnd.targets if t.applies(proto, label, direction)):
                    got = t.measure(figures, proto, label, direction)
                    if got is None:
                        continue
                    value, name = got
                    limit = t.limit(figures) if callable(t.limit) else t.limit
                    rows.append(Row(proto, "%s %s" % (label, direction), name, value, limit,
                                    t.strict, t.at_least, t.fmt))
    return rows


# ---- Measures ------------------------------------------------------------------

def vs_best(m, name):
    def measure(f, proto, label, direction):
        return ratio(f.med(proto, label, direction, m),
                     best_peer(f.results, proto, label, direction, m)), "%s / best peer" % name
    return measure


def vs_tool(m, name, other):
    """The judged build's median against another tool's (nan if it did not
    run); None where the other was not asked for at all."""
    def measure(f, proto, label, direction):
        if other == BEFORE and not any(k[3] == BEFORE for k in f.results):
            return None
        return ratio(f.med(proto, label, direction, m),
                     f.med(proto, label, direction, m, other)), "%s / %s" % (name, other)
    return measure


def peak_rss(f, proto, label, direction):
    return f.med(proto, label, direction, "rss"), "peak RSS MiB"


def rss_vs(base):
    def measure(f, proto, label, direction):
        if base not in f.wls:
            return None
        mine, theirs = f.med(proto, label, direction, "rss"), f.med(proto, base, direction, "rss")
        return ratio(mine, theirs), "peak RSS / %s's (%.1f / %.1f MiB)" % (base, mine, theirs)
    return measure


def handshakes_per_flight(f, proto, label, direction):
    hs, fl = f.med(proto, label, direction, "handshakes"), f.med(proto, label, direction, "in_flight")
    return hs / fl if fl else NAN, "TLS handshakes / in flight (%.0f / %.0f)" % (hs, fl)


def per_10k_vs(base):
    """Seconds per 10,000 files against those of the same layout's
    smaller tree: flat is 1."""
    def measure(f, proto, label, direction):
        if base not in f.wls:
            return None
        big, small = (seconds_per_10k(f.results, proto, f.wls, x, direction, JUDGED) for x in (label, base))
        return big / small, "s per 10,000 files at %d / at %d (%.2f / %.2f)" % (
            f.wls[label].count, f.wls[base].count, big, small)
    return measure


def cpu_vs_digest_floor(f, proto, label, direction):
    floor = f.facts["digest_floor_gib"]
    per_gib = f.med(proto, label, direction, "cpu") / (f.wls[label].total / (1 << 30))
    return per_gib / floor, "CPU / digest floor (%.2f s per GiB)" % floor


def objects_per_second(f, proto, label, direction):
    return f.wls[label].count / f.med(proto, label, direction, "wall"), "objects per second"


def cpu_per_object_vs(other):
    def measure(f, proto, label, direction):
        mine, theirs = (per_object(f.results, f.wls, (proto, label, direction, t), "cpu") * 1e6
                        for t in (JUDGED, other))
        return ratio(mine, theirs), "CPU per object / %s's (%.1f / %.1f µs)" % (other, mine, theirs)
    return measure


def peak_threads(f, proto, label, direction):
    return f.med(proto, label, direction, "threads"), "peak threads"


def switches_per_object(f, proto, label, direction):
    return (per_object(f.results, f.wls, (proto, label, direction, JUDGED), "vcsw"),
            "voluntary context switches per object")


def linked(measure):
    """Only over a shaped link (--link, --rtt)."""
    def only(f, proto, label, direction):
        if not (getattr(f.args, "link", None) or getattr(f.args, "rtt", None)):
            return None
        return measure(f, proto, label, direction)
    return only


def thread_limit(f):
    """16 threads on two cores; elsewhere the cores and 8 more."""
    return 16.0 if f.cores <= 2 else f.cores + 8.0


# ---- Rounds --------------------------------------------------------------------

S3RVER = Round("Targets (medians)", ("A", "B", "C", "D"), (
    Target(vs_best("wall", "wall"), 0.9, labels=("A", "B"), protocols=("https",)),
    Target(vs_best("cpu", "CPU"), 0.6, protocols=("https",)),
    Target(peak_rss, 64.0, labels=("A", "B", "C"), protocols=("https",)),
    Target(vs_best("wall", "wall"), 0.8, labels=("C",)),
    Target(handshakes_per_flight, 2.0, labels=("C",), protocols=("https",)),
    Target(peak_rss, 64.0, labels=("D",), strict=True),
    Target(vs_best("wall", "wall"), 0.7, labels=("D",)),
    Target(per_10k_vs("Ds"), 1.2, labels=("D",)),
))

SINK = Round("Targets (medians)", LABELS, (
    Target(cpu_vs_digest_floor, 1.2, labels=("A",), directions=("up",)),
    Target(objects_per_second, 5000.0, labels=TREES, protocols=("http",), at_least=True),
    Target(vs_best("wall", "wall"), 0.5),
))

ENGINE = Round("Targets of the engine (medians)", LABELS, (
    Target(cpu_per_object_vs("floor"), 1.3, labels=("B", "Ds", "D"), protocols=("http",)),
    Target(vs_tool("wall", "wall", "rclone"), 0.5, directions=("down",)),
    Target(cpu_vs_digest_floor, 1.2, labels=("A",), directions=("up",), protocols=("http",)),
    Target(peak_threads, thread_limit, fmt="%.0f"),
    Target(switches_per_object, 0.2, labels=TREES),
    Target(peak_rss, 64.0, labels=("D",)),
    Target(rss_vs("D"), 1.25, labels=("M",)),
    Target(per_10k_vs("D"), 1.2, labels=("M",)),
    Target(linked(vs_tool("wall", "wall", BEFORE)), 1.0),
    Target(linked(vs_tool("cpu", "CPU", BEFORE)), 1.0),
    Target(linked(vs_tool("rss", "peak RSS", BEFORE)), 1.0),
), note=lambda f: (
    "corvane is judged; floor is the floor client (bench/curlfloor.c); the thread limit is for "
    "%d cores (16 on two, else cores + 8)%s." % (
        f.cores, "; over a shaped link, no figure worse than the build named before"
        if getattr(f.args, "link", None) or getattr(f.args, "rtt", None) else "")))


def rounds(store, figures):
    """The rounds a table is judged by."""
    if store != "sink":
        return [S3RVER]
    return [SINK, ENGINE] if figures.measured_threads else [SINK]
