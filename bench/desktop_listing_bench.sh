#!/usr/bin/env bash
# The desktop's file listing, pending-sync count and revision content,
# through the headless host, beside curl and find, in one run:
#
#   a workspace of 100,000 files whose 100,000 paths the server also holds,
#   20 ms added by the server to every request:
#     list_files           vs the slower of curl of the list endpoint and
#                          `find -type f` of the folder    (target: at most 1.5x)
#     check_pending_sync   vs curl of the list endpoint    (target: at most 1.3x)
#   one file of 1 GiB (random, incompressible):
#     get_revision_content vs curl discarding the body     (target: at most 1.5x
#                          the time; peak resident set at most 32 MiB above
#                          the host's before the call)
#
# Each measure is the best of three rounds, taken alternately in the same
# run. The host is signed in and the workspace opened before any timing; the
# server's content is put there at full speed first (not measured). The load
# average is printed before and after: the machine is shared.
#
# Sizes for a quick look: QUARVANE_BENCH_FILES (100000),
# QUARVANE_BENCH_CONTENT_MIB (1024), QUARVANE_BENCH_LATENCY_MS (20),
# QUARVANE_BENCH_ROUNDS (3). QUARVANE_BENCH_BASELINE_HOST names another
# quarvane-desktop-headless whose list_files and check_pending_sync take the
# same rounds right after (a before beside an after). QUARVANE_BUILD picks the build tree
# (build/release). Needs jq, curl, python3, and the content's size twice in
# memory (the server keeps chunks there).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

files=${QUARVANE_BENCH_FILES:-100000}
content_mib=${QUARVANE_BENCH_CONTENT_MIB:-1024}
latency_ms=${QUARVANE_BENCH_LATENCY_MS:-20}
rounds=${QUARVANE_BENCH_ROUNDS:-3}
# shellcheck source=bench/desktop_bench_lib.sh
source "$root/bench/desktop_bench_lib.sh"
cd "$work"

best_of() {  # the smallest of the numbers on standard input
  sort -g | head -n 1
}
time_command() {  # seconds one run of the command takes
  local t0 t1
  t0=$(now)
  "$@" > /dev/null
  t1=$(now)
  elapsed "$t0" "$t1"
}

echo "== listing: $files server and local files, ${latency_ms} ms per request;" \
  "content: $content_mib MiB (load $(load_average))"
start_server listing content
ws="$work/ws"
make_files "$files" 64 "$ws"
upload_tree listing "$ws"
mkdir -p "$work/big/Content"
random_stream 0a0b0c0d0e0f00010203040506070809 | head -c $((content_mib << 20)) \
  > "$work/big/Content/Cinematic.umap"
upload_tree content "$work/big"
rm -rf "$work/big"
write_curl_auth
listing_id=$(repo_id_of listing)
content_id=$(repo_id_of content)
find "$ws" -type f > /dev/null  # warm the cache
set_latency "$latency_ms"

# The workspace is the folder the files came from: clone_repository without
# the download makes it one and opens it. The rounds alternate the three
# steps so a busy moment of the machine falls on all of them alike.
steps=$(host_sign_in_steps | jq -c --arg id "$listing_id" --arg dir "$ws" \
  '. + [{cmd: "clone_repository",
         args: {repoId: $id, repoName: "listing", localPath: $dir, skipDownload: true}}]')
for ((r = 1; r <= rounds; r++)); do
  steps=$(jq -c --arg r "$r" '. + [{cmd: "list_files", label: ("list" + $r)},
                                   {cmd: "check_pending_sync", label: ("pending" + $r)}]' <<< "$steps")
done
echo "$steps" > "$work/listing.steps"
run_host "$work/listing.steps" "$work/config-listing" > "$work/listing.json"
list_s=$(jq '[to_entries[] | select(.key | startswith("list")) | .value.s] | min' "$work/listing.json")
pending_s=$(jq '[to_entries[] | select(.key | startswith("pending")) | .value.s] | min' "$work/listing.json")
rows_bytes=$(jq .list1.reply_bytes "$work/listing.json")
pending=$(jq .pending1.result "$work/listing.json")
# The baseline's host, when given, signed in again from what the first one
# kept and opening the same workspace, takes the same rounds.
baseline_host=${QUARVANE_BENCH_BASELINE_HOST:-}
if [ -n "$baseline_host" ]; then
  jq -c --arg dir "$ws" '[{cmd: "try_restore_auth"}, {cmd: "open_repository", args: {localPath: $dir}}]
    + [.[] | select(.label != null)]' "$work/listing.steps" > "$work/baseline.steps"
  python3 "$driver" "$baseline_host" "$work/config-listing" "$work/baseline.steps" \
    > "$work/baseline.json"
  base_list_s=$(jq '[to_entries[] | select(.key | startswith("list")) | .value.s] | min' "$work/baseline.json")
  base_pending_s=$(jq '[to_entries[] | select(.key | startswith("pending")) | .value.s] | min' \
    "$work/baseline.json")
fi

list_url="$url/api/files/$listing_id/list?limit=100000"
curl_list_s=$(for ((r = 0; r < rounds; r++)); do
  time_command curl -sk -K "$work/curl-auth" -o /dev/null "$list_url"; done | best_of)
find_s=$(for ((r = 0; r < rounds; r++)); do time_command find "$ws" -type f; done | best_of)
slower_s=$(echo "if ($curl_list_s > $find_s) $curl_list_s else $find_s" | bc -l)

# The content in a fresh host, its workspace an empty folder, so the
# resident set before the call is the host's at rest.
steps=$(host_sign_in_steps | jq -c --arg id "$content_id" --arg dir "$work/ws-content" \
  '. + [{cmd: "clone_repository",
         args: {repoId: $id, repoName: "content", localPath: $dir, skipDownload: true}}]')
for ((r = 1; r <= rounds; r++)); do
  steps=$(jq -c --arg r "$r" '. + [{cmd: "get_revision_content", label: ("content" + $r), peak: true,
                                   args: {path: "Content/Cinematic.umap", revision: 1}}]' <<< "$steps")
done
echo "$steps" > "$work/content.steps"
run_host "$work/content.steps" "$work/config-content" > "$work/content.json"
content_s=$(jq '[.[] | .s] | min' "$work/content.json")
growth_kib=$(jq '[.[] | .peak_kib - .rss_before_kib] | max' "$work/content.json")
content_url="$url/api/files/$content_id/content?path=Content%2FCinematic.umap&revision=1"
curl_content_s=$(for ((r = 0; r < rounds; r++)); do
  time_command curl -sk -K "$work/curl-auth" -o /dev/null "$content_url"; done | best_of)

printf '   %-44s %10s %10s %8s %8s\n' "measure" "desktop s" "peer s" "ratio" "target"
printf '   %-44s %10.3f %10.3f %8.3f %8s\n' "list_files ($((rows_bytes >> 10)) KiB of rows)" "$list_s" \
  "$slower_s" "$(ratio "$list_s" "$slower_s")" "<= 1.5"
printf '   %-44s %10s %10.3f\n' "  curl of the list endpoint" "" "$curl_list_s"
printf '   %-44s %10s %10.3f\n' "  find -type f of the folder" "" "$find_s"
printf '   %-44s %10.3f %10.3f %8.3f %8s\n' "check_pending_sync ($pending pending)" "$pending_s" \
  "$curl_list_s" "$(ratio "$pending_s" "$curl_list_s")" "<= 1.3"
if [ -n "$baseline_host" ]; then
  printf '   %-44s %10.3f %10.3f %8.3f\n' "  list_files, baseline host" "$base_list_s" "$slower_s" \
    "$(ratio "$base_list_s" "$slower_s")"
  printf '   %-44s %10.3f %10.3f %8.3f\n' "  check_pending_sync, baseline host" "$base_pending_s" \
    "$curl_list_s" "$(ratio "$base_pending_s" "$curl_list_s")"
fi
printf '   %-44s %10.3f %10.3f %8.3f %8s\n' "get_revision_content, $content_mib MiB" "$content_s" \
  "$curl_content_s" "$(ratio "$content_s" "$curl_content_s")" "<= 1.5"
printf '   %-44s %10s MiB above the resident set before   (target <= 32)\n' \
  "  peak growth of the host" "$((growth_kib >> 10))"
echo "   load average after: $(load_average)"
