#!/usr/bin/env python3
"""The run's pace in real time: for each profile, a throttling service on
127.0.0.1 (throttle_server.py, rates scaled up to keep runs short) and a run
of N domains by the window (bench_batch program, default settings) and by
domvela-cli (-j 4, default settings). Prints one table: every line answered,
time / the service's own limit time, refused / all requests, blocks after the
first (scaled) minute.

    pace_real.py --build build-bench [--profiles a,b,c] [--scale 4] [--minutes 2]
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time
import urllib.request

import bench_env

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from throttle_server import PROFILES  # noqa: E402


def limit_time(p, lines, scale):
    """Seconds the service itself needs for `lines` at its limit (scaled)."""
    r, b = p["rate"] * scale, p["burst"]
    if "rate2" in p:
        half = lines // 2
        return max(0, half - b) / r + (lines - half) / (p["rate2"] * scale)
    t = max(0, lines - b) / r
    if "maintenance" in p:
        t += p["maintenance"][0] / scale
    return t


def lines_for(p, minutes, scale):
    """A list that takes `minutes` (unscaled) at the profile's limit."""
    seconds = minutes * 60
    if "rate2" in p:
        # half at rate, half at rate2
        return max(10, int(2 * seconds / (1 / p["rate"] + 1 / p["rate2"])))
    if "maintenance" in p:
        seconds -= p["maintenance"][0]
    return max(10, int(seconds * p["rate"] + p["burst"]))


class Server:
    def __init__(self, profile, scale, switch_after):
        args = [sys.executable, os.path.join(HERE, "throttle_server.py"), "--profile", profile,
                "--scale", str(scale)]
        if switch_after is not None:
            args += ["--switch-after", str(switch_after)]
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, text=True, env=bench_env.env())
        line = self.proc.stdout.readline()
        self.port = int(line.split("=")[1])
        self.url = f"http://127.0.0.1:{self.port}"

    def get(self, path):
        with urllib.request.build_opener(urllib.request.ProxyHandler({})).open(self.url + path, timeout=10) as r:
            return r.read()

    def stats(self):
        return json.loads(self.get("/__stats"))

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def run_window(build, url, count, home):
    exe = os.path.join(build, "bench", "bench_batch")
    env = bench_env.env(QT_QPA_PLATFORM="offscreen", XDG_DATA_HOME=os.path.join(home, "data"),
                        XDG_CONFIG_HOME=os.path.join(home, "config"))
    out = subprocess.run([exe, "program", url, str(count), "4"], capture_output=True, text=True, env=env,
                         timeout=3600)
    line = next((l for l in out.stdout.splitlines() if l.startswith("mode=")), None)
    if line is None:
        raise SystemExit(f"bench_batch failed ({out.returncode}):\n{out.stdout}{out.stderr}")
    fig = dict(kv.split("=", 1) for kv in line.split())
    return int(fig["results"])


def run_cli(build, url, count, home):
    exe = os.path.join(build, "domvela-cli")
    env = bench_env.env(DOMVELA_LOOKUP_BASE_URL=url, XDG_DATA_HOME=os.path.join(home, "data"),
                        XDG_CONFIG_HOME=os.path.join(home, "config"))
    domains = "".join(f"d{i}.example.cn\n" for i in range(count))
    out = subprocess.run([exe, "-q", "-j", "4"], input=domains, capture_output=True, text=True, env=env,
                         timeout=3600)
    return sum(1 for l in out.stdout.splitlines() if l.strip())


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--profiles", default="a,b,c,d,e")
    ap.add_argument("--scale", type=float, default=4.0)
    ap.add_argument("--minutes", type=float, default=2.0, help="list length at the service's limit, unscaled")
    ap.add_argument("--front", default="window,cli")
    a = ap.parse_args()
    rows = []
    for name in a.profiles.split(","):
        p = PROFILES[name]
        count = lines_for(p, a.minutes, 1.0)
        for front in a.front.split(","):
            server = Server(name, a.scale, count // 2 if "rate2" in p else None)
            try:
                with tempfile.TemporaryDirectory(prefix="domvela-pace.") as home:
                    server.get("/__reset")
                    started = time.monotonic()
                    answered = (run_window if front == "window" else run_cli)(a.build, server.url, count, home)
                    seconds = time.monotonic() - started
                s = server.stats()
            finally:
                server.stop()
            limit = limit_time(p, count, a.scale)
            late_blocks = sum(1 for t in s["block_at"] if t > 60 / a.scale)
            row = dict(profile=name, front=front, lines=count, answered=answered, seconds=seconds,
                       ratio=seconds / limit if limit else float("nan"),
                       refused=s["refused"] / max(1, s["requests"]), requests=s["requests"],
                       blocks=s["blocks"], late_blocks=late_blocks)
            rows.append(row)
            print(f"  {name} {front:<6} {answered}/{count} answered, {seconds:.1f} s = {row['ratio']:.2f} x limit,"
                  f" refused {100 * row['refused']:.1f} % of {s['requests']}, blocks {s['blocks']}"
                  f" ({late_blocks} after the first minute)", file=sys.stderr, flush=True)
    print(f"Pace in real time: rates x{a.scale:g}, lists of {a.minutes:g} min at the limit, n=4, default settings")
    print("| profile | front end | answered | time / limit | refused | blocks (after 1st min) | goal met |")
    print("|---|---|---|---|---|---|---|")
    for r in rows:
        met = r["answered"] == r["lines"] and r["ratio"] <= 1.3 and r["refused"] <= 0.05 and not r["late_blocks"]
        print(f"| {r['profile']} | {r['front']} | {r['answered']}/{r['lines']} | {r['ratio']:.2f} |"
              f" {100 * r['refused']:.1f} % | {r['blocks']} ({r['late_blocks']}) | {'yes' if met else 'no'} |")


if __name__ == "__main__":
    main()
