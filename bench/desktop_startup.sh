#!/usr/bin/env bash
# Cold start of quarvane-desktop under a private X server, over several runs:
# from the launch of the process until the sign-in screen is ready for input
# and painted (the probe's "signin_painted_ms"), and until the probe's own
# checks are done ("startup_ms"); then the start step by step, each step's
# median time since the launch and the median time it took after the step
# before it (process started, context, GTK, window, the web process, the
# document and its assets, the page's first call, the bundle run, the first
# render, the sign-in screen ready and painted, the load finished); with the
# machine's load, which the figures follow.
# Given a second probe build (e.g. main's), its runs alternate with these,
# so both figures come from the same minutes. Pin it with taskset to keep
# the runs on the same processors.
#
#   bench/desktop_startup.sh [path/to/quarvane-desktop-probe] [runs] [baseline probe]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
program=${1:-$root/build/release/desktop/app/quarvane-desktop-probe}
runs=${2:-10}
baseline=${3:-}
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
"$root/scripts/with-xvfb" python3 - "$runs" "$program" ${baseline:+"$baseline"} <<'PY'
import json, os, shutil, statistics, subprocess, sys, tempfile, time

runs, programs = int(sys.argv[1]), sys.argv[2:]

def run_once(program):
    home = tempfile.mkdtemp()
    try:
        for d in ("config", "runtime", "cache"):
            os.mkdir(os.path.join(home, d), 0o700)
        env = {k: v for k, v in os.environ.items() if k != "DBUS_SESSION_BUS_ADDRESS"}
        env.update(HOME=home, XDG_CONFIG_HOME=f"{home}/config", XDG_RUNTIME_DIR=f"{home}/runtime",
                   XDG_CACHE_HOME=f"{home}/cache", NO_COLOR="1",
                   QUARVANE_DESKTOP_PROBE=f"{home}/probe.json")
        # The steps count from here: the monotonic clock is the program's steady clock.
        env["QUARVANE_DESKTOP_PROBE_LAUNCHED_NS"] = str(time.monotonic_ns())
        subprocess.run([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=40, check=False)
        with open(f"{home}/probe.json") as f:
            return json.load(f)
    finally:
        shutil.rmtree(home, ignore_errors=True)

reports = {p: [] for p in programs}
for _ in range(runs):
    for p in programs:
        reports[p].append(run_once(p))

def summary(values):
    t = sorted(values)
    return f"median {statistics.median(t):.0f} ms, min {t[0]} ms, max {t[-1]} ms ({len(t)} runs)"

for p, rows in reports.items():
    print(f"{p}:")
    print(f"  sign-in screen painted: {summary([r['signin_painted_ms'] for r in rows])}")
    print(f"  probe checks done: {summary([r['startup_ms'] for r in rows])}")
    # Each step in the order of its median time; a step missing from some
    # runs is shown with the count of runs that had it.
    at = {}
    for r in rows:
        for s in r.get("start_steps", []):
            at.setdefault(s["step"], []).append(s["ms"])
    order = sorted(at, key=lambda s: statistics.median(at[s]))
    print("  step (median ms since launch, +ms after the step before)")
    before = 0
    for step in order:
        m = statistics.median(at[step])
        note = "" if len(at[step]) == len(rows) else f" ({len(at[step])} of {len(rows)} runs)"
        print(f"    {m:6.0f}  +{m - before:5.0f}  {step}{note}")
        before = m
PY
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
