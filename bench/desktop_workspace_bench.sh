#!/usr/bin/env bash
# The desktop's workspace scan and file watcher beside `find` on the same
# trees, warm cache, ratios in one run:
#   scan_local_files of 100,000 files (a tenth in ignored generated folders)
#     against `find . -type f`                       (target: at most 1.5x)
#   start_watching on 20,000 folders until its watches are in place
#     against `find -type d`                         (target: at most 2x)
#   "fs-changed" after one write                     (target: at most 0.55 s)
#   the read-only pass after a commit over the scan tree's 100,000 files
#     against `chmod -R a-w` of the same tree         (target: faster)
# Needs a release build (scripts/build release). Usage:
#   bench/desktop_workspace_bench.sh [FILES] [FOLDERS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
harness="$root/build/release/bench/quarvane-desktop-workspace-harness"
files=${1:-100000}
folders=${2:-20000}
work=$(mktemp -d /tmp/quarvane-ws-bench-XXXXXX)
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
# The watcher needs a watch per folder.
limit=$(cat /proc/sys/fs/inotify/max_user_watches 2>/dev/null || echo 0)
if [ "$limit" -lt $((folders + 100)) ]; then
  echo "note: fs.inotify.max_user_watches is $limit; fewer than $folders folders can be watched" >&2
fi

best() {  # the best of three runs of a command printing "{n} {label} {seconds}" or timed here
  local best_s=""
  for _ in 1 2 3; do
    local s
    s=$("$@")
    if [ -z "$best_s" ] || awk "BEGIN{exit !($s < $best_s)}"; then best_s=$s; fi
  done
  echo "$best_s"
}
time_find() {  # seconds of find with the given arguments
  local start end
  start=$(date +%s.%N)
  find "$@" > /dev/null
  end=$(date +%s.%N)
  awk "BEGIN{print $end - $start}"
}

# --- scan tree: 100 folders of files, a tenth of them under Saved/ and
# Intermediate/ (which the default rules ignore)
scan="$work/scan"
python3 - "$scan" "$files" <<'PY'
import os, sys
root, n = sys.argv[1], int(sys.argv[2])
ignored = n // 10
for i in range(n):
    if i < ignored:
        d = os.path.join(root, "Saved" if i % 2 else "Intermediate", "Logs", str(i % 50))
    else:
        d = os.path.join(root, "Content", "Pack%03d" % (i % 100))
    os.makedirs(d, exist_ok=True)
    open(os.path.join(d, "f%06d.uasset" % i), "w").close()
PY
find "$scan" -type f > /dev/null  # warm the cache
"$harness" scan "$scan" > /dev/null
find_scan=$(best time_find "$scan" -type f)
ours_scan=$(best sh -c "\"$harness\" scan \"$scan\" | awk '{print \$3}'")
listed=$("$harness" scan "$scan" | awk '{print $1}')

# --- read-only pass over the scan tree; every round starts from writable files
time_chmod() {  # seconds of `chmod -R a-w` of the tree
  local start end
  chmod -R u+w "$scan"
  start=$(date +%s.%N)
  chmod -R a-w "$scan"
  end=$(date +%s.%N)
  awk "BEGIN{print $end - $start}"
}
time_readonly() {
  chmod -R u+w "$scan"
  "$harness" readonly "$scan" | awk '{print $3}'
}
chmod_s=$(best time_chmod)
ours_readonly=$(best time_readonly)
chmod -R u+w "$scan"

# --- watch tree: $folders folders
watch="$work/watch"
python3 - "$watch" "$folders" <<'PY'
import os, sys
root, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    os.makedirs(os.path.join(root, "d%03d" % (i // 200), "s%05d" % i), exist_ok=True)
PY
find "$watch" -type d > /dev/null
find_dirs=$(best time_find "$watch" -type d)
watch_out=$("$harness" watch "$watch")
ours_watch=$(best sh -c "\"$harness\" watch \"$watch\" | awk 'NR==1{print \$3}'")
watches=$(echo "$watch_out" | awk 'NR==1{print $1}')
latency=$(echo "$watch_out" | awk 'NR==2{print $2}')

printf '%-44s %12s %12s %8s\n' "measure" "quarvane s" "find s" "ratio"
printf '%-44s %12.4f %12.4f %8.2f\n' "scan_local_files, $files files ($listed listed)" \
  "$ours_scan" "$find_scan" "$(awk "BEGIN{print $ours_scan / $find_scan}")"
printf '%-44s %12.4f %12.4f %8.2f\n' "start_watching, $folders folders ($watches watches)" \
  "$ours_watch" "$find_dirs" "$(awk "BEGIN{print $ours_watch / $find_dirs}")"
printf '%-44s %12.4f\n' "fs-changed after one write" "$latency"
printf '%-44s %12.4f %12.4f %8.2f   (peer: chmod -R a-w)\n' "read-only pass, $files files" \
  "$ours_readonly" "$chmod_s" "$(awk "BEGIN{print $ours_readonly / $chmod_s}")"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "(the machine is shared: figures vary from run to run; ratios are taken in the same run)"
