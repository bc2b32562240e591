#!/usr/bin/env bash
# The command line's own commands, timed end to end against the test server
# on loopback (benchmark mode), with ratios printed side by side:
#
#   1. checkin of ~1 GiB of generated binary assets (three large files and
#      many small ones) beside the sequential limit of the same requests (curl
#      PUTs the same compressed chunks one after another on one kept-alive
#      connection, then sends the same commit) and `restic backup` of the
#      same files into a local repository (both chunk, hash with SHA-256 and
#      compress). Each uploader gets a fresh server, so none finds the
#      other's chunks stored; processor time (user + system) is shown for
#      the uploader and for the server;
#   2. checkin of one 2 GiB file beside its sequential limit, and the
#      checkin's peak memory (maximum resident set);
#   3. sync of 10,000 files into an empty workspace, files per second;
#   4. a no-change sync and a status of a 100,000-file workspace, files per
#      second (no downloads: the sync must report "Already up to date").
#
# Run by hand on a quiet machine: bench/cli_commands_bench.sh. Sizes can be
# lowered for a quick look: QUARVANE_BENCH_LARGE_MIB (256, per large file),
# QUARVANE_BENCH_SMALL_FILES (1024 of 256 KiB), QUARVANE_BENCH_HUGE_MIB
# (2048), QUARVANE_BENCH_SYNC_FILES (10000), QUARVANE_BENCH_STATUS_FILES
# (100000); QUARVANE_BENCH_SECTIONS ("1 2 3 4") runs only the sections
# named; QUARVANE_BUILD picks the build tree (build/release). Needs restic,
# curl, jq and about 8 GiB free in the temporary folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUARVANE_BUILD:-$root/build/release}
build=$(mkdir -p "$build" && cd "$build" && pwd)  # the runs below change folder

if [ -z "${QUARVANE_BENCH_INSIDE:-}" ]; then
  if [ ! -x "$build/cli/quarvane" ] || [ ! -x "$build/tests/server/quarvane-test-server" ] ||
     [ ! -x "$build/bench/quarvane-checkin-plan" ]; then
    "$root/scripts/build" release >/dev/null
  fi
  export QUARVANE_BENCH_INSIDE=1
  exec "$root/scripts/with-keyring" "$0" "$@" 2> >(grep -v '^dbus-daemon' >&2)
fi

large_mib=${QUARVANE_BENCH_LARGE_MIB:-256}
small_files=${QUARVANE_BENCH_SMALL_FILES:-1024}
huge_mib=${QUARVANE_BENCH_HUGE_MIB:-2048}
sync_files=${QUARVANE_BENCH_SYNC_FILES:-10000}
status_files=${QUARVANE_BENCH_STATUS_FILES:-100000}
sections=" ${QUARVANE_BENCH_SECTIONS:-1 2 3 4} "

quarvane_bin="$build/cli/quarvane"
server_bin="$build/tests/server/quarvane-test-server"
plan_bin="$build/bench/quarvane-checkin-plan"
work=$(mktemp -d)
server_pid=""
stop_server() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=""
  fi
}
cleanup() {
  stop_server
  chmod -R u+w "$work" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

export XDG_CONFIG_HOME="$work/config"
password=$(openssl rand -hex 12)
( umask 077; printf 'bench:%s:user\n' "$password" > "$work/users" )

url=""
# A fresh server holding every repository the sections use, its processor
# time read from /proc; sets url.
start_server() {
  stop_server
  : > "$work/server.out"
  "$server_bin" --listen 127.0.0.1:0 --users-file "$work/users" --bench --max-body 1073741824 \
    --repo assets --repo huge --repo many --repo wide > "$work/server.out" &
  server_pid=$!
  for _ in $(seq 100); do [ -s "$work/server.out" ] && break; sleep 0.05; done
  url=$(head -n 1 "$work/server.out" | jq -r .url)
  [ -n "$url" ] && [ "$url" != null ] || { echo "bench: the test server did not start" >&2; exit 1; }
}
# The command line signed in to the server just started.
cli_login() {
  q trust "$url" --yes >/dev/null 2>&1
  QUARVANE_PASSWORD="$password" q login "$url" -u bench >/dev/null
}
# Processor seconds (user + system) the server has used so far.
server_cpu() {
  awk -v hz="$(getconf CLK_TCK)" '{ printf "%.2f", ($14 + $15) / hz }' "/proc/$server_pid/stat"
}
q() { "$quarvane_bin" "$@"; }
now() { date +%s.%N; }
elapsed() { echo "$2 - $1" | bc -l; }
# Rounded to three digits: bc alone truncates at its scale, so a ratio of
# 1.157 would read 1.15 beside a target of 1.15.
ratio() { printf '%.3f' "$(echo "($1) / ($2)" | bc -l)"; }
rate() { echo "scale=0; $1 / $2" | bc -l; }
mib() { echo $(($1 >> 20)); }
# Runs a command under /usr/bin/time; sets run_wall, run_cpu (user + system
# seconds) and run_rss_kib.
timed() {
  /usr/bin/time -f '%e %U %S %M' -o "$work/time.out" "$@"
  local user sys
  read -r run_wall user sys run_rss_kib < <(tail -n 1 "$work/time.out")
  run_cpu=$(echo "$user + $sys" | bc -l)
}

cd "$work"

# Random bytes from one AES-CTR stream, cut into files: incompressible, as
# textures and cooked assets mostly are.
random_stream() { openssl enc -aes-128-ctr -nosalt -K "$1" -iv 0 < /dev/zero 2>/dev/null || true; }

# sequential_limit folder repo message: what the protocol allows a check-in
# of every file under `folder` that waits for each request before the next.
# The chunks and frames are made beforehand (quarvane-checkin-plan, untimed);
# then one curl, on one kept-alive connection, PUTs every chunk the check-in
# would upload, in its order, and sends the same commit, against a fresh
# server. Sets lim_wall, lim_cpu (curl's) and lim_server_cpu.
sequential_limit() {
  local folder=$1 repo=$2 message=$3 plan="$work/plan" token id cpu0 cpu1
  rm -rf "$plan"
  (cd "$folder" && find . -type f -printf '%P\n') | "$plan_bin" "$folder" "$plan" "$message"
  start_server
  token=$(printf '{"password":"%s","username":"bench"}' "$password" |
    curl -sk -X POST -H 'Content-Type: application/json' --data @- "$url/api/auth/login" | jq -r .token)
  id=$(curl -sk -H "Authorization: Bearer $token" "$url/api/repositories" |
    jq -r --arg n "$repo" '.data[] | select(.name == $n) | .id')
  # The token stays in a file only we can read, never on a command line.
  ( umask 077
    awk -v base="$url/api/files/$id/chunks/" -v frames="$plan/frames/" -v token="$token" '{
      printf "url = \"%s%s\"\nupload-file = \"%s%s\"\noutput = \"/dev/null\"\n", base, $1, frames, $1
      printf "insecure\nheader = \"Authorization: Bearer %s\"\n", token
      printf "header = \"Content-Type: application/octet-stream\"\nheader = \"X-Compressed: true\"\n"
      printf "header = \"X-Chunk-Size: %s\"\nheader = \"Expect:\"\n", $2
      printf "write-out = \"%%{http_code} %%{num_connects}\\n\"\nnext\n"
    }' "$plan/uploads" > "$plan/curl.cfg"
    printf 'url = "%s"\ndata-binary = "@%s"\noutput = "%s"\ninsecure\n' \
      "$url/api/files/$id/commit" "$plan/commit.json" "$plan/commit.out" >> "$plan/curl.cfg"
    printf 'header = "Authorization: Bearer %s"\nheader = "Content-Type: application/json"\n' \
      "$token" >> "$plan/curl.cfg"
    printf 'header = "Expect:"\nwrite-out = "%%{http_code} %%{num_connects}\\n"\n' >> "$plan/curl.cfg" )
  cpu0=$(server_cpu)
  timed curl -s -K "$plan/curl.cfg" > "$plan/replies"
  cpu1=$(server_cpu)
  lim_wall=$run_wall lim_cpu=$run_cpu lim_server_cpu=$(echo "$cpu1 - $cpu0" | bc -l)
  stop_server
  if awk '$1 != 200 { bad = 1 } { connects += $2 } END { exit !(bad || connects != 1) }' \
      "$plan/replies" || ! jq -e .success "$plan/commit.out" >/dev/null; then
    echo "bench: the sequential limit run failed (status, connection count):" >&2
    sort "$plan/replies" | uniq -c | head -n 5 >&2
    exit 1
  fi
  rm -rf "$plan"
}

# The table of uploaders: name, wall s, own CPU s, server CPU s or "-".
row_header() {
  printf '   %-28s %8s %8s %10s %13s %14s\n' "" "wall s" "MiB/s" "own CPU s" "server CPU s" \
    "server s/GiB"
}
row() {
  local per_gib="-"
  [ "$4" = "-" ] || per_gib=$(printf '%.2f' "$(echo "$4 * 1073741824 / $bytes" | bc -l)")
  printf '   %-28s %8.2f %8s %10.2f %13s %14s\n' "$1" "$2" "$(rate "$(mib "$bytes")" "$2")" "$3" "$4" \
    "$per_gib"
}

assets_section() {
  echo "== 1. checkin of generated assets vs the sequential limit vs restic backup"
  mkdir -p data/Content/Large data/Content/Small
  for i in 1 2 3; do
    random_stream "0${i}0102030405060708090a0b0c0d0e0f" | head -c $((large_mib << 20)) \
      > "data/Content/Large/Level$i.umap"
  done
  random_stream 0f0e0d0c0b0a09080706050403020100 | head -c $((small_files << 18)) > "$work/small.bin"
  split -b 262144 -d -a 5 "$work/small.bin" data/Content/Small/Prop_
  rm "$work/small.bin"
  for f in data/Content/Small/Prop_*; do mv "$f" "$f.uasset"; done
  bytes=$(du -sb data | cut -f1)
  cat data/Content/Large/* > /dev/null  # every run reads from the page cache

  export RESTIC_PASSWORD=$password RESTIC_REPOSITORY="$work/restic-repo"
  restic init --repository-version 2 --quiet >/dev/null
  timed restic backup --quiet --compression auto data >/dev/null
  local restic_wall=$run_wall restic_cpu=$run_cpu
  rm -rf "$RESTIC_REPOSITORY"

  sequential_limit "$work/data" assets "bench assets"

  start_server
  cli_login
  q clone assets assets >/dev/null
  mv data/Content assets/
  local cpu0 cpu1
  cd assets
  cpu0=$(server_cpu)
  timed "$quarvane_bin" checkin --all -m "bench assets" > /dev/null
  cpu1=$(server_cpu)
  cd ..
  stop_server
  printf '   %s MiB in %s files\n' "$(mib "$bytes")" "$((small_files + 3))"
  row_header
  row "quarvane checkin" "$run_wall" "$run_cpu" "$(echo "$cpu1 - $cpu0" | bc -l)"
  row "sequential limit (curl)" "$lim_wall" "$lim_cpu" "$lim_server_cpu"
  row "restic backup" "$restic_wall" "$restic_cpu" "-"
  printf '   checkin / sequential limit: %s (target <= 1.15); checkin / restic: %s\n' \
    "$(ratio "$run_wall" "$lim_wall")" "$(ratio "$run_wall" "$restic_wall")"
  chmod -R u+w assets
  rm -rf assets data
}

huge_section() {
  echo "== 2. checkin of one ${huge_mib} MiB file vs the sequential limit; peak memory"
  mkdir -p data
  random_stream 0a0a0a0a0b0b0b0b0c0c0c0c0d0d0d0d | head -c $((huge_mib << 20)) > data/Cinematic.umap
  bytes=$(du -sb data | cut -f1)
  sequential_limit "$work/data" huge huge
  start_server
  cli_login
  q clone huge huge >/dev/null
  mv data/Cinematic.umap huge/
  local cpu0 cpu1
  cd huge
  cpu0=$(server_cpu)
  timed "$quarvane_bin" checkin Cinematic.umap -m huge > /dev/null
  cpu1=$(server_cpu)
  cd ..
  stop_server
  row_header
  row "quarvane checkin" "$run_wall" "$run_cpu" "$(echo "$cpu1 - $cpu0" | bc -l)"
  row "sequential limit (curl)" "$lim_wall" "$lim_cpu" "$lim_server_cpu"
  printf '   checkin / sequential limit: %s (target <= 1.15)\n' "$(ratio "$run_wall" "$lim_wall")"
  printf '   peak resident set of the checkin: %s MiB for a %s MiB file (%s x the file)\n' \
    "$((run_rss_kib / 1024))" "$huge_mib" "$(ratio "$((run_rss_kib / 1024))" "$huge_mib")"
  chmod -R u+w huge
  rm -rf huge data
}

make_files() {  # folder count: count small files spread over 100 folders
  local folder=$1 count=$2 i
  for ((i = 0; i < 100; i++)); do mkdir -p "$(printf '%s/Content/Set%02d' "$folder" "$i")"; done
  for ((i = 0; i < count; i++)); do
    printf 'asset %d asset %d asset %d\n' "$i" "$i" "$i" \
      > "$(printf '%s/Content/Set%02d/Asset%06d.uasset' "$folder" $((i % 100)) "$i")"
  done
}

sync_section() {
  echo "== 3. sync of $sync_files files into an empty workspace"
  start_server
  cli_login
  q clone many many-source >/dev/null
  q clone many many-empty >/dev/null
  make_files many-source "$sync_files"
  (cd many-source && q checkin --all -m "many files" > /dev/null)
  cd many-empty
  t0=$(now)
  q sync > "$work/sync.out"
  t1=$(now)
  cd ..
  sync_s=$(elapsed "$t0" "$t1")
  printf '   %s\n' "$(cat "$work/sync.out")"
  printf '   %.2f s, %s files/s\n' "$sync_s" "$(rate "$sync_files" "$sync_s")"
  chmod -R u+w many-source many-empty
  rm -rf many-source many-empty
}

wide_section() {
  echo "== 4. no-change sync and status of a $status_files-file workspace"
  start_server
  cli_login
  q clone wide wide >/dev/null
  make_files wide "$status_files"
  (cd wide && q checkin --all -m "wide" > /dev/null)
  cd wide
  t0=$(now)
  q sync > "$work/sync.out"
  t1=$(now)
  q status > "$work/status.out"
  t2=$(now)
  cd ..
  nosync_s=$(elapsed "$t0" "$t1")
  status_s=$(elapsed "$t1" "$t2")
  printf '   sync:   %s\n' "$(cat "$work/sync.out")"
  printf '           %.2f s, %s files/s\n' "$nosync_s" "$(rate "$status_files" "$nosync_s")"
  printf '   status: %s\n' "$(tail -n 1 "$work/status.out")"
  printf '           %.2f s, %s files/s\n' "$status_s" "$(rate "$status_files" "$status_s")"
  chmod -R u+w wide
  rm -rf wide
}

if [[ $sections == *" 1 "* ]]; then assets_section; fi
if [[ $sections == *" 2 "* ]]; then huge_section; fi
if [[ $sections == *" 3 "* ]]; then sync_section; fi
if [[ $sections == *" 4 "* ]]; then wide_section; fi
