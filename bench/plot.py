#!/usr/bin/env python3
"""Pictures of gemx_bench's results (the JSON of gemx_bench --results).

    bench/plot.py --out DIR RESULTS.json...
        one column a run (native and Wine side by side): latency.svg, the
        distribution of a sequential call's latency, ours against the
        floor, log scale; throughput.svg, calls per second against 1, 4, 16
        and 64 clients, ours against the floor; cold.svg, the cold calls'
        times. Each picture names the commit, date and machine of its runs.
    bench/plot.py --out DIR --compare A.json B.json [--names A B]
        the same three pictures with two runs (or two sets of runs, their
        files given as A1.json,A2.json) on each plot: before and after.
    bench/plot.py --table RESULTS.json...
        the run's figures as one Markdown table, a column group a run
        (native and Wine side by side), for bench/README.md.
    bench/plot.py --check FILE...
        parses each JSON file and each SVG picture, for run-bench's own
        check that what it wrote opens; exit 1 when one does not.

Needs matplotlib (Debian's python3-matplotlib, which .ci/install-packages
bench installs); run-bench calls it with a Python that has it.
"""
import json
import os
import re
import sys
import xml.etree.ElementTree as ElementTree

OURS = "invoke_gemx_ui op 0"
FLOOR = "floor, server in a process of its own"
CLIENTS = (1, 4, 16, 64)


def load(path):
    """A run's results: its JSON, or, for a driver too old to write one, what
    its printed output (a .txt file) tells: each row's figures, the ratios
    and the cold calls' median, fastest and slowest (no quantiles)."""
    if path.endswith(".txt"):
        return from_text(path)
    with open(path, encoding="utf-8") as f:
        return json.load(f)


ROW = re.compile(r"^  (.+?)\s+(\d+)\s+([\d.]+)\s+([\d.]+)\s+([\d.]+)\s+([\d.]+)\s+(\d+)$")
COLD = re.compile(r"(\d+) cold calls: median ([\d.]+) ms, fastest ([\d.]+) ms, slowest ([\d.]+) ms")
RATIO = re.compile(r"ratio ours/floor: median ([\d.]+)x")


def from_text(path):
    run = {"run": {"tool": "gemx_bench", "system": "linux", "machine": "", "date": "", "commit": "",
                   "build": "", "quick": False},
           "groups": {}, "samples": {}, "resources": []}
    group = "run"
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            line = line.rstrip("\r\n")
            if line.startswith("gemx_bench"):
                run["run"]["quick"] = "--quick" in line
                run["run"]["machine"] = line.split("machine: ", 1)[-1]
            elif line.startswith("Sequential operation 0"):
                group = "sequential"
            elif line.startswith("Real operations"):
                group = "operations"
            elif line.startswith("Tracing"):
                group = "tracing"
            cold = COLD.search(line)
            if cold:
                # The middle and the two ends are all the text keeps.
                run["samples"]["cold_call_ms"] = [float(cold.group(3)), float(cold.group(2)), float(cold.group(4))]
            ratio = RATIO.search(line)
            if ratio and group == "sequential":
                run["groups"].setdefault(group, {"series": {}, "values": {}})["values"]["ratio_median"] = \
                    float(ratio.group(1))
            row = ROW.match(line)
            if row:
                name = row.group(1)
                clients = re.match(r"(\d+) clients, ", name)
                key = f"concurrent_{clients.group(1)}" if clients else group
                run["groups"].setdefault(key, {"series": {}, "values": {}})["series"][name] = {
                    "calls": int(row.group(2)), "median_us": float(row.group(3)), "p99_us": float(row.group(4)),
                    "max_us": float(row.group(5)), "calls_per_second": float(row.group(6)),
                    "failed": int(row.group(7)), "quantiles_us": []}
    return run


def label_of(run):
    meta = run["run"]
    parts = [meta["system"], meta.get("commit") or "", meta.get("date") or "figures from its printed output"]
    return ", ".join(p for p in parts if p)


def machine_of(runs):
    machines = sorted({r["run"]["machine"] for r in runs})
    return "; ".join(machines)


def series(run, group, name):
    return run["groups"].get(group, {}).get("series", {}).get(name)


def quantile_curve(run, name):
    s = series(run, "sequential", name)
    if not s or not s.get("quantiles_us"):
        return [], []
    q = s["quantiles_us"]
    steps = len(q) - 1
    return q, [k / steps for k in range(len(q))]


def throughput(run, name):
    xs, ys = [], []
    for n in CLIENTS:
        s = series(run, f"concurrent_{n}", f"{n} clients, {name}")
        if s:
            xs.append(n)
            ys.append(s["calls_per_second"])
    return xs, ys


def once(labelled, label):
    """The label the first time, then none: several runs of one side share
    one entry in the legend."""
    if label in labelled:
        return None
    labelled.add(label)
    return label


def plot_latency(ax, runs, styles):
    labelled = set()
    for run, (name, style) in zip(runs, styles):
        for which, label, width, colour in ((OURS, "ours", 1.8, "C0"), (FLOOR, "floor", 1.0, "C1")):
            xs, ys = quantile_curve(run, which)
            if xs:
                ax.plot(xs, ys, style, color=colour, linewidth=width,
                        label=once(labelled, f"{label} {name}".strip()))
    ax.set_xscale("log")
    ax.set_xlabel("latency of a sequential call (µs, log scale)")
    ax.set_ylabel("share of calls at most this long")
    ax.set_ylim(0, 1)
    ax.grid(True, which="both", alpha=0.3)
    ax.legend(fontsize="small")


def plot_throughput(ax, runs, styles):
    labelled = set()
    for run, (name, style) in zip(runs, styles):
        for which, label, marker, colour in (("ours", "ours", "o", "C0"), ("floor (processes)", "floor", "s", "C1")):
            xs, ys = throughput(run, which)
            if xs:
                ax.plot(xs, ys, style, color=colour, marker=marker,
                        label=once(labelled, f"{label} {name}".strip()))
    ax.set_xscale("log", base=2)
    ax.set_xticks(CLIENTS)
    ax.set_xticklabels([str(n) for n in CLIENTS])
    ax.set_xlabel("concurrent client processes")
    ax.set_ylabel("calls per second")
    ax.set_ylim(bottom=0)
    ax.grid(True, alpha=0.3)
    ax.legend(fontsize="small")


def plot_cold(ax, runs, styles):
    names = []
    for name, _ in styles:
        if name not in names:
            names.append(name)
    for i, (run, (name, _)) in enumerate(zip(runs, styles)):
        samples = run.get("samples", {}).get("cold_call_ms", [])
        if not samples:
            continue
        ordered = sorted(samples)
        colour = f"C{names.index(name)}"
        ax.scatter([i] * len(ordered), ordered, alpha=0.6, s=18, color=colour)
        ax.hlines(ordered[len(ordered) // 2], i - 0.25, i + 0.25, linewidth=2, color=colour)
    ax.set_xticks(range(len(runs)))
    ax.set_xticklabels([name or "this run" for name, _ in styles], fontsize="small")
    ax.set_xlim(-0.6, len(runs) - 0.4)
    ax.set_ylabel("cold call (ms): the call starts the service")
    ax.set_ylim(bottom=0)
    ax.grid(True, axis="y", alpha=0.3)


def systems_of(runs):
    order = []
    for r in runs:
        if r["run"]["system"] not in order:
            order.append(r["run"]["system"])
    return order


def figure(plt, columns, title):
    lines = title.count("\n") + 1
    fig, axes = plt.subplots(1, columns, figsize=(max(7.5, 6.2 * columns), 4.4 + 0.2 * lines), squeeze=False,
                             layout="constrained")
    fig.suptitle(title, fontsize="small")
    return fig, axes[0]


def draw(plt, out, groups, titles):
    """groups: per column (system), a list of (run, name, style)."""
    drawers = (("latency", plot_latency), ("throughput", plot_throughput), ("cold", plot_cold))
    written = []
    for stem, drawer in drawers:
        fig, axes = figure(plt, len(groups), titles)
        for ax, (system, members) in zip(axes, groups):
            runs = [m[0] for m in members]
            drawer(ax, runs, [(m[1], m[2]) for m in members])
            ax.set_title(system)
        path = os.path.join(out, stem + ".svg")
        fig.savefig(path, format="svg", metadata={"Date": None})
        plt.close(fig)
        written.append(path)
    return written


def median_of(run, group, name, key="median_us"):
    s = series(run, group, name)
    return s[key] if s else None


def middle(values):
    """The median of the values that are there; None when none is."""
    values = sorted(v for v in values if v is not None)
    return values[len(values) // 2] if values else None


def per_second_ratio(run, n):
    ours = median_of(run, f"concurrent_{n}", f"{n} clients, ours", "calls_per_second")
    floor = median_of(run, f"concurrent_{n}", f"{n} clients, floor (processes)", "calls_per_second")
    return ours / floor if ours and floor else None


def comparison_rows():
    rows = [("sequential median, ours (µs)", lambda r: median_of(r, "sequential", OURS)),
            ("sequential median, floor (µs)", lambda r: median_of(r, "sequential", FLOOR)),
            ("sequential median, ours/floor", lambda r: r["groups"].get("sequential", {}).get("values", {})
             .get("ratio_median")),
            ("sequential p99, ours (µs)", lambda r: median_of(r, "sequential", OURS, "p99_us")),
            ("cold call median (ms)", lambda r: middle(r.get("samples", {}).get("cold_call_ms", [])))]
    for n in CLIENTS:
        rows.append((f"{n} clients, ours (calls/s)",
                     lambda r, n=n: median_of(r, f"concurrent_{n}", f"{n} clients, ours", "calls_per_second")))
        rows.append((f"{n} clients, ours/floor calls/s", lambda r, n=n: per_second_ratio(r, n)))
    rows.append(("failed calls, all series", lambda r: sum(s.get("failed", 0) for g in r["groups"].values()
                                                          for s in g.get("series", {}).values())))
    return rows


def print_comparison(names, sets):
    """Each figure's median over a side's runs, and after/before."""
    rows = comparison_rows()
    width = max(len(r[0]) for r in rows)
    print(f"{len(sets[0])} run(s) before, {len(sets[1])} after; each figure the median of its side's runs")
    print(f"{'':{width}}  {names[0][:14]:>14}  {names[1][:14]:>14}  {'after/before':>12}")
    for title, get in rows:
        a = middle([get(r) for r in sets[0]])
        b = middle([get(r) for r in sets[1]])
        ratio = f"{b / a:12.2f}" if a and b is not None else f"{'':12}"
        digits = 0 if title.startswith("failed") else 2
        fa = f"{a:14.{digits}f}" if a is not None else f"{'-':>14}"
        fb = f"{b:14.{digits}f}" if b is not None else f"{'-':>14}"
        print(f"{title:{width}}  {fa}  {fb}  {ratio}")


def fmt(value, digits=1):
    return "-" if value is None else f"{value:,.{digits}f}"


def ratio_text(a, b):
    return f"{a / b:.2f}x" if a is not None and b else "-"


def table_rows(run):
    """(what, ours, floor, ratio) a row, as text."""
    rows = []
    seq = lambda name, key="median_us": median_of(run, "sequential", name, key)
    for title, key, digits in (("sequential op 0, median (µs)", "median_us", 1),
                               ("sequential op 0, p99 (µs)", "p99_us", 1),
                               ("sequential op 0, calls/s", "calls_per_second", 0)):
        a, b = seq(OURS, key), seq(FLOOR, key)
        rows.append((title, fmt(a, digits), fmt(b, digits), ratio_text(a, b)))
    values = run["groups"].get("sequential", {}).get("values", {})
    a, b = values.get("cpu_per_call_ours_us"), values.get("cpu_per_call_floor_us")
    rows.append(("sequential op 0, CPU per call, both sides (µs)", fmt(a), fmt(b), ratio_text(a, b)))
    pipe = seq("pipe client straight to the service")
    rows.append(("the pipe client alone to the service, median (µs)", fmt(pipe), fmt(seq(FLOOR)),
                 ratio_text(pipe, seq(FLOOR))))
    for n in CLIENTS:
        group = f"concurrent_{n}"
        a = median_of(run, group, f"{n} clients, ours", "calls_per_second")
        b = median_of(run, group, f"{n} clients, floor (processes)", "calls_per_second")
        rows.append((f"{n} client{'s' if n > 1 else ''}, calls/s", fmt(a, 0), fmt(b, 0), ratio_text(a, b)))
    a = median_of(run, "concurrent_64", "64 clients, ours", "p99_us")
    b = median_of(run, "concurrent_64", "64 clients, floor (processes)", "p99_us")
    rows.append(("64 clients, p99 (µs)", fmt(a, 0), fmt(b, 0), ratio_text(a, b)))
    failed = sum(s.get("failed", 0) for g in run["groups"].values() for s in g.get("series", {}).values())
    rows.append(("failed calls, every series", str(failed), "", ""))
    cold = sorted(run.get("samples", {}).get("cold_call_ms", []))
    if cold:
        rows.append((f"cold call: median, fastest, slowest of {len(cold)} (ms)",
                     f"{middle(cold):.1f}, {cold[0]:.1f}, {cold[-1]:.1f}", "", ""))
    for name in ("history, 1 operand", "history, 100 operands", "update, 1000 operands"):
        rows.append((f"{name}, median (µs)", fmt(median_of(run, "operations", name)), "", ""))
    resources = run.get("resources", [])
    if len(resources) >= 2:
        first, last = resources[0], resources[-1]
        rows.append((f"the service {last['when']}", f"rss {last['rss_kib'] - first['rss_kib']:+d} KiB, threads "
                     f"{last['threads'] - first['threads']:+d}", "", ""))
    return rows


def print_table(runs):
    head = "| |" + "".join(f" {r['run']['system']}: ours | floor | ours/floor |" for r in runs)
    print(head)
    print("|---|" + "---|---|---|" * len(runs))
    tables = [table_rows(r) for r in runs]
    for i, (title, *_) in enumerate(tables[0]):
        cells = "".join(f" {t[i][1]} | {t[i][2]} | {t[i][3]} |" for t in tables)
        print(f"| {title} |{cells}")


def check_results(data):
    """What plot and compare read of a results file is there."""
    for key in ("system", "machine", "date", "commit"):
        if key not in data.get("run", {}):
            raise ValueError(f"no run.{key}")
    sequential = data.get("groups", {}).get("sequential", {}).get("series", {})
    for name in (OURS, FLOOR):
        if name not in sequential:
            raise ValueError(f"no sequential series {name!r}")
        if len(sequential[name].get("quantiles_us", [])) < 2:
            raise ValueError(f"no quantiles for {name!r}")


def check(paths):
    """Each file parses: a results file with what is read of it, a picture
    as SVG with something drawn in it."""
    bad = 0
    for path in paths:
        try:
            if path.endswith(".json"):
                with open(path, encoding="utf-8") as f:
                    data = json.load(f)
                if isinstance(data, dict) and data.get("run", {}).get("tool") == "gemx_bench":
                    check_results(data)
            elif path.endswith(".svg"):
                root = ElementTree.parse(path).getroot()
                if not root.tag.endswith("svg"):
                    raise ValueError(f"its root is {root.tag}, not svg")
                if not any(e.tag.endswith("path") for e in root.iter()):
                    raise ValueError("nothing is drawn in it")
            else:
                raise ValueError("neither JSON nor SVG")
        except (OSError, ValueError, ElementTree.ParseError) as error:
            print(f"plot: {path}: {error}", file=sys.stderr)
            bad += 1
    if not bad:
        print(f"plot: {len(paths)} files parse")
    return 1 if bad else 0


def main(argv):
    if argv[:1] == ["--check"]:
        return check(argv[1:])
    if argv[:1] == ["--table"]:
        print_table([load(p) for p in argv[1:]])
        return 0
    out, compare, names, files = ".", False, None, []
    i = 0
    while i < len(argv):
        if argv[i] == "--out":
            out, i = argv[i + 1], i + 2
        elif argv[i] == "--compare":
            compare, i = True, i + 1
        elif argv[i] == "--names":
            names, i = argv[i + 1:i + 3], i + 3
        else:
            files.append(argv[i])
            i += 1
    import matplotlib
    matplotlib.use("svg")
    import matplotlib.pyplot as plt
    plt.rcParams["svg.hashsalt"] = "gemx"
    os.makedirs(out, exist_ok=True)
    if compare:
        if len(files) != 2:
            print("plot: --compare takes two runs (a file each, or files joined by commas)", file=sys.stderr)
            return 2
        sets = [[load(p) for p in f.split(",")] for f in files]
        names = names or ["before", "after"]
        groups = []
        for system in systems_of(sets[0] + sets[1]):
            members = []
            for name, style, runs in ((names[0], "--", sets[0]), (names[1], "-", sets[1])):
                for run in runs:
                    if run["run"]["system"] == system:
                        members.append((run, name, style))
            groups.append((system, members))
        title = f"before, {names[0]}: {label_of(sets[0][0])}\nafter, {names[1]}: {label_of(sets[1][0])}\n" + \
            machine_of(sets[0] + sets[1])
        written = draw(plt, out, groups, title)
        print_comparison(names, sets)
    else:
        runs = [load(p) for p in files]
        groups = [(system, [(r, "", "-") for r in runs if r["run"]["system"] == system])
                  for system in systems_of(runs)]
        title = "\n".join(label_of(r) for r in runs) + "\n" + machine_of(runs)
        written = draw(plt, out, groups, title)
    for path in written:
        print(f"plot: {path}")
    return check(written)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
