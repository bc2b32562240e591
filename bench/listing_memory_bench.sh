#!/usr/bin/env bash
# Peak memory of the commands that read a repository's whole listing, on a
# listing of 1,000,000 files, beside the bound they are held to (300 MiB):
#
#   quarvane sync     in a workspace holding every listed file, read-only,
#                     each with its snapshot: "Already up to date"
#   quarvane status   in the same workspace: "No changes"
#   the desktop's list_files through quarvane-desktop-headless on the same
#                     workspace: the host's peak resident set during the call
#
# The listing's records are the test server's own: a few files are checked in
# first and their records, as the server lists them, are the pattern of the
# 1,000,000 (each with its own path and id), which the server then answers
# every listing request with. The peak is the process's maximum resident set
# (/usr/bin/time) for the command line, and the host's VmHWM after a reset for
# the desktop. Each figure is the largest of QUARVANE_BENCH_ROUNDS (2) runs,
# taken alternately with the binaries of QUARVANE_BENCH_BEFORE (a folder
# holding an earlier `quarvane` and `quarvane-desktop-headless`) when it is
# set, so that before and after come from the same minutes; the answers of
# the two are compared. The load average is printed beside every figure: the
# machine is shared.
#
# Sizes for a quick look: QUARVANE_BENCH_ENTRIES (1000000). QUARVANE_BUILD
# picks the build tree (build/release). Needs jq, curl, python3, GNU time and
# about 1.5 GiB of free memory for the server's copy of the reply.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

entries=${QUARVANE_BENCH_ENTRIES:-1000000}
rounds=${QUARVANE_BENCH_ROUNDS:-2}
before=${QUARVANE_BENCH_BEFORE:-}
goal_mib=300
# shellcheck source=bench/desktop_bench_lib.sh
source "$root/bench/desktop_bench_lib.sh"
cd "$work"
export XDG_CONFIG_HOME="$work/config"
# A step that fails stops the run with its name, never silently.
trap 'echo "bench: stopped at line $LINENO: $BASH_COMMAND (status $?)" >&2' ERR

echo "== listing of $entries files: peak memory of sync, status and list_files" \
  "(goal <= $goal_mib MiB) $(with_load)"
start_server listing
"$quarvane_bin" trust "$url" --yes > /dev/null 2>&1
"$quarvane_bin" login "$url" -u bench > /dev/null
"$quarvane_bin" clone listing ws > /dev/null
make_files 64 4096 "$work/ws"
(cd ws && "$quarvane_bin" checkin --all -m "listing pattern" > /dev/null &&
  "$quarvane_bin" lock release Content/Set*/* > /dev/null)
write_curl_auth
listing_id=$(repo_id_of listing)
curl -sk -K "$work/curl-auth" "$url/api/files/$listing_id/list?limit=100000" > "$work/pattern.json"

# The listing, the files it names (empty, read-only) and their snapshots; the
# reply the server is told to give every listing request.
python3 - "$entries" "$work/pattern.json" "$work/ws" "$work/faults.json" <<'PY'
import json, os, sys
count, pattern_file, ws, faults = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
pattern = json.load(open(pattern_file))["data"]
paths = sorted("Content/Set%02d/Asset_%06d.uasset" % (i % 100, i) for i in range(count))
records = []
snapshots = {}
for i, path in enumerate(paths):
    record = dict(pattern[i % len(pattern)])
    record["path"] = path
    record["id"] = i + 1
    records.append(record)
    full = os.path.join(ws, path)
    if not os.path.exists(full):
        os.makedirs(os.path.dirname(full), exist_ok=True)
        open(full, "wb").close()
    os.chmod(full, 0o444)
    st = os.stat(full)
    snapshots[path] = {"size": st.st_size, "mtime_ms": st.st_mtime_ns // 1000000,
                       "revision": record["current_revision"]}
reply = json.dumps({"success": True, "data": records}, separators=(",", ":"), sort_keys=True)
with open(os.path.join(ws, ".quarvane", "snapshots.json"), "w") as f:
    json.dump({"files": snapshots}, f, separators=(",", ":"))
with open(faults, "w") as f:
    json.dump({"rules": [{"route": "GET /api/files/*/list", "fault": "reply", "status": 200,
                          "reply": reply, "always": True}]}, f)
print(len(reply), file=open(faults + ".bytes", "w"))
PY
reply_bytes=$(cat "$work/faults.json.bytes")
# The server echoes the rule back (as large as the reply); only its status is
# wanted, and a refusal's text.
faults_status=$(curl -sSk -o "$work/faults.out" -w '%{http_code}' -X POST \
  -H 'Content-Type: application/json' --data-binary @"$work/faults.json" "$url/__test/faults")
if [ "$faults_status" != 200 ]; then
  echo "bench: the test server did not take the listing reply (HTTP $faults_status):" \
    "$(head -c 300 "$work/faults.out")" >&2
  exit 1
fi
rm -f "$work/faults.json" "$work/faults.out"
printf '   the reply: %s MiB, %s bytes per file\n' "$((reply_bytes >> 20))" "$((reply_bytes / entries))"

# The builds to compare: "after" is this tree's, "before" the folder's.
names=(after)
declare -A cli_of host_of
cli_of[after]=$quarvane_bin
host_of[after]=$host_bin
if [ -n "$before" ]; then
  names=(before after)
  cli_of[before]=$before/quarvane
  host_of[before]=$before/quarvane-desktop-headless
fi

declare -A peak answer
peak_of() {  # name measure kib: keeps the largest
  local key="$1 $2"
  if [ -z "${peak[$key]:-}" ] || [ "$3" -gt "${peak[$key]}" ]; then peak[$key]=$3; fi
}
cli_run() {  # name measure command...
  local name=$1 measure=$2 status=0
  shift 2
  (cd ws && /usr/bin/time -f '%M' -o "$work/time.out" "${cli_of[$name]}" "$@" \
    > "$work/out.txt" 2> "$work/err.txt") || status=$?
  if [ "$status" != 0 ]; then
    # A command the system killed (memory short) writes nothing of its own:
    # what time saw of its end is in time.out.
    echo "bench: $name quarvane $* ended with status $status:" >&2
    grep -v '^[0-9]*$' "$work/time.out" >&2 || true
    tail -n 5 "$work/err.txt" >&2
    exit 1
  fi
  peak_of "$name" "$measure" "$(tail -n 1 "$work/time.out")"
  answer["$name $measure"]=$(tail -n 1 "$work/out.txt")
}

steps=$(host_sign_in_steps | jq -c --arg id "$listing_id" --arg dir "$work/ws" \
  '. + [{cmd: "clone_repository",
         args: {repoId: $id, repoName: "listing", localPath: $dir, skipDownload: true}},
        {cmd: "list_files", label: "list", peak: true}]')
echo "$steps" > "$work/host.steps"
host_run() {  # name
  host_bin=${host_of[$1]}
  run_host "$work/host.steps" "$work/config-host" > "$work/host.json"
  peak_of "$1" list_files "$(jq .list.peak_kib "$work/host.json")"
  answer["$1 list_files"]="$(jq .list.reply_bytes "$work/host.json") bytes"
}

for ((r = 1; r <= rounds; r++)); do
  for name in "${names[@]}"; do
    cli_run "$name" sync sync
    cli_run "$name" status status
    host_run "$name"
  done
  echo "   round $r done $(with_load)"
done

printf '   %-12s' "measure"
for name in "${names[@]}"; do printf ' %12s' "$name MiB"; done
printf ' %8s  %s\n' "goal" "answer"
for measure in sync status list_files; do
  printf '   %-12s' "$measure"
  for name in "${names[@]}"; do printf ' %12s' "$((peak["$name $measure"] >> 10))"; done
  printf ' %8s  %s\n' "<= $goal_mib" "${answer["after $measure"]}"
  if [ -n "$before" ] && [ "${answer["before $measure"]}" != "${answer["after $measure"]}" ]; then
    echo "   the answers differ: before \"${answer["before $measure"]}\"" >&2
    exit 1
  fi
done
echo "   load average after: $(load_average)"
