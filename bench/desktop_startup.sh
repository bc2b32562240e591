#!/usr/bin/env bash
# Cold start of quarvane-desktop under a private X server, over several runs:
# from process start until the sign-in screen is ready for input and painted
# (the probe's "signin_painted_ms"), and until the probe's own checks are
# done ("startup_ms"); with the machine's load, which the figures follow.
# Given a second probe build (e.g. main's), its runs alternate with these,
# so both figures come from the same minutes.
#
#   bench/desktop_startup.sh [path/to/quarvane-desktop-probe] [runs] [baseline probe]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
program=${1:-$root/build/release/desktop/shell/quarvane-desktop-probe}
runs=${2:-10}
baseline=${3:-}
run_once() {
  local home
  home=$(mktemp -d)
  mkdir -p "$home/config" "$home/runtime" "$home/cache" && chmod 700 "$home/runtime"
  env -u DBUS_SESSION_BUS_ADDRESS HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/runtime" \
    XDG_CACHE_HOME="$home/cache" NO_COLOR=1 QUARVANE_DESKTOP_PROBE="$home/probe.json" \
    timeout 40 "$1" >/dev/null 2>&1
  python3 -c 'import json,sys; r=json.load(open(sys.argv[1])); print(sys.argv[2], r["signin_painted_ms"], r["startup_ms"])' \
    "$home/probe.json" "$1"
  rm -rf "$home"
}
export -f run_once
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
"$root/scripts/with-xvfb" bash -c '
  for i in $(seq 1 '"$runs"'); do for p in "$@"; do run_once "$p"; done; done' _ "$program" ${baseline:+"$baseline"} |
  python3 -c '
import statistics, sys
runs = {}
for line in sys.stdin:
    if line.strip():
        name, painted, done = line.split()
        runs.setdefault(name, []).append((int(painted), int(done)))
for name, rows in runs.items():
    print(f"{name}:")
    for label, i in (("sign-in screen painted", 0), ("probe checks done", 1)):
        t = sorted(r[i] for r in rows)
        print(f"  {label}: median {statistics.median(t)} ms, min {t[0]} ms, max {t[-1]} ms ({len(t)} runs)")
'
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
