#!/usr/bin/env python3
"""Runs the benchmark matrix against a running lookup service and prints one
table; writes bench-runs.csv (every run), bench-summary.csv (the table) and
bench-throughput.svg (lookups/s against the thread count) into the build
folder. Every measurement is a process of its own; figures are medians over
the repeats, and the three contenders run interleaved so that load from other
processes on the machine falls on all of them alike."""
import argparse
import csv
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

import bench_env

HERE = os.path.dirname(os.path.abspath(__file__))
MODES = {"program": "program", "threads": "ref (a) threads", "python": "ref (b) python"}
# The window's run keeps up with the same lookups on plain threads at these
# thread counts, and its user-interface thread spends at most this much CPU
# per lookup.
RATIO_GOAL_THREADS = (1, 8, 32)
UI_CPU_GOALS_US = {1: 40.0, 8: 25.0}
LONG_RUN_THREADS = 16


def parse_args():
    p = argparse.ArgumentParser()
    p.add_argument("--build", required=True)
    p.add_argument("--url", required=True)
    p.add_argument("--nginx-pid", type=int, help="to count the service's own CPU per lookup")
    p.add_argument("--quick", action="store_true", help="small matrix for a first look")
    p.add_argument("--repeats", type=int)
    p.add_argument("--curve-domains", type=int, help="domains per run of the throughput curve")
    p.add_argument("--threads", help="thread counts of the curve, comma-separated")
    p.add_argument("--gap-domains", type=int)
    p.add_argument("--scale", help="domain counts of the scaling row, comma-separated")
    p.add_argument("--long-domains", type=int, help="domains of the long run (0: none)")
    p.add_argument("--million", type=int, help="domains of the long run (record and journal), 0: none")
    p.add_argument("--only-journal", action="store_true",
                   help="only the restore time and the long run's memory")
    p.add_argument("--cli-domains", type=int, help="domains per run of the domvela-cli rows")
    p.add_argument("--cli-big", type=int, help="domains of the domvela-cli memory run")
    p.add_argument("--only-cli", action="store_true", help="run the domvela-cli rows alone")
    p.add_argument("--history-domains", type=int,
                   help="domains per run of the window's history rows, history on and off (0: none)")
    p.add_argument("--history-million", type=int,
                   help="domains of the history's two long runs, the second reusing the first (0: none)")
    p.add_argument("--only-history", action="store_true", help="run the history rows alone")
    a = p.parse_args()
    full = dict(repeats=3, curve_domains=10000, threads="1,4,8,16,32,64", gap_domains=20000,
                scale="1000,10000,100000", long_domains=1000000, million=1000000,
                cli_domains=10000, cli_big=1000000, history_domains=10000, history_million=1000000)
    quick = dict(repeats=1, curve_domains=2000, threads="1,8,32", gap_domains=5000, scale="1000,10000",
                 long_domains=0, million=0, cli_domains=2000, cli_big=100000,
                 history_domains=2000, history_million=100000)
    for k, v in (quick if a.quick else full).items():
        if getattr(a, k) is None:
            setattr(a, k, v)
    a.threads = [int(x) for x in a.threads.split(",") if int(x) > 0]
    # A section given no domains is left out, as are counts of 0 in a list.
    a.scale = [int(x) for x in a.scale.split(",") if int(x) > 0]
    if not a.curve_domains:
        a.threads = []
    return a


class Bench:
    def __init__(self, args):
        self.args = args
        self.exe = os.path.join(args.build, "bench", "bench_batch")
        self.runs = []
        self.data = tempfile.TemporaryDirectory(prefix="domvela-bench-data.")
        # The settings' defaults (自动调速 on), whatever the user's own are.
        self.config = tempfile.TemporaryDirectory(prefix="domvela-bench-config.")

    def measure(self, section, mode, count, n, extra_env=None, data=None):
        if mode == "python":
            cmd = [sys.executable, os.path.join(HERE, "ref_urllib.py"), self.args.url, str(count), str(n)]
        else:
            cmd = [self.exe, mode, self.args.url, str(count), str(n)]
        # Every run keeps its journal: in a data folder of the benchmark's own.
        env = bench_env.env(QT_QPA_PLATFORM="offscreen", XDG_DATA_HOME=data or self.data.name,
                            XDG_CONFIG_HOME=self.config.name, **(extra_env or {}))
        nginx_before = self.nginx_cpu_s()
        out = subprocess.run(cmd, capture_output=True, text=True, env=env, timeout=3600)
        nginx_us = (self.nginx_cpu_s() - nginx_before) * 1e6 / count
        line = next((l for l in out.stdout.splitlines() if l.startswith("mode=")), None)
        if line is None:
            raise SystemExit(f"{' '.join(cmd)} failed ({out.returncode}):\n{out.stdout}{out.stderr}")
        fig = dict(kv.split("=", 1) for kv in line.split())
        run = dict(section=section, mode=mode, N=count, n=n, seconds=float(fig["seconds"]),
                   lookups_per_s=float(fig["lookups_per_s"]), us_per_lookup=float(fig["us_per_lookup"]),
                   max_gap_ms=float(fig["max_gap_ms"]), peak_rss_mib=float(fig["peak_rss_mib"]),
                   cpu_us_per_lookup=float(fig["cpu_us_per_lookup"]),
                   ui_cpu_us_per_lookup=float(fig["ui_cpu_us_per_lookup"]),
                   nginx_cpu_us_per_lookup=nginx_us,
                   results=int(fig["results"]), ok=int(fig["results"]) == count)
        # What the window's thread itself did in its longest gap: computing
        # through it, or waiting for a core.
        gap = next((l for l in out.stdout.splitlines() if l.startswith("longest_gap:")), None)
        if gap:
            g = dict(kv.split("=", 1) for kv in gap.split()[1:])
            run.update(gap_ui_cpu_ms=float(g["ui_cpu_ms"]), gap_at_s=float(g["at_s"]))
        # How long the run waited for its previous answers (reuse on).
        hist = next((l for l in out.stdout.splitlines() if l.startswith("history:")), None)
        if hist:
            h = dict(kv.split("=", 1) for kv in hist.split()[1:])
            run.update(history_found_s=float(h["found_s"]), start_ms=float(h["start_ms"]),
                       gap_after_start_ms=float(h["gap_after_start_ms"]))
        self.runs.append(run)
        print(f"  {section:<10} {mode:<8} N={count:<7} n={n:<3} {run['lookups_per_s']:9.0f}/s "
              f"gap {run['max_gap_ms']:6.1f} ms  rss {run['peak_rss_mib']:6.1f} MiB  "
              f"cpu {run['cpu_us_per_lookup']:5.0f} us (ui {run['ui_cpu_us_per_lookup']:4.0f}), nginx {nginx_us:4.0f} us"
              + (f", gap's own cpu {run['gap_ui_cpu_ms']:.1f} ms at {run['gap_at_s']:.1f} s"
                 if "gap_ui_cpu_ms" in run else "")
              + ("" if run["ok"] else f"  ONLY {run['results']} RESULTS"), file=sys.stderr, flush=True)
        return run

    def nginx_cpu_s(self):
        """CPU seconds used so far by the service's worker processes."""
        if not self.args.nginx_pid:
            return 0.0
        total = 0
        try:
            with open(f"/proc/{self.args.nginx_pid}/task/{self.args.nginx_pid}/children") as f:
                workers = f.read().split()
            for w in workers:
                with open(f"/proc/{w}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                total += int(fields[11]) + int(fields[12])  # utime, stime
        except OSError:
            return 0.0
        return total / os.sysconf("SC_CLK_TCK")

    def idle_gap(self, seconds):
        out = subprocess.run([self.exe, "idle", f"{seconds:.3f}"], capture_output=True, text=True,
                             env=bench_env.env(), timeout=3600)
        gap = float(re.search(r"max_gap_ms=([0-9.]+)", out.stdout).group(1))
        print(f"  gap        idle     {seconds:.1f} s          gap {gap:6.1f} ms (no run: the machine's own stalls)",
              file=sys.stderr, flush=True)
        return gap

    def median(self, section, mode, key, count=None, n=None):
        vals = [r[key] for r in self.runs if r["section"] == section and r["mode"] == mode
                and (count is None or r["N"] == count) and (n is None or r["n"] == n)]
        return statistics.median(vals) if vals else float("nan")


def run_offscreen(build, name, what):
    """Runs bench/<name> offscreen; its output, or None and why it was not run."""
    exe = os.path.join(build, "bench", name)
    if not os.path.exists(exe):
        return None, f"{name} not built; {what} not measured"
    env = bench_env.env(QT_QPA_PLATFORM="offscreen")
    out = subprocess.run([exe], capture_output=True, text=True, env=env, timeout=600)
    return (out.stdout + out.stderr).strip(), None


def run_import(build):
    text, missing = run_offscreen(build, "bench_import", "import time")
    if text is None:
        return None, missing
    m = re.search(r"seconds=([0-9.]+)", text) or re.search(r"([0-9.]+)\s*s\b", text)
    return (float(m.group(1)) if m else None), text


def run_results(build):
    """Tidy time and record memory for 1,000,000 lines, from bench_results."""
    text, missing = run_offscreen(build, "bench_results", "tidy and record")
    if text is None:
        return None, None, missing
    m = re.search(r"tidy_seconds=([0-9.]+) record_mb=([0-9.]+)", text)
    return (float(m.group(1)) if m else None), (float(m.group(2)) if m else None), text


def run_main_domains(text):
    """The 整理为主域名 command's time for 1,000,000 lines, from bench_results' output."""
    m = re.search(r"main_domain_seconds=([0-9.]+)", text or "")
    return float(m.group(1)) if m else None


def run_xlsx(build):
    """Time and peak memory of the XLSX of a 1,000,000-line run, from bench_xlsx."""
    text, missing = run_offscreen(build, "bench_xlsx", "XLSX export")
    if text is None:
        return None, None, missing
    m = re.search(r"xlsx_seconds=([0-9.]+) xlsx_peak_mib=([0-9.]+)", text)
    return (float(m.group(1)) if m else None), (float(m.group(2)) if m else None), text


def run_restore(build):
    """Restore of an interrupted 1,000,000-line run to a window ready for input, from bench_restore."""
    text, missing = run_offscreen(build, "bench_restore", "restore")
    if text is None:
        return None, missing
    m = re.search(r"restore_seconds=([0-9.]+).* ok=1", text)
    return (float(m.group(1)) if m else None), text


def journal_targets(a, b):
    """The restore time and the long run's peak memory, as targets."""
    targets = []
    restore_s, restore_text = run_restore(a.build)
    print(f"  restore    {restore_text}", file=sys.stderr, flush=True)
    if restore_s is not None:
        targets.append(("restore of an interrupted 1,000,000-line run", restore_s, "s", "<", 2.0))
    if a.million:
        run = b.measure("million", "program", a.million, 32)
        targets.append((f"peak RSS, {a.million} domains, record and journal", run["peak_rss_mib"],
                        "MiB", "<", 300.0))
    return targets, restore_text


def run_cli(exe, url, count, n, csv=None):
    """One domvela-cli run of `count` domains at -j n, as a pipeline runs it:
    wall time, result lines on standard output (or rows of the CSV written
    with -o csv instead), peak RSS."""
    env = bench_env.env(DOMVELA_LOOKUP_BASE_URL=url)
    domains = "".join(f"d{i}.example.cn\n" for i in range(count)).encode()
    with open(os.devnull, "wb") as sink:
        started = time.monotonic()
        proc = subprocess.Popen([exe, "-q", "-j", str(n)] + (["-o", csv] if csv else []), stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=sink, env=env)
        writer = __import__("threading").Thread(target=lambda: (proc.stdin.write(domains), proc.stdin.close()))
        writer.start()
        lines = sum(1 for _ in proc.stdout)
        writer.join()
        _, status, usage = os.wait4(proc.pid, 0)
        seconds = time.monotonic() - started
    if csv:
        with open(csv, "rb") as f:
            lines = f.read().count(b"\r\n") - 1  # the header
        os.remove(csv)
    return dict(lookups_per_s=count / seconds, peak_rss_mib=usage.ru_maxrss / 1024.0,
                ok=lines == count and os.waitstatus_to_exitcode(status) == 0, lines=lines)


def cli_rows(b, a):
    """domvela-cli against ref (a) at the goal's thread counts, interleaved,
    and one large run for its peak memory: (table lines, summary, targets)."""
    exe = os.path.join(a.build, "domvela-cli")
    lines, summary, targets, runs = [], [], [], {}
    print(f"domvela-cli: N={a.cli_domains}, n={list(RATIO_GOAL_THREADS)}; N={a.cli_big} for memory",
          file=sys.stderr)
    for _ in range(a.repeats if a.cli_domains else 0):
        for n in RATIO_GOAL_THREADS:
            b.measure("cli", "threads", a.cli_domains, n)
            run = run_cli(exe, a.url, a.cli_domains, n)
            runs.setdefault(n, []).append(run)
            print(f"  cli        cli      N={a.cli_domains:<7} n={n:<3} {run['lookups_per_s']:9.0f}/s "
                  f"rss {run['peak_rss_mib']:6.1f} MiB" + ("" if run["ok"] else f"  ONLY {run['lines']} LINES"),
                  file=sys.stderr, flush=True)
    if a.cli_domains:
        lines.append(f"domvela-cli, N={a.cli_domains} domains per run, median of {a.repeats} (lookups/s)")
        lines.append(f"{'n':>4} {'cli':>10} {'ref (a)':>10} {'cli/(a)':>9} {'RSS MiB':>8}")
    for n in runs:
        cli = statistics.median(r["lookups_per_s"] for r in runs[n])
        ref = b.median("cli", "threads", "lookups_per_s", n=n)
        rss = statistics.median(r["peak_rss_mib"] for r in runs[n])
        lines.append(f"{n:>4} {cli:>10.0f} {ref:>10.0f} {cli / ref:>9.2f} {rss:>8.1f}")
        summary.append((f"lookups/s domvela-cli n={n}", cli, "1/s", "", ""))
        targets.append((f"domvela-cli / ref (a), n={n}", cli / ref, "x", ">=", 1.0))
    if not a.cli_big:
        return lines, summary, targets
    # The whole CSV written at the end, as a nightly job keeps it.
    big = run_cli(exe, a.url, a.cli_big, 32, csv=os.path.join(b.data.name, "big.csv"))
    print(f"  cli        cli      N={a.cli_big:<7} n=32  {big['lookups_per_s']:9.0f}/s "
          f"rss {big['peak_rss_mib']:6.1f} MiB" + ("" if big["ok"] else f"  ONLY {big['lines']} LINES"),
          file=sys.stderr, flush=True)
    lines.append(f"{a.cli_big} domains at n=32, -o csv: {big['lookups_per_s']:.0f}/s, peak RSS {big['peak_rss_mib']:.1f} MiB"
                 + ("" if big["ok"] else f", ONLY {big['lines']} LINES"))
    targets.append((f"domvela-cli peak RSS, {a.cli_big} domains, -o csv", big["peak_rss_mib"], "MiB", "<", 150.0))
    return lines, summary, targets


def history_rows(b, a):
    """The window with its history of answers: the user-interface thread's CPU
    per lookup with 记录查询历史 on and off, and two runs of a long list in a
    data folder of their own, the second with 复用7天内的结果: the first's
    database size, the second's wait for its previous answers, its rate and
    its longest stall."""
    lines, summary, targets = [], [], []
    if a.history_domains:
        print(f"history: N={a.history_domains}, n=1,8, on and off, {a.repeats} repeats", file=sys.stderr)
        kept = tempfile.TemporaryDirectory(prefix="domvela-bench-history.")
        for _ in range(a.repeats):
            for n in (1, 8):
                for keep in ("off", "on"):
                    b.measure(f"history-{keep}", "program", a.history_domains, n, {"BENCH_HISTORY": keep},
                              kept.name if keep == "on" else None)
                # ref (a)'s whole CPU per lookup, interleaved: the window's
                # thread is reported as a share of it, which the machine's
                # speed does not move.
                b.measure("history-ref", "threads", a.history_domains, n)
        lines.append(f"Window with the history of answers, N={a.history_domains}, median of {a.repeats}:"
                     f" UI thread CPU per lookup (us), lookups/s, ref (a)'s whole CPU per lookup (us) and"
                     f" the UI thread's (history on) share of it")
        lines.append(f"{'n':>4} {'UI us off':>10} {'UI us on':>10} {'1/s off':>9} {'1/s on':>9} {'(a) us':>7}"
                     f" {'UI/(a)':>7}")
        for n in (1, 8):
            ui = {k: b.median(f"history-{k}", "program", "ui_cpu_us_per_lookup", n=n) for k in ("off", "on")}
            rate = {k: b.median(f"history-{k}", "program", "lookups_per_s", n=n) for k in ("off", "on")}
            cpu_a = b.median("history-ref", "threads", "cpu_us_per_lookup", n=n)
            lines.append(f"{n:>4} {ui['off']:>10.1f} {ui['on']:>10.1f} {rate['off']:>9.0f} {rate['on']:>9.0f}"
                         f" {cpu_a:>7.0f} {ui['on'] / cpu_a:>7.2f}")
            summary.append((f"UI thread CPU / ref (a) CPU per lookup, history on, n={n}", ui["on"] / cpu_a, "x", "",
                            ""))
            summary.append((f"CPU us per lookup program UI thread, history on, n={n}", ui["on"], "us", "", ""))
            summary.append((f"CPU us per lookup program UI thread, history off, n={n}", ui["off"], "us", "", ""))
            targets.append((f"UI thread CPU per lookup, history on, n={n}", ui["on"], "us", "<=",
                            UI_CPU_GOALS_US[n]))
    if a.history_million:
        count = a.history_million
        print(f"history: two runs of {count} domains at n=32, the second reusing the first's", file=sys.stderr)
        data = tempfile.TemporaryDirectory(prefix="domvela-bench-history.")
        first = b.measure("history-first", "program", count, 32, {"BENCH_HISTORY": "on"}, data.name)
        db = os.path.join(data.name, "Domvela", "history.sqlite3")
        size_mb = sum(os.path.getsize(p) for p in (db, db + "-wal") if os.path.exists(p)) / 1e6
        wal_mb = os.path.getsize(db + "-wal") / 1e6 if os.path.exists(db + "-wal") else 0.0
        second = b.measure("history-reuse", "program", count, 32,
                           {"BENCH_HISTORY": "on", "BENCH_REUSE_DAYS": "7"}, data.name)
        per_million = size_mb * 1e6 / count
        lines.append(f"History, {count} domains at n=32: database {size_mb:.1f} MB after the first run"
                     f" (of it {wal_mb:.1f} MB not yet checkpointed from the WAL)"
                     f" ({per_million:.1f} MB per 1,000,000 answers); the first run {first['lookups_per_s']:.0f}/s,"
                     f" longest stall {first['max_gap_ms']:.1f} ms; the second, reusing them,"
                     f" {second['lookups_per_s']:.0f} lines/s after {second.get('history_found_s', float('nan')):.2f} s"
                     f" finding them, longest stall {second['max_gap_ms']:.1f} ms (the 开始 handler"
                     f" {second['start_ms']:.0f} ms of it; after it {second['gap_after_start_ms']:.1f} ms),"
                     f" peak RSS {second['peak_rss_mib']:.0f} MiB")
        summary.append((f"history database per 1,000,000 answers", per_million, "MB", "", ""))
        targets.append(("history database per 1,000,000 answers", per_million, "MB", "<", 100.0))
        targets.append((f"previous answers of {count:,} lines found (window)",
                        second.get("history_found_s", float("nan")), "s", "<", 2.0))
        targets.append((f"second run of {count:,} lines, reuse on", second["lookups_per_s"], "lines/s", ">=",
                        50000.0))
        targets.append((f"longest stall of the second run of {count:,} lines, reuse on", second["max_gap_ms"],
                        "ms", "<", 50.0))
        targets.append((f"the same after its 开始 handler", second["gap_after_start_ms"], "ms", "<", 50.0))
        targets.append((f"longest stall of a {count:,}-line run, history on", first["max_gap_ms"], "ms", "<",
                        50.0))
        targets.append((f"peak RSS of a {count:,}-line run, history on", first["peak_rss_mib"], "MiB", "<",
                        300.0))
    return lines, summary, targets


def print_targets(lines, summary, targets):
    for name, value, unit, op, goal in targets:
        met = value >= goal if op == ">=" else value <= goal if op == "<=" else value < goal
        lines.append(f"  {name:<48} {value:>9.2f} {unit:<3} goal {op} {goal:g}  {'met' if met else 'MISSED'}")
        summary.append((name, value, unit, f"{op} {goal:g}", "met" if met else "missed"))


def svg_chart(path, threads, series, subtitle):
    """Lookups/s against n (n on a log scale), one line per contender."""
    w, h, left, right, top, bottom = 720, 420, 70, 170, 48, 50
    pw, ph = w - left - right, h - top - bottom
    ymax = max(v for vals in series.values() for v in vals if v == v) * 1.1
    step = 10 ** len(str(int(ymax / 5))) / 10
    while ymax / step > 8:
        step *= 2
    import math
    lx = [math.log2(n) for n in threads]
    x = lambda n: left + (math.log2(n) - lx[0]) / ((lx[-1] - lx[0]) or 1) * pw
    y = lambda v: top + ph - v / ymax * ph
    colors = {"program": "#d62728", "threads": "#1f77b4", "python": "#2ca02c"}
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}" font-family="sans-serif" font-size="12">',
           f'<rect width="{w}" height="{h}" fill="white"/>',
           f'<text x="{left + pw / 2}" y="22" text-anchor="middle" font-size="15">Lookups per second against thread count</text>',
           f'<text x="{left + pw / 2}" y="36" text-anchor="middle" fill="#555">{subtitle}</text>']
    v = 0.0
    while v <= ymax:
        out.append(f'<line x1="{left}" y1="{y(v):.1f}" x2="{left + pw}" y2="{y(v):.1f}" stroke="#ddd"/>')
        out.append(f'<text x="{left - 6}" y="{y(v) + 4:.1f}" text-anchor="end">{v:g}</text>')
        v += step
    for n in threads:
        out.append(f'<line x1="{x(n):.1f}" y1="{top}" x2="{x(n):.1f}" y2="{top + ph}" stroke="#eee"/>')
        out.append(f'<text x="{x(n):.1f}" y="{top + ph + 16}" text-anchor="middle">{n}</text>')
    out.append(f'<rect x="{left}" y="{top}" width="{pw}" height="{ph}" fill="none" stroke="#333"/>')
    out.append(f'<text x="{left + pw / 2}" y="{h - 10}" text-anchor="middle">threads (n)</text>')
    out.append(f'<text transform="translate(16,{top + ph / 2}) rotate(-90)" text-anchor="middle">lookups/s</text>')
    for i, (mode, vals) in enumerate(series.items()):
        pts = " ".join(f"{x(n):.1f},{y(v):.1f}" for n, v in zip(threads, vals) if v == v)
        out.append(f'<polyline points="{pts}" fill="none" stroke="{colors[mode]}" stroke-width="2"/>')
        for n, v in zip(threads, vals):
            if v == v:
                out.append(f'<circle cx="{x(n):.1f}" cy="{y(v):.1f}" r="3" fill="{colors[mode]}"/>')
        ly = top + 20 + i * 20
        out.append(f'<line x1="{left + pw + 12}" y1="{ly}" x2="{left + pw + 32}" y2="{ly}" stroke="{colors[mode]}" stroke-width="2"/>')
        out.append(f'<text x="{left + pw + 38}" y="{ly + 4}">{MODES[mode]}</text>')
    out.append("</svg>")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


def main():
    a = parse_args()
    b = Bench(a)
    started = time.time()
    if a.only_journal:
        print(f"journal: restore, and a run of {a.million} domains at n=32", file=sys.stderr)
        targets, _ = journal_targets(a, b)
        lines = ["Targets"]
        print_targets(lines, [], targets)
        print("\n".join(lines))
        return
    if a.only_history:
        hist_lines, hist_summary, hist_targets = history_rows(b, a)
        hist_lines += ["", "Targets"]
        print_targets(hist_lines, hist_summary, hist_targets)
        print("\n".join(hist_lines))
        return
    if a.only_cli:
        cli_lines, cli_summary, cli_targets = cli_rows(b, a)
        cli_lines += ["", "Targets"]
        print_targets(cli_lines, cli_summary, cli_targets)
        print("\n".join(cli_lines))
        return

    # One run left out of every figure: the first after a build pays for cold
    # caches and a machine still settling from the compiler.
    warm_up = max(a.curve_domains, a.gap_domains, *a.scale, 4) // 4
    b.measure("warm-up", "program", warm_up, 1)
    print(f"throughput: N={a.curve_domains}, n={a.threads}, {a.repeats} repeats", file=sys.stderr)
    for _ in range(a.repeats):
        for n in a.threads:
            for mode in MODES:
                b.measure("curve", mode, a.curve_domains, n)
    print(f"responsiveness: N={a.gap_domains}, n=32", file=sys.stderr)
    idle_gaps = []
    for _ in range(a.repeats if a.gap_domains else 0):
        run = b.measure("gap", "program", a.gap_domains, 32)
        b.measure("gap", "threads", a.gap_domains, 32)
        idle_gaps.append(b.idle_gap(run["seconds"]))
    print(f"scaling: N={a.scale}, n=8", file=sys.stderr)
    for _ in range(a.repeats):
        for count in a.scale:
            b.measure("scale", "program", count, 8)
    # What grows with the run (the results list, the run's record) must not
    # stall the window longer as it grows: one run of a million lines.
    if a.long_domains:
        print(f"long run: N={a.long_domains}, n={LONG_RUN_THREADS}", file=sys.stderr)
        b.measure("long", "program", a.long_domains, LONG_RUN_THREADS)
    cli_lines, cli_summary, cli_targets = cli_rows(b, a)
    hist_lines, hist_summary, hist_targets = history_rows(b, a)
    import_s, import_text = run_import(a.build)
    tidy_s, record_mb, results_text = run_results(a.build)
    main_domain_s = run_main_domains(results_text)
    xlsx_s, xlsx_mib, xlsx_text = run_xlsx(a.build)
    print(f"journal: restore, and a run of {a.million} domains at n=32", file=sys.stderr)
    journal_goals, restore_text = journal_targets(a, b)

    summary = []  # (figure, value, unit, goal, met)
    lines = []
    lines.append(f"Throughput, N={a.curve_domains} domains per run, median of {a.repeats} (lookups/s); gap: largest"
                 f" timer gap (ms) in the window / in ref (a)'s main thread; CPU: process CPU per lookup, of it the"
                 f" window's UI thread, ref (a)'s, and the UI thread's share of ref (a)'s")
    lines.append(f"{'n':>4} {'program':>10} {'ref (a)':>10} {'ref (b)':>10} {'prog/(a)':>9} {'prog/(b)':>9}"
                 f" {'gap ms':>7} {'gap (a)':>7} {'RSS MiB':>8} {'CPU us':>7} {'UI us':>6} {'(a) us':>7}"
                 f" {'UI/(a)':>6}")
    series = {m: [] for m in MODES}
    for n in a.threads:
        med = {m: b.median("curve", m, "lookups_per_s", n=n) for m in MODES}
        for m in MODES:
            series[m].append(med[m])
        ra, rb = med["program"] / med["threads"], med["program"] / med["python"]
        gap = b.median("curve", "program", "max_gap_ms", n=n)
        gap_a = b.median("curve", "threads", "max_gap_ms", n=n)
        rss = b.median("curve", "program", "peak_rss_mib", n=n)
        cpu = b.median("curve", "program", "cpu_us_per_lookup", n=n)
        ui = b.median("curve", "program", "ui_cpu_us_per_lookup", n=n)
        cpu_a = b.median("curve", "threads", "cpu_us_per_lookup", n=n)
        lines.append(f"{n:>4} {med['program']:>10.0f} {med['threads']:>10.0f} {med['python']:>10.0f}"
                     f" {ra:>9.2f} {rb:>9.2f} {gap:>7.1f} {gap_a:>7.1f} {rss:>8.1f} {cpu:>7.0f} {ui:>6.0f} {cpu_a:>7.0f}"
                     f" {ui / cpu_a:>6.2f}")
        for m in MODES:
            summary.append((f"lookups/s {MODES[m]} n={n}", med[m], "1/s", "", ""))
        summary.append((f"CPU us per lookup program n={n}", cpu, "us", "", ""))
        summary.append((f"CPU us per lookup program UI thread n={n}", ui, "us", "", ""))
        summary.append((f"CPU us per lookup ref (a) n={n}", cpu_a, "us", "", ""))
        summary.append((f"UI thread CPU / ref (a) CPU per lookup n={n}", ui / cpu_a, "x", "", ""))
        summary.append((f"program/ref (a) n={n}", ra, "x", "", ""))
        summary.append((f"program/ref (b) n={n}", rb, "x", ">= 4" if n == 8 else "", ""))

    nginx = [r["nginx_cpu_us_per_lookup"] for r in b.runs if r["section"] == "curve"]
    if a.nginx_pid and nginx:
        lines.append(f"nginx's own CPU per lookup, median over all runs above: {statistics.median(nginx):.0f} us"
                     f" (on the same {os.cpu_count()} cores)")
        summary.append(("nginx CPU us per lookup (median)", statistics.median(nginx), "us", "", ""))
    lines.append("")
    lines += cli_lines
    summary += cli_summary
    lines.append("")
    lines += hist_lines
    summary += hist_summary
    lines.append("")
    lines.append(f"Scaling, program, n=8, median of {a.repeats}")
    lines.append(f"{'N':>8} {'us/lookup':>10} {'lookups/s':>10} {'RSS MiB':>8}")
    cost = {}
    for count in a.scale:
        cost[count] = b.median("scale", "program", "us_per_lookup", count=count)
        rss = b.median("scale", "program", "peak_rss_mib", count=count)
        lines.append(f"{count:>8} {cost[count]:>10.1f} {1e6 / cost[count]:>10.0f} {rss:>8.1f}")
        summary.append((f"us per lookup N={count}", cost[count], "us", "", ""))
        summary.append((f"peak RSS N={count}", rss, "MiB", "", ""))

    targets = []
    for n in RATIO_GOAL_THREADS:
        if n in a.threads:
            targets.append((f"program / ref (a), n={n}", summary_value(summary, f"program/ref (a) n={n}"),
                            "x", ">=", 0.8))
    if 8 in a.threads:
        targets.append(("program / ref (b), n=8", summary_value(summary, "program/ref (b) n=8"), "x", ">=", 4.0))
    for n, goal in UI_CPU_GOALS_US.items():
        if n in a.threads:
            targets.append((f"UI thread CPU per lookup, n={n}",
                            summary_value(summary, f"CPU us per lookup program UI thread n={n}"), "us", "<=", goal))
    gap_med = b.median("gap", "program", "max_gap_ms")
    gap_max = max((r["max_gap_ms"] for r in b.runs if r["section"] == "gap" and r["mode"] == "program"),
                  default=float("nan"))
    gap_a_med = b.median("gap", "threads", "max_gap_ms")
    idle_med = statistics.median(idle_gaps) if idle_gaps else float("nan")
    if a.gap_domains:
        targets.append((f"largest timer gap, {a.gap_domains} lookups, n=32 (median)", gap_med, "ms", "<", 50.0))
        summary.append((f"largest timer gap N={a.gap_domains} n=32 worst run", gap_max, "ms", "", ""))
        summary.append(("largest timer gap, idle process, same time (median)", idle_med, "ms", "", ""))
        summary.append((f"largest timer gap N={a.gap_domains} n=32, ref (a) main thread (median)", gap_a_med,
                        "ms", "", ""))
    if a.long_domains:
        targets.append((f"longest stall of a {a.long_domains:,}-line run, n={LONG_RUN_THREADS}",
                        b.median("long", "program", "max_gap_ms"), "ms", "<", 50.0))
        summary.append((f"longest stall of a {a.long_domains:,}-line run: the window thread's own CPU in it",
                        b.median("long", "program", "gap_ui_cpu_ms"), "ms", "", ""))
    if a.scale:
        lo, hi = min(a.scale), max(a.scale)
        targets.append((f"cost per lookup N={hi} / N={lo}", cost[hi] / cost[lo], "x", "<=", 1.3))
        targets.append((f"peak RSS, {hi} domains + results",
                        b.median("scale", "program", "peak_rss_mib", count=hi), "MiB", "<", 150.0))
    if import_s is not None:
        targets.append(("import 1,000,000 lines with count", import_s, "s", "<", 2.0))
    if tidy_s is not None:
        targets.append(("tidy 1,000,000 lines", tidy_s, "s", "<", 1.0))
    if record_mb is not None:
        targets.append(("run record of 1,000,000 lines", record_mb, "MB", "<", 100.0))
    if main_domain_s is not None:
        targets.append(("main domains of 1,000,000 lines", main_domain_s, "s", "<", 2.0))
    if xlsx_s is not None:
        targets.append(("XLSX of 1,000,000 rows", xlsx_s, "s", "<", 15.0))
        targets.append(("XLSX of 1,000,000 rows, peak memory", xlsx_mib, "MiB", "<", 300.0))

    targets += journal_goals

    lines.append("")
    lines.append(f"Timer gap during {a.gap_domains} lookups at n=32: median {gap_med:.1f} ms, worst {gap_max:.1f} ms;"
                 f" an idle process on this machine over the same time: median {idle_med:.1f} ms;"
                 f" ref (a)'s main thread (a bare timer while the same lookups run): median {gap_a_med:.1f} ms")
    lines.append("")
    lines.append("Targets")
    print_targets(lines, summary, targets + cli_targets + hist_targets)
    failed = [r for r in b.runs if not r["ok"]]
    if failed:
        lines.append(f"  {len(failed)} run(s) returned fewer result lines than domains")
    lines.append("")
    lines.append(f"Import: {import_text}")
    lines.append(f"Tidy and record: {results_text}")
    lines.append(f"XLSX: {xlsx_text}")
    lines.append(f"Restore: {restore_text}")
    lines.append(f"({time.time() - started:.0f} s in all)")
    print("\n".join(lines))

    with open(os.path.join(a.build, "bench-runs.csv"), "w", newline="") as f:
        fields = list(dict.fromkeys(k for r in b.runs for k in r))  # program runs have more
        w = csv.DictWriter(f, fieldnames=fields)
        w.writeheader()
        w.writerows(b.runs)
    with open(os.path.join(a.build, "bench-summary.csv"), "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["figure", "value", "unit", "goal", "met"])
        w.writerows((k, f"{v:.3f}", u, g, m) for k, v, u, g, m in summary)
    if a.threads:
        svg_chart(os.path.join(a.build, "bench-throughput.svg"), a.threads, series,
                  f"{a.curve_domains} domains per run, median of {a.repeats}, nginx on 127.0.0.1")
    print(f"wrote {a.build}/bench-summary.csv, bench-runs.csv, bench-throughput.svg")


def summary_value(summary, key):
    return next(v for k, v, *_ in summary if k == key)


if __name__ == "__main__":
    main()
