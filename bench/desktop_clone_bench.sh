#!/usr/bin/env bash
# The desktop's clone_repository, through the headless host, beside curl and
# the command line's `quarvane clone`, in one run:
#
#   a repository of 10,000 files of 64 KiB (random, incompressible), with
#   20 ms added by the server to every request:
#     curl fetching the same contents by the same endpoint, 16 at once, to
#     /dev/null                                            (the limit)
#     clone_repository into a fresh folder                 (target: at least
#                                                           0.8x curl's throughput)
#     quarvane clone into a fresh folder                   (target: the
#                                                           desktop at least 4x faster)
#
# The repository is put on the server at full speed first (not measured).
# Only the clone call is timed for the desktop (sign-in is not); the command
# line is timed as a whole process, as a user waits for it. The load average
# is printed before and after: the machine is shared.
#
# Sizes for a quick look: QUARVANE_BENCH_FILES (10000), QUARVANE_BENCH_FILE_KIB
# (64), QUARVANE_BENCH_LATENCY_MS (20); QUARVANE_BENCH_SKIP_CLI=1 leaves out
# the command line (about files x latency seconds). QUARVANE_BUILD picks the
# build tree (build/release). Needs jq, curl, python3 and about twice the
# data's size free in the temporary folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

files=${QUARVANE_BENCH_FILES:-10000}
file_kib=${QUARVANE_BENCH_FILE_KIB:-64}
latency_ms=${QUARVANE_BENCH_LATENCY_MS:-20}
# shellcheck source=bench/desktop_bench_lib.sh
source "$root/bench/desktop_bench_lib.sh"
cd "$work"

echo "== clone of $files files of $file_kib KiB, ${latency_ms} ms per request (load $(load_average))"
start_server assets
make_files "$files" $((file_kib << 10)) "$work/src"
upload_tree assets "$work/src"
bytes=$(du -sb --apparent-size src/Content | cut -f1)
rm -rf src
write_curl_auth
id=$(repo_id_of assets)
set_latency "$latency_ms"

# curl: the listed files at their revision, 16 at once.
curl_fetch_all "$id"

# The desktop: sign in (not timed), then clone_repository.
host_sign_in_steps | jq -c --arg id "$id" --arg dir "$work/desk-ws" \
  '. + [{cmd: "clone_repository", label: "clone",
         args: {repoId: $id, repoName: "assets", localPath: $dir}}]' > "$work/clone.steps"
run_host "$work/clone.steps" "$work/desk-config" > "$work/clone.json"
desk_s=$(jq .clone.s "$work/clone.json")
desk_files=$(find "$work/desk-ws" -path "$work/desk-ws/.quarvane" -prune -o -name '*.uasset' -print | wc -l)
desk_bytes=$(du -sb --apparent-size "$work/desk-ws/Content" | cut -f1)
chmod -R u+w "$work/desk-ws" && rm -rf "$work/desk-ws"

cli_s=""
if [ -z "${QUARVANE_BENCH_SKIP_CLI:-}" ]; then
  export XDG_CONFIG_HOME="$work/cli-config"
  set_latency 0
  "$quarvane_bin" trust "$url" --yes > /dev/null 2>&1
  "$quarvane_bin" login "$url" -u bench > /dev/null
  set_latency "$latency_ms"
  t0=$(now)
  "$quarvane_bin" clone assets cli-ws > /dev/null
  t1=$(now)
  cli_s=$(elapsed "$t0" "$t1")
  cli_files=$(find cli-ws -path cli-ws/.quarvane -prune -o -name '*.uasset' -print | wc -l)
fi

printf '   %s MiB in %s files\n' "$((bytes >> 20))" "$files"
printf '   %-34s %9s %9s %8s\n' "" "wall s" "MiB/s" "files"
printf '   %-34s %9.2f %9s %8s\n' "curl, 16 at once, to /dev/null" "$curl_s" \
  "$(mib_per_s "$curl_bytes" "$curl_s")" "$curl_files"
printf '   %-34s %9.2f %9s %8s\n' "clone_repository (desktop)" "$desk_s" \
  "$(mib_per_s "$desk_bytes" "$desk_s")" "$desk_files"
if [ -n "$cli_s" ]; then
  printf '   %-34s %9.2f %9s %8s\n' "quarvane clone (command line)" "$cli_s" \
    "$(mib_per_s "$bytes" "$cli_s")" "$cli_files"
fi
printf '   desktop / curl throughput: %s   (target >= 0.8)\n' \
  "$(ratio "$desk_bytes * $curl_s" "$desk_s * $curl_bytes")"
if [ -n "$cli_s" ]; then
  printf '   command line / desktop time: %s   (target >= 4)\n' "$(ratio "$cli_s" "$desk_s")"
fi
echo "   load average after: $(load_average)"
