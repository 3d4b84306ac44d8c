"""The bench's report and target checks, from saved measurements: nothing
here runs a store or a tool. Run by the test command (ctest: bench_unit)."""
import json
import os
import sys

import pytest

BENCH = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, BENCH)

from corvane_bench import cli, report, targets  # noqa: E402

NAN = float("nan")

# The committed rounds whose tables this bench writes again byte for byte
# (results.md predates the per-GiB and objects/s columns).
COMMITTED = ["results-sink.json", "results-sink-best-peer.json", "results-link.json",
             "results-sink-defaults.json", "results-engine.json", "results-engine-link.json",
             "results-engine-unpinned.json"]


def load(tmp_path, doc):
    path = tmp_path / "in.json"
    path.write_text(json.dumps(doc))
    return report.load(str(path), cli.options(["--render", str(path)]))


def run(wall, cpu, rss=30.0, vcsw=None, threads=None, **kw):
    m = {"wall": wall, "cpu": cpu, "rss": rss, "store_cpu": 0.5, "conns": 4, "in_flight": 4}
    if vcsw is not None:
        m.update(vcsw=vcsw, ivcsw=1, threads=threads)
    m.update(kw)
    return m


def small_doc(pin=None, tools="corvane,rclone,floor", link=None, results=None):
    """D (1,000 files) and Ds (200) over HTTP against the sink: corvane-cli,
    rclone and the floor client, one run each."""
    args = {"runs": 1, "no_warmup": True, "workloads": "D", "files_large": 1000, "d_dirs": 10,
            "files_small": 200, "tools": tools, "protocols": "http", "skip": "", "store": "sink",
            "sink_workers": 4, "link": link, "rtt": None, "peer_defaults": False, "pin": pin,
            "binary": "/x/corvane-cli", "corvane": [], "count_check": 0}
    facts = {"date": "2027-01-01", "platform": "Linux", "cores": 15, "versions": "v",
             "digest_floor_gib": 2.0, "store": "nginx/1.22.1, 4 workers",
             "client_cores": 2 if pin else 15}
    if results is None:
        results = [
            ["http", "D", "up", "corvane", [run(0.2, 0.3, 28.0, 150, 14)]],
            ["http", "D", "down", "corvane", [run(0.25, 0.5, 40.0, 300, 20)]],
            ["http", "D", "up", "rclone", [run(0.8, 0.9, 80.0, 900, 40)]],
            ["http", "D", "down", "rclone", [run(0.4, 0.7, 70.0, 30, 30)]],
            ["http", "D", "up", "floor", [run(0.1, 0.05, 9.0, 0, 1)]],
            ["http", "D", "down", "floor", [run(0.1, 0.1, 9.0, 0, 1)]],
            ["http", "Ds", "up", "corvane", [run(0.05, 0.06, 26.0, 40, 14)]],
            ["http", "Ds", "down", "corvane", [run(0.05, 0.1, 30.0, 60, 18)]],
        ]
    return {"args": args, "facts": facts, "done": 1, "results": results, "checked": [], "failures": []}


@pytest.mark.parametrize("name", COMMITTED)
def test_committed_rounds_render_again(name):
    path = os.path.join(BENCH, name)
    inv = report.load(path, cli.options(["--render", path]))
    with open(path[:-len(".json")] + ".md") as f:
        assert "\n".join(report.table(inv)) + "\n" == f.read()


def section(lines, title):
    at = lines.index(title)
    return lines[at:next(i for i in range(at + 1, len(lines)) if lines[i].startswith("## "))]


def test_s3rver_round_judges_as_committed():
    # The first s3rver round's table has fewer columns than this bench
    # writes, but its targets are the s3rver store's still.
    path = os.path.join(BENCH, "results.json")
    lines = report.table(report.load(path, cli.options(["--render", path])))
    with open(os.path.join(BENCH, "results.md")) as f:
        committed = f.read().split("\n")
    assert section(lines, "## Targets (medians)") == section(committed, "## Targets (medians)")


def test_per_object_table(tmp_path):
    lines = report.table(load(tmp_path, small_doc()))
    at = lines.index("## Per object")
    rows = lines[at:lines.index("", at + 6)]
    # CPU 0.5 s over 1,000 objects is 500 µs, five times the floor's 100;
    # 300 switches are 0.30 per object.
    assert "| http | D down | corvane | 500.0 | 5.00 | 0.30 | 20 |" in rows
    assert "| http | D up | rclone | 900.0 | 18.00 | 0.90 | 40 |" in rows
    assert "| http | D down | floor | 100.0 | 1.00 | 0.00 | 1 |" in rows
    # No floor run for Ds: nothing to compare with.
    assert "| http | Ds down | corvane | 500.0 | - | 0.30 | 18 |" in rows


def test_tool_table_keeps_its_columns(tmp_path):
    lines = report.table(load(tmp_path, small_doc()))
    assert ("| D down | corvane | 0.25 (0.25-0.25) | 0.50 (0.50-0.50) | 40.0 (40.0-40.0) | - "
            "| 4000 (2000) | 0.50 | 4 | 4 |") in lines


def test_runs_without_the_new_figures_show_no_engine_targets(tmp_path):
    doc = small_doc()
    for r in doc["results"]:
        for m in r[4]:
            for k in ("vcsw", "ivcsw", "threads"):
                del m[k]
    lines = report.table(load(tmp_path, doc))
    assert "## Per object" not in lines
    assert "## Targets of the engine (medians)" not in lines
    assert "## Targets (medians)" in lines


def engine_rows(tmp_path, doc):
    lines = report.table(load(tmp_path, doc))
    at = lines.index("## Targets of the engine (medians)")
    return lines[at:lines.index("", lines.index("|---|---|---|---|---|---|", at))]


@pytest.mark.parametrize("pin, row", [
    # 16 threads on two cores; cores + 8 elsewhere.
    ("0,1", "| http | D down | peak threads | 20 | <= 16 | no |"),
    (None, "| http | D down | peak threads | 20 | <= 23 | yes |"),
    (None, "| http | D up | peak threads | 14 | <= 23 | yes |"),
    ("0,1", "| http | D up | peak threads | 14 | <= 16 | yes |"),
    (None, "| http | D down | CPU per object / floor's (500.0 / 100.0 µs) | 5.00 | <= 1.30 | no |"),
    (None, "| http | D up | CPU per object / floor's (300.0 / 50.0 µs) | 6.00 | <= 1.30 | no |"),
    (None, "| http | D down | wall / rclone | 0.62 | <= 0.50 | no |"),
    (None, "| http | D up | voluntary context switches per object | 0.15 | <= 0.20 | yes |"),
    (None, "| http | D down | voluntary context switches per object | 0.30 | <= 0.20 | no |"),
    (None, "| http | D down | peak RSS MiB | 40.00 | <= 64.00 | yes |"),
    # Ds has no floor run: missing, not met.
    (None, "| http | Ds up | CPU per object / floor's (300.0 / nan µs) | - | <= 1.30 | n/a |"),
])
def test_engine_targets(tmp_path, pin, row):
    assert row in engine_rows(tmp_path, small_doc(pin=pin))


def test_engine_targets_leave_out_what_was_not_run(tmp_path):
    rows = "\n".join(engine_rows(tmp_path, small_doc()))
    assert "| D up | wall / rclone" not in rows      # downloads only
    assert "/ before" not in rows                    # no shaped link, no build named before
    assert "M " not in rows                          # no M workload


def test_million_beside_d(tmp_path):
    doc = small_doc(tools="corvane,floor")
    doc["args"]["workloads"] = "D,M"
    doc["args"].update(m_files=10000, m_dirs=100)
    doc["results"] += [["http", "M", "down", "corvane", [run(3.0, 5.0, 50.0, 3000, 20)]],
                       ["http", "M", "up", "corvane", [run(2.0, 3.0, 28.0, 1500, 14)]]]
    lines = report.table(load(tmp_path, doc))
    # 0.25 s per 1,000 is 2.50 s per 10,000; 3.0 s per 10,000 at M.
    assert "| http | M down | corvane | 2.50 | 3.00 | 1.20 | 40.0 | 50.0 | 1.25 |" in lines
    rows = engine_rows(tmp_path, doc)
    assert "| http | M down | peak RSS / D's (50.0 / 40.0 MiB) | 1.25 | <= 1.25 | yes |" in rows
    assert ("| http | M down | s per 10,000 files at 10000 / at 1000 (3.00 / 2.50) | 1.20 | <= 1.20 "
            "| yes |") in rows


def test_link_compares_with_the_build_before(tmp_path):
    doc = small_doc(tools="corvane,before", link=1000)
    doc["args"]["corvane"] = ["before=/tmp/before/corvane-cli"]
    doc["results"] += [["http", "D", "down", "before", [run(0.2, 0.6, 35.0, 900, 500)]]]
    rows = engine_rows(tmp_path, doc)
    assert "| http | D down | wall / before | 1.25 | <= 1.00 | no |" in rows
    assert "| http | D down | CPU / before | 0.83 | <= 1.00 | yes |" in rows
    assert "| http | D down | peak RSS / before | 1.14 | <= 1.00 | no |" in rows
    # Before never uploaded: missing.
    assert "| http | D up | wall / before | - | <= 1.00 | n/a |" in rows


@pytest.mark.parametrize("value, limit, strict, at_least, want", [
    (1.3, 1.3, False, False, "yes"),
    (1.31, 1.3, False, False, "no"),
    (64.0, 64.0, True, False, "no"),
    (63.9, 64.0, True, False, "yes"),
    (5000.0, 5000.0, False, True, "yes"),
    (4999.0, 5000.0, False, True, "no"),
    (NAN, 1.0, False, False, "n/a"),
    (NAN, 5000.0, False, True, "n/a"),
])
def test_met(value, limit, strict, at_least, want):
    assert targets.met(value, limit, strict, at_least) == want


def test_reading_counts_every_round(tmp_path):
    lines = report.table(load(tmp_path, small_doc()))
    judged = [l for l in lines if l.startswith("| http |") and l.endswith(("| yes |", "| no |"))]
    missed = [l for l in judged if l.endswith("| no |")]
    said = next(l for l in lines if l.startswith("- Targets met:"))
    assert said.startswith("- Targets met: %d of %d; missed: " % (len(judged) - len(missed), len(judged)))


@pytest.mark.parametrize("argv, want", [
    ([], ["corvane", "rclone", "aws", "s3cmd", "curl", "floor"]),
    (["--corvane", "before=/bin/true"], ["corvane", "before", "rclone", "aws", "s3cmd", "curl", "floor"]),
    (["--tools", "rclone,corvane", "--corvane", "old=/bin/true", "--corvane", "new=/bin/true"],
     ["rclone", "corvane", "old", "new"]),
    (["--tools", "before,floor", "--corvane", "before=/bin/true"], ["before", "floor"]),
])
def test_choose_tools(argv, want):
    a = cli.options(argv)
    cli.settle(a)
    tools = cli.choose_tools(a)
    assert [t.name for t in tools] == want
    assert a.tools == ",".join(want)
    assert all(t.kind == "corvane" for t in tools if t.name in ("before", "old", "new"))


@pytest.mark.parametrize("argv", [
    ["--corvane", "rclone=/bin/true"],  # a tool's own name
    ["--corvane", "before"],            # no path
    ["--corvane", "before=/nonexistent/corvane-cli"],
    ["--tools", "corvane,wget"],
])
def test_choose_tools_refuses(argv):
    a = cli.options(argv)
    cli.settle(a)
    with pytest.raises(SystemExit):
        cli.choose_tools(a)


@pytest.mark.parametrize("text, want", [("0,1", {0, 1}), ("0-3", {0, 1, 2, 3}), ("2,4-5", {2, 4, 5})])
def test_cpu_list(text, want):
    assert cli.cpu_list(text) == want


def test_quick_sizes_every_workload():
    a = cli.options(["--quick"])
    cli.settle(a)
    assert a.workloads == "A,B,C,D,M"
    a = cli.options(["--quick", "--workloads", "D"])
    cli.settle(a)
    assert a.workloads == "D"
