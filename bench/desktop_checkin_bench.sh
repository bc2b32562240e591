#!/usr/bin/env bash
# The desktop's checkin_files and sync_files, through the headless host,
# beside their peers, in one run, the load average beside every figure:
#
#   checkin: 3 x 512 MiB + 5,000 x 100 KiB (random, incompressible), 20 ms
#   added by the server to every request, each uploader on a fresh server:
#     the transfer engine alone (upload_driver + one commit, the engine row
#       of bench/transfer_bench.sh)               (target: checkin_files at
#                                                  most 1.1x its time)
#     the transport limit: the same compressed chunks PUT by curl with as
#       many connections as the engine reached, then the same commit
#                                                 (target: at most 1.15x)
#     checkin_files                               (the figure)
#     quarvane checkin --all                      (target: checkin_files at
#                                                  least 4x faster)
#     restic backup into a local repository       (shown, no target)
#   sync: 10,000 files of 64 KiB into an empty workspace, 20 ms per request:
#     curl 16 at once to /dev/null                (target: at least 0.8x
#                                                  curl's throughput)
#     the least time quarvane sync can take: it waits for each download
#       before the next, so one added delay per file (target: sync_files
#                                                  faster)
#   synccli: quarvane sync of the same files, timed (minutes at 20 ms, so a
#   section of its own);
#   nochange: a sync of a workspace of 100,000 files that holds them all,
#   20 ms per request: nothing downloaded, against curl of the sync list plus
#   `find -type f` of the workspace               (target: at most 2x);
#   whether snapshots.json was rewritten is shown. The workspace is the
#   folder the files were uploaded from, with the snapshots and read-only
#   files a sync leaves written beside them.
#
# Only the command is timed for the desktop (sign-in and the workspace's
# opening are not); the command line and curl are timed as whole processes.
# Sizes for a quick look: QUARVANE_BENCH_LARGE_FILES (3) of
# QUARVANE_BENCH_LARGE_MIB (512), QUARVANE_BENCH_SMALL_FILES (5000) of
# QUARVANE_BENCH_SMALL_KIB (100), QUARVANE_BENCH_SYNC_FILES (10000) of
# QUARVANE_BENCH_SYNC_FILE_KIB (64), QUARVANE_BENCH_NOCHANGE_FILES (100000),
# QUARVANE_BENCH_NOCHANGE_ROUNDS (3: the best of them is shown),
# QUARVANE_BENCH_BASELINE_HOST (another quarvane-desktop-headless, its
# no-change sync timed in the same rounds: a before beside an after),
# QUARVANE_BENCH_LATENCY_MS (20), QUARVANE_BENCH_SECTIONS ("checkin sync
# synccli nochange"). QUARVANE_BUILD picks the build tree (build/release). Needs jq,
# curl, python3, restic (optional), the check-in's data three times over in
# the temporary folder, and twice in memory (the server keeps chunks there).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

large_files=${QUARVANE_BENCH_LARGE_FILES:-3}
large_mib=${QUARVANE_BENCH_LARGE_MIB:-512}
small_files=${QUARVANE_BENCH_SMALL_FILES:-5000}
small_kib=${QUARVANE_BENCH_SMALL_KIB:-100}
sync_files=${QUARVANE_BENCH_SYNC_FILES:-10000}
sync_file_kib=${QUARVANE_BENCH_SYNC_FILE_KIB:-64}
nochange_files=${QUARVANE_BENCH_NOCHANGE_FILES:-100000}
nochange_rounds=${QUARVANE_BENCH_NOCHANGE_ROUNDS:-3}
baseline_host=${QUARVANE_BENCH_BASELINE_HOST:-}
latency_ms=${QUARVANE_BENCH_LATENCY_MS:-20}
sections=" ${QUARVANE_BENCH_SECTIONS:-checkin sync synccli nochange} "
# shellcheck source=bench/desktop_bench_lib.sh
source "$root/bench/desktop_bench_lib.sh"
plan_bin="$build/bench/quarvane-checkin-plan"
cd "$work"

# Runs a command to its end; sets run_s and run_load (the load when it ended).
timed_run() {
  local t0 t1
  t0=$(now)
  "$@"
  t1=$(now)
  run_s=$(elapsed "$t0" "$t1")
  run_load=$(with_load)
}
min_of() {  # the smaller of two numbers; an empty first is none yet
  if [ -z "$1" ]; then echo "$2"; else echo "if ($2 < $1) $2 else $1" | bc -l; fi
}
row() {  # label seconds load [ratio text]
  printf '   %-40s %9.2f  %-24s %s\n' "$1" "$2" "$3" "${4:-}"
}

# The host signed in, with a workspace made of `folder` (clone_repository
# without its download), then `steps` (a JSON list); the result in out-file.
host_in_workspace() {  # repo folder config steps out-file
  local id
  id=$(repo_id_of "$1")
  # The steps go through a file: a check-in's list of paths is longer than
  # one command-line argument may be.
  printf '%s' "$4" > "$work/host.more"
  host_sign_in_steps | jq -c --arg id "$id" --arg repo "$1" --arg dir "$2" --slurpfile more "$work/host.more" \
    '. + [{cmd: "clone_repository",
           args: {repoId: $id, repoName: $repo, localPath: $dir, skipDownload: true}}] + $more[0]' \
    > "$work/host.steps"
  run_host "$work/host.steps" "$3" > "$5"
}

# The transport limit: every distinct compressed chunk of the data PUT by
# curl over `connections` connections at once, then the same commit; sets
# limit_s and limit_load. The chunks are cut and compressed beforehand.
transport_limit() {  # folder connections
  local plan="$work/plan" id token
  (cd "$1" && find . -type f -printf '%P\n') | "$plan_bin" "$1" "$plan" "bench limit"
  start_server assets
  write_curl_auth
  id=$(repo_id_of assets)
  token=$(sed -n 's/^header = "Authorization: Bearer \(.*\)"$/\1/p' "$work/curl-auth")
  ( umask 077
    python3 - "$plan" "$url/api/files/$id" "$token" > "$plan/put.cfg" <<'PY'
import sys
plan, base, token = sys.argv[1:]
seen = set()
for line in open(plan + "/uploads"):
    chunk, size = line.split()
    if chunk in seen:
        continue
    if seen:
        print("next")
    seen.add(chunk)
    print(f'url = "{base}/chunks/{chunk}"\nupload-file = "{plan}/frames/{chunk}"')
    print('output = "/dev/null"\ninsecure\nheader = "Expect:"')
    print(f'header = "Authorization: Bearer {token}"')
    print('header = "Content-Type: application/octet-stream"\nheader = "X-Compressed: true"')
    print(f'header = "X-Chunk-Size: {size}"\nwrite-out = "%{{http_code}}\\n"')
PY
  )
  set_latency "$latency_ms"
  limit_put() {
    curl -s --no-progress-meter --parallel --parallel-immediate --parallel-max "$2" -K "$plan/put.cfg" > "$plan/put.codes"
    curl -sk -K "$work/curl-auth" -H 'Content-Type: application/json' -H 'Expect:' \
      --data-binary @"$plan/commit.json" "$url/api/files/$1/commit" > "$plan/commit.out"
  }
  timed_run limit_put "$id" "$2"
  limit_s=$run_s limit_load=$run_load
  if grep -qv '^200$' "$plan/put.codes" || ! jq -e .success "$plan/commit.out" > /dev/null; then
    echo "bench: the transport limit run failed:" >&2
    sort "$plan/put.codes" | uniq -c | head -n 5 >&2
    exit 1
  fi
  stop_server
  rm -rf "$plan"
}

checkin_section() {
  echo "== checkin: $large_files x $large_mib MiB + $small_files x $small_kib KiB," \
    "${latency_ms} ms per request $(with_load)"
  local data="$work/data" i
  mkdir -p "$data/Content/Large"
  for ((i = 1; i <= large_files; i++)); do
    random_stream "$(printf '%02x' "$i")0102030405060708090a0b0c0d0e0f" |
      head -c $((large_mib << 20)) > "$data/Content/Large/Level$i.umap"
  done
  make_files "$small_files" $((small_kib << 10)) "$data"
  local bytes count
  bytes=$(du -sb --apparent-size "$data/Content" | cut -f1)
  count=$((large_files + small_files))
  cat "$data"/Content/Large/* > /dev/null  # every uploader reads from the page cache

  start_server assets
  set_latency "$latency_ms"
  timed_run "$harness_bin" upload --url "$url" --fingerprint "$fingerprint" --user bench \
    --repo assets --root "$data" --parallel 16 --message "bench engine" > "$work/engine.json"
  local engine_s=$run_s engine_load=$run_load connections
  connections=$(jq .peak_in_flight "$work/engine.json")

  transport_limit "$data" "$connections"

  local restic_s="" restic_load=""
  if command -v restic > /dev/null; then
    export RESTIC_PASSWORD=$password RESTIC_REPOSITORY="$work/restic-repo"
    restic init --repository-version 2 --quiet > /dev/null
    timed_run restic backup --quiet --compression auto "$data/Content" > /dev/null
    restic_s=$run_s restic_load=$run_load
    rm -rf "$RESTIC_REPOSITORY"
  fi

  start_server assets
  write_curl_auth
  (cd "$data" && find Content -type f | jq -R . | jq -sc .) > "$work/paths.json"
  set_latency "$latency_ms"
  host_in_workspace assets "$data" "$work/config-checkin" \
    "$(jq -c '[{cmd: "checkin_files", label: "checkin",
               args: {paths: ., message: "bench desktop", deletePaths: []}}]' "$work/paths.json")" \
    "$work/checkin.json"
  local desk_s desk_load
  desk_s=$(jq .checkin.s "$work/checkin.json")
  desk_load=$(with_load)

  start_server assets
  export XDG_CONFIG_HOME="$work/cli-config-checkin"
  "$quarvane_bin" trust "$url" --yes > /dev/null 2>&1
  "$quarvane_bin" login "$url" -u bench > /dev/null
  "$quarvane_bin" clone assets "$work/cli-ws" > /dev/null
  chmod -R u+w "$data"
  mv "$data/Content" "$work/cli-ws/"
  set_latency "$latency_ms"
  cd "$work/cli-ws"
  timed_run "$quarvane_bin" checkin --all -m "bench cli" > /dev/null
  cd "$work"
  local cli_s=$run_s cli_load=$run_load
  stop_server
  chmod -R u+w "$work/cli-ws" "$data"
  rm -rf "$work/cli-ws" "$data"

  printf '   %s MiB in %s files; the engine reached %s connections\n' "$((bytes >> 20))" "$count" \
    "$connections"
  printf '   %-40s %9s  %-24s %s\n' "" "wall s" "load when it ended" "checkin_files against it"
  row "checkin_files (desktop)" "$desk_s" "$desk_load" \
    "$(mib_per_s "$bytes" "$desk_s") MiB/s"
  row "transfer engine, parallel_uploads 16" "$engine_s" "$engine_load" \
    "$(ratio "$desk_s" "$engine_s")x its time (target <= 1.1)"
  row "transport limit, curl x $connections" "$limit_s" "$limit_load" \
    "$(ratio "$desk_s" "$limit_s")x its time (target <= 1.15)"
  row "quarvane checkin --all (command line)" "$cli_s" "$cli_load" \
    "$(ratio "$cli_s" "$desk_s")x faster (target >= 4)"
  if [ -n "$restic_s" ]; then
    row "restic backup" "$restic_s" "$restic_load" "$(ratio "$restic_s" "$desk_s")x faster"
  else
    echo "   restic backup: restic is not installed"
  fi
  printf '   engine: upload %.2f s, commit %.2f s, peak RSS %s MiB\n' "$(jq .upload_s "$work/engine.json")" \
    "$(jq .commit_s "$work/engine.json")" "$(($(jq .max_rss_kib "$work/engine.json") / 1024))"
}

# The sync's files into the repository "many" of the server running (set-up,
# not timed); sets sync_bytes and leaves the curl configuration written.
sync_fill() {
  make_files "$sync_files" $((sync_file_kib << 10)) "$work/src"
  upload_tree many "$work/src"
  sync_bytes=$(du -sb --apparent-size "$work/src/Content" | cut -f1)
  rm -rf "$work/src"
  write_curl_auth
}

sync_section() {
  echo "== sync: $sync_files files of $sync_file_kib KiB into an empty workspace," \
    "${latency_ms} ms per request $(with_load)"
  start_server many
  sync_fill
  set_latency "$latency_ms"

  curl_fetch_all "$(repo_id_of many)"
  local curl_load
  curl_load=$(with_load)
  host_in_workspace many "$work/desk-sync" "$work/config-sync" \
    "[{\"cmd\": \"sync_files\", \"label\": \"sync\", \"args\": {}}]" "$work/sync.json"
  local desk_s desk_load desk_bytes floor_s
  desk_s=$(jq .sync.s "$work/sync.json")
  desk_load=$(with_load)
  desk_bytes=$(du -sb --apparent-size "$work/desk-sync/Content" | cut -f1)
  stop_server
  # The command line waits for each download before it sends the next, so
  # it can never take less than one added delay per file.
  floor_s=$(echo "$sync_files * $latency_ms / 1000" | bc -l)

  printf '   %s MiB in %s files (the desktop wrote %s MiB)\n' "$((sync_bytes >> 20))" "$sync_files" \
    "$((desk_bytes >> 20))"
  printf '   %-40s %9s  %-24s %s\n' "" "wall s" "load when it ended" "sync_files against it"
  row "sync_files (desktop)" "$desk_s" "$desk_load" "$(mib_per_s "$desk_bytes" "$desk_s") MiB/s"
  row "curl, 16 at once, to /dev/null" "$curl_s" "$curl_load" \
    "$(ratio "$desk_bytes * $curl_s" "$desk_s * $curl_bytes")x its throughput (target >= 0.8)"
  row "quarvane sync can take no less than" "$floor_s" "" \
    "$(ratio "$floor_s" "$desk_s")x faster (target > 1; the synccli section times it)"
  chmod -R u+w "$work/desk-sync"
  rm -rf "$work/desk-sync"
}

# The command line's sync of the same files on a server of its own: one
# request at a time, so at 20 ms it takes minutes, and runs as a section of
# its own to keep each timed run short.
synccli_section() {
  echo "== synccli: quarvane sync of $sync_files files of $sync_file_kib KiB into an empty" \
    "workspace, ${latency_ms} ms per request $(with_load)"
  start_server many
  export XDG_CONFIG_HOME="$work/cli-config-sync"
  "$quarvane_bin" trust "$url" --yes > /dev/null 2>&1
  "$quarvane_bin" login "$url" -u bench > /dev/null
  "$quarvane_bin" clone many "$work/cli-sync" > /dev/null  # empty: the sync brings everything
  sync_fill
  set_latency "$latency_ms"
  cd "$work/cli-sync"
  timed_run "$quarvane_bin" sync > /dev/null
  cd "$work"
  stop_server
  row "quarvane sync (command line)" "$run_s" "$run_load" \
    "$(mib_per_s "$sync_bytes" "$run_s") MiB/s"
  chmod -R u+w "$work/cli-sync"
  rm -rf "$work/cli-sync"
}

nochange_section() {
  echo "== nochange: a sync of $nochange_files files the workspace already holds," \
    "${latency_ms} ms per request $(with_load)"
  start_server hundred
  local id ws="$work/ws-hundred"
  make_files "$nochange_files" 64 "$ws"
  upload_tree hundred "$ws"
  write_curl_auth
  id=$(repo_id_of hundred)
  # The folder the files came from becomes the workspace (clone_repository
  # without its download), and the state a sync would have left is written
  # beside it: every file read-only, its snapshot holding its size, time and
  # the server's revision. A first sync of 100,000 files through the host
  # would only repeat what the sync section measures, at minutes of set-up.
  host_in_workspace hundred "$ws" "$work/config-hundred" "[]" /dev/null
  curl -sk -K "$work/curl-auth" "$url/api/files/$id/list?limit=$nochange_files" > "$work/list.json"
  python3 - "$work/list.json" "$ws" <<'PY'
import json, os, sys
listing, root = sys.argv[1:]
files = {}
for entry in json.load(open(listing))["data"]:
    st = os.stat(os.path.join(root, entry["path"]))
    files[entry["path"]] = {"size": st.st_size, "mtime_ms": st.st_mtime_ns // 1000000,
                            "revision": entry["current_revision"]}
with open(os.path.join(root, ".quarvane", "snapshots.json"), "w") as out:
    json.dump({"files": files}, out, separators=(",", ":"))
PY
  find "$ws/Content" -type f -exec chmod a-w {} +
  find "$ws" -type f > /dev/null
  local before after
  before=$(stat -c '%i %Y' "$ws/.quarvane/snapshots.json")
  jq -cn --arg dir "$ws" '[{cmd: "try_restore_auth"}, {cmd: "open_repository", args: {localPath: $dir}},
    {cmd: "sync_files", label: "sync", args: {}}]' > "$work/again.steps"
  set_latency "$latency_ms"
  peer() {
    curl -sk -K "$work/curl-auth" -o /dev/null "$url/api/files/$1/sync?since_revision=0"
    find "$2" -type f > /dev/null
  }
  # The rounds alternate the host (and the baseline's host, when given) with
  # the peer, so a busy moment of the machine falls on all of them alike; a
  # sync with nothing to bring writes nothing, so every round starts alike.
  local r desk_s="" desk_load base_s="" base_load peer_s="" peer_load
  for ((r = 1; r <= nochange_rounds; r++)); do
    run_host "$work/again.steps" "$work/config-hundred" > "$work/again.json"
    desk_s=$(min_of "$desk_s" "$(jq .sync.s "$work/again.json")")
    desk_load=$(with_load)
    if [ -n "$baseline_host" ]; then
      python3 "$driver" "$baseline_host" "$work/config-hundred" "$work/again.steps" \
        > "$work/again-baseline.json"
      base_s=$(min_of "$base_s" "$(jq .sync.s "$work/again-baseline.json")")
      base_load=$(with_load)
    fi
    timed_run peer "$id" "$ws"
    peer_s=$(min_of "$peer_s" "$run_s")
    peer_load=$run_load
  done
  after=$(stat -c '%i %Y' "$ws/.quarvane/snapshots.json")
  stop_server

  printf '   %-40s %9s  %-24s %s\n' "" "best s" "load after the last" "sync_files against it"
  row "sync_files, nothing to do (desktop)" "$desk_s" "$desk_load" \
    "result $(jq -c .sync.result "$work/again.json")"
  if [ -n "$baseline_host" ]; then
    row "  the same, baseline host" "$base_s" "$base_load" \
      "$(ratio "$base_s" "$peer_s")x the peer's time"
  fi
  row "curl of the sync list + find -type f" "$peer_s" "$peer_load" \
    "$(ratio "$desk_s" "$peer_s")x its time (target <= 2)"
  if [ "$before" = "$after" ]; then
    echo "   snapshots.json: not rewritten"
  else
    echo "   snapshots.json: rewritten"
  fi
  chmod -R u+w "$ws"
  rm -rf "$ws"
}

if [[ $sections == *" checkin "* ]]; then checkin_section; fi
if [[ $sections == *" sync "* ]]; then sync_section; fi
if [[ $sections == *" synccli "* ]]; then synccli_section; fi
if [[ $sections == *" nochange "* ]]; then nochange_section; fi
echo "   load average after: $(load_average)"
