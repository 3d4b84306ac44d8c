"""Medians and the figures derived from them, shared by the tables and the
targets. results: (protocol, workload label, direction, tool) -> the list
of that combination's measurements (dicts of wall, cpu, rss, ...)."""
import math
import statistics

from .tools import PEERS

NAN = float("nan")


def median_of(results, key, m):
    """Median of measure m for (protocol, workload, direction, tool); nan
    if not run or not measured (a file written before m existed)."""
    vals = results.get(key)
    if not vals or any(m not in v for v in vals):
        return NAN
    return statistics.median(v[m] for v in vals)


def best_peer(results, proto, label, direction, m):
    """The lowest peer median of measure m; nan without peers."""
    peers = [median_of(results, (proto, label, direction, t), m) for t in PEERS
             if (proto, label, direction, t) in results]
    return min(peers) if peers else NAN


def seconds_per_10k(results, proto, wls, label, direction, tool):
    return median_of(results, (proto, label, direction, tool), "wall") / wls[label].count * 10000


def per_object(results, wls, key, m):
    """Median of m per object of the key's workload."""
    return median_of(results, key, m) / wls[key[1]].count


def ratio(a, b):
    return a / b if b and not math.isnan(b) else NAN
