#!/usr/bin/env bash
# Cold start of quarvane-desktop under a private X server: from process start
# until the page has rendered and shows its first round trip through the
# bridge (the probe's "startup_ms"), over several runs.
#
#   bench/desktop_startup.sh [path/to/quarvane-desktop-probe] [runs]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
program=${1:-$root/build/release/desktop/shell/quarvane-desktop-probe}
runs=${2:-10}
run_once() {
  local home
  home=$(mktemp -d)
  mkdir -p "$home/config" "$home/runtime" "$home/cache" && chmod 700 "$home/runtime"
  env -u DBUS_SESSION_BUS_ADDRESS HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/runtime" \
    XDG_CACHE_HOME="$home/cache" NO_COLOR=1 QUARVANE_DESKTOP_PROBE="$home/probe.json" \
    timeout 40 "$program" >/dev/null 2>&1
  python3 -c 'import json,sys; r=json.load(open(sys.argv[1])); print(r["startup_ms"])' "$home/probe.json"
  rm -rf "$home"
}
export -f run_once
export program
"$root/scripts/with-xvfb" bash -c '
  for i in $(seq 1 '"$runs"'); do run_once; done' | python3 -c '
import statistics, sys
trip = sorted(int(l) for l in sys.stdin if l.strip())
print(f"runs: {len(trip)}")
print(f"page painted with the bridge round trip shown: median {statistics.median(trip)} ms, min {trip[0]} ms, max {trip[-1]} ms")
'
