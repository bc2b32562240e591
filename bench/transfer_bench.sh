#!/usr/bin/env bash
# The desktop transfer engine timed end to end against the test server on
# loopback (benchmark mode), beside its peers, in one run:
#
#   1. upload of ~2 GiB of generated assets (a few large files and 5,000
#      small ones) with 20 ms added to every request: the engine
#      (upload_driver + one commit, via quarvane-transfer-harness) against
#      the command line's sequential `quarvane checkin` of the same files
#      and `restic backup` of them into a local repository. Each uploader
#      gets a fresh server, so none finds the other's chunks stored. Slot
#      trajectory, peak in-flight chunks and maximum resident set are shown.
#   2. download of 10,000 files and of one 2 GiB file through
#      parallel_download against curl fetching the same content endpoint,
#      with the same token and compression header, to /dev/null (16 at once
#      for the many files, as the engine).
#
# Run by hand on a quiet machine: bench/transfer_bench.sh. Sizes can be
# lowered for a quick look: QUARVANE_BENCH_LARGE_FILES (3) of
# QUARVANE_BENCH_LARGE_MIB (512), QUARVANE_BENCH_SMALL_FILES (5000) of
# QUARVANE_BENCH_SMALL_KIB (100), QUARVANE_BENCH_LATENCY_MS (20),
# QUARVANE_BENCH_PARALLEL ("16 32": one engine run per parallel_uploads
# value; 16 is the desktop's default, 32 the engine's widest),
# QUARVANE_BENCH_DL_FILES (10000) of QUARVANE_BENCH_DL_FILE_KIB (64),
# QUARVANE_BENCH_DL_HUGE_MIB (2048), QUARVANE_BENCH_DL_LATENCY_MS (0);
# QUARVANE_BENCH_SECTIONS ("1 2") runs only the sections named.
# QUARVANE_BUILD picks the build tree (build/release). Needs jq, restic,
# curl, and about 5 GiB free in the temporary folder and 8 GiB of memory
# (the server keeps chunks in memory).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUARVANE_BUILD:-$root/build/release}
build=$(mkdir -p "$build" && cd "$build" && pwd)  # the runs below change folder

if [ -z "${QUARVANE_BENCH_INSIDE:-}" ]; then
  if [ ! -x "$build/bench/quarvane-transfer-harness" ] || [ ! -x "$build/cli/quarvane" ] ||
     [ ! -x "$build/tests/server/quarvane-test-server" ]; then
    "$root/scripts/build" release >/dev/null
  fi
  export QUARVANE_BENCH_INSIDE=1
  exec "$root/scripts/with-keyring" "$0" "$@" 2> >(grep -v '^dbus-daemon' >&2)
fi

large_files=${QUARVANE_BENCH_LARGE_FILES:-3}
large_mib=${QUARVANE_BENCH_LARGE_MIB:-512}
small_files=${QUARVANE_BENCH_SMALL_FILES:-5000}
small_kib=${QUARVANE_BENCH_SMALL_KIB:-100}
latency_ms=${QUARVANE_BENCH_LATENCY_MS:-20}
read -r -a parallels <<< "${QUARVANE_BENCH_PARALLEL:-16 32}"
dl_files=${QUARVANE_BENCH_DL_FILES:-10000}
dl_file_kib=${QUARVANE_BENCH_DL_FILE_KIB:-64}
dl_huge_mib=${QUARVANE_BENCH_DL_HUGE_MIB:-2048}
dl_latency_ms=${QUARVANE_BENCH_DL_LATENCY_MS:-0}
sections=" ${QUARVANE_BENCH_SECTIONS:-1 2} "

quarvane_bin="$build/cli/quarvane"
server_bin="$build/tests/server/quarvane-test-server"
harness_bin="$build/bench/quarvane-transfer-harness"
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
  [ -z "${shm:-}" ] || rm -rf "$shm"
}
trap cleanup EXIT

password=$(openssl rand -hex 12)
export QUARVANE_PASSWORD=$password
( umask 077; printf 'bench:%s:user\n' "$password" > "$work/users" )

url="" fingerprint=""
# A fresh server holding the repositories named; sets url and fingerprint.
start_server() {
  local repos=() name
  for name in "$@"; do repos+=(--repo "$name"); done
  stop_server
  : > "$work/server.out"
  "$server_bin" --listen 127.0.0.1:0 --users-file "$work/users" --bench --max-body 1073741824 \
    "${repos[@]}" > "$work/server.out" &
  server_pid=$!
  for _ in $(seq 100); do [ -s "$work/server.out" ] && break; sleep 0.05; done
  url=$(head -n 1 "$work/server.out" | jq -r .url)
  fingerprint=$(head -n 1 "$work/server.out" | jq -r .fingerprint)
  [ -n "$url" ] && [ "$url" != null ] || { echo "bench: the test server did not start" >&2; exit 1; }
}
# The delay added to every request from now on.
set_latency() {
  curl -sk -o /dev/null -X POST -H 'Content-Type: application/json' \
    --data "{\"latency_ms\":$1}" "$url/__test/faults"
}
harness() {  # mode repo root [more options]
  local mode=$1 repo=$2 dir=$3
  shift 3
  "$harness_bin" "$mode" --url "$url" --fingerprint "$fingerprint" --user bench --repo "$repo" \
    --root "$dir" "$@"
}
# The bearer token in a curl config file only we can read, so it never shows
# on a command line.
write_curl_auth() {
  local token
  token=$(printf '{"password":"%s","username":"bench"}' "$password" |
    curl -sk -X POST -H 'Content-Type: application/json' --data @- "$url/api/auth/login" | jq -r .token)
  ( umask 077
    printf 'header = "Authorization: Bearer %s"\nheader = "X-Accept-Compression: zstd"\n' "$token" \
      > "$work/curl-auth" )
}
repo_id_of() {
  curl -sk -K "$work/curl-auth" "$url/api/repositories" | jq -r --arg n "$1" '.data[] | select(.name == $n) | .id'
}

now() { date +%s.%N; }
elapsed() { echo "$2 - $1" | bc -l; }
ratio() { echo "scale=2; $1 / $2" | bc -l; }
mib_per_s() { echo "scale=0; $1 / 1048576 / $2" | bc -l; }
mib() { echo $(( $1 / 1048576 )); }

# Random bytes from one AES-CTR stream: incompressible, as textures and
# cooked assets mostly are.
random_stream() { openssl enc -aes-128-ctr -nosalt -K "$1" -iv 0 < /dev/zero 2>/dev/null || true; }
# count bytes folder prefix key: `count` files of `bytes` each spread over
# 100 folders of `folder`.
make_small_files() {
  local count=$1 bytes=$2 folder=$3 prefix=$4 key=$5 i
  for ((i = 0; i < 100; i++)); do mkdir -p "$(printf '%s/Set%02d' "$folder" "$i")"; done
  random_stream "$key" | head -c $((count * bytes)) > "$work/small.bin"
  mkdir -p "$work/split"
  (cd "$work/split" && split -b "$bytes" -d -a 6 "$work/small.bin" part_)
  rm "$work/small.bin"
  for ((i = 0; i < count; i++)); do
    mv "$(printf '%s/split/part_%06d' "$work" "$i")" \
      "$(printf '%s/Set%02d/%s%06d.uasset' "$folder" $((i % 100)) "$prefix" "$i")"
  done
  rmdir "$work/split"
}

cd "$work"
upload_section() {
  echo "== 1. upload: engine vs quarvane checkin vs restic backup (${latency_ms} ms per request)"
  mkdir -p data/Content/Large
  for ((i = 1; i <= large_files; i++)); do
    random_stream "$(printf '%02x' "$i")0102030405060708090a0b0c0d0e0f" | head -c $((large_mib << 20)) \
      > "data/Content/Large/Level$i.umap"
  done
  make_small_files "$small_files" $((small_kib << 10)) data/Content/Small Prop_ 0f0e0d0c0b0a09080706050403020100
  upload_bytes=$(du -sb data | cut -f1)
  upload_count=$((large_files + small_files))
  cat data/Content/Large/* > /dev/null  # every run reads from the page cache

  export RESTIC_PASSWORD=$password RESTIC_REPOSITORY="$work/restic-repo"
  restic init --repository-version 2 --quiet >/dev/null
  t0=$(now)
  /usr/bin/time -f '%M' -o "$work/restic.rss" restic backup --quiet --compression auto data >/dev/null
  t1=$(now)
  restic_s=$(elapsed "$t0" "$t1")
  restic_rss=$(tail -n 1 "$work/restic.rss")
  rm -rf "$RESTIC_REPOSITORY"

  for p in "${parallels[@]}"; do
    start_server assets
    set_latency "$latency_ms"
    t0=$(now)
    harness upload assets "$work/data" --parallel "$p" --message "bench assets" > "$work/engine-$p.json"
    t1=$(now)
    elapsed "$t0" "$t1" > "$work/engine-$p.wall"  # the whole process, sign-in included
  done

  start_server assets
  export XDG_CONFIG_HOME="$work/config-upload"
  "$quarvane_bin" trust "$url" --yes >/dev/null 2>&1
  "$quarvane_bin" login "$url" -u bench >/dev/null
  "$quarvane_bin" clone assets ws-cli >/dev/null
  mv data/Content ws-cli/
  set_latency "$latency_ms"
  cd ws-cli
  t0=$(now)
  /usr/bin/time -f '%M' -o "$work/cli.rss" "$quarvane_bin" checkin --all -m "bench assets" > /dev/null
  t1=$(now)
  cd ..
  cli_s=$(elapsed "$t0" "$t1")
  cli_rss=$(tail -n 1 "$work/cli.rss")
  stop_server
  chmod -R u+w ws-cli
  rm -rf ws-cli data

  printf '   %s MiB in %s files\n' "$(mib "$upload_bytes")" "$upload_count"
  printf '   %-26s %9s %9s %12s %10s %11s\n' "" "wall s" "MiB/s" "max RSS MiB" "CLI/this" "restic/this"
  row() {
    printf '   %-26s %9.2f %9s %12s %10s %11s\n' "$1" "$2" "$(mib_per_s "$upload_bytes" "$2")" "$(($3 / 1024))" \
      "$(ratio "$cli_s" "$2")" "$(ratio "$restic_s" "$2")"
}
for p in "${parallels[@]}"; do
  row "engine, parallel_uploads $p" "$(cat "$work/engine-$p.wall")" "$(jq .max_rss_kib "$work/engine-$p.json")"
done
row "quarvane checkin (CLI)" "$cli_s" "$cli_rss"
row "restic backup" "$restic_s" "$restic_rss"
echo "   targets: CLI/engine >= 4, restic/engine > 1"
for p in "${parallels[@]}"; do
  e="$work/engine-$p.json"
  peak=$(jq .peak_in_flight "$e")
  printf '   engine %s: phases start at %s s; upload %.2f s, commit %.2f s\n' "$p" \
    "$(jq -c .progress.phase_start_s "$e")" "$(jq .upload_s "$e")" "$(jq .commit_s "$e")"
  printf '     chunks %s (uploaded %s, exists queries %s); slot trajectory %s; peak in-flight %s\n' \
    "$(jq .chunks "$e")" "$(jq .chunks_uploaded "$e")" "$(jq .chunk_queries "$e")" \
    "$(jq -c .slot_trajectory "$e")" "$peak"
  printf '     max RSS %s MiB; in-flight bound %s x (4 MiB + compressed copy) = %s MiB; data %s MiB\n' \
    "$(($(jq .max_rss_kib "$e") / 1024))" "$peak" "$((peak * 8))" "$(mib "$upload_bytes")"
  printf '     peak RSS MiB by phase: %s\n' \
    "$(jq -c '.rss_peak_kib_by_phase | map_values(. / 1024 | floor)' "$e")"
done

}

download_section() {
  echo "== 2. download: parallel_download vs curl to /dev/null (${dl_latency_ms} ms per request)"
  start_server many huge
  mkdir -p src-many/Content src-huge
  make_small_files "$dl_files" $((dl_file_kib << 10)) src-many/Content Asset_ 1f1e1d1c1b1a19181716151413121110
  random_stream 0a0a0a0a0b0b0b0b0c0c0c0c0d0d0d0d | head -c $((dl_huge_mib << 20)) > src-huge/Cinematic.umap
  harness upload many "$work/src-many" --parallel 32 --message "many files" > /dev/null
  harness upload huge "$work/src-huge" --parallel 32 --message "one large file" > /dev/null
  rm -rf src-many src-huge
  set_latency "$dl_latency_ms"
  write_curl_auth
  # Besides the real workspace folder, a folder in memory (when /dev/shm has
  # room) shows what the engine costs without the disk: each file is forced
  # to disk before its rename, which curl to /dev/null never pays.
  shm=""
  if [ -d /dev/shm ] && [ "$(df -k --output=avail /dev/shm | tail -n 1)" -gt $(((dl_huge_mib + 512) << 10)) ]; then
    shm=$(mktemp -d /dev/shm/quarvane-bench.XXXXXX)
  fi
  printf '   %-22s %-22s %9s %8s %12s %12s %11s\n' "" "" "wall s" "MiB/s" "received MiB" "written MiB" "max RSS MiB"
  download_case "$dl_files files" many
  download_case "one $dl_huge_mib MiB file" huge
  [ -z "$shm" ] || rm -rf "$shm"
}

# engine_download label where repo folder: one parallel_download run into
# folder; prints its row and sets engine_s and engine_bytes.
engine_download() {
  local label=$1 where=$2 repo=$3 folder=$4 out="$work/dl-$repo-$2"
  mkdir -p "$folder"
  if ! harness download "$repo" "$folder" > "$out.json" 2> "$out.err"; then
    printf '   %-22s engine (%s) FAILED: %s of %s files failed; first failures:\n' "$label" "$where" \
      "$(jq .errors "$out.json" 2>/dev/null || echo '?')" "$(jq .files "$out.json" 2>/dev/null || echo '?')"
    head -n 3 "$out.err" | sed 's/^/     /'
  fi
  engine_s=$(jq .wall_s "$out.json")
  engine_bytes=$(jq .network_bytes "$out.json")
  printf '   %-22s %-22s %9.2f %8s %12s %12s %11s\n' "$label" "engine, to $where" "$engine_s" \
    "$(mib_per_s "$engine_bytes" "$engine_s")" "$(mib "$engine_bytes")" "$(mib "$(du -sb "$folder" | cut -f1)")" \
    "$(($(jq .max_rss_kib "$out.json") / 1024))"
  chmod -R u+w "$folder"
  rm -rf "$folder"
}

download_case() {  # label repo
  local label=$1 repo=$2 id t0 t1 curl_s curl_bytes disk_s disk_bytes
  id=$(repo_id_of "$repo")
  # The same files, by the same endpoint and query form, to /dev/null.
  curl -sk -K "$work/curl-auth" "$url/api/files/$id/list?limit=100000" |
    jq -r --arg base "$url/api/files/$id/content?path=" \
      '.data[] | "url = \"\($base)\(.path | @uri)\"\noutput = \"/dev/null\""' > "$work/urls-$repo"
  t0=$(now)
  curl -sk --no-progress-meter --parallel --parallel-max 16 -K "$work/curl-auth" -K "$work/urls-$repo" \
    -w '%{size_download}\n' > "$work/curl-$repo.sizes"
  t1=$(now)
  curl_s=$(elapsed "$t0" "$t1")
  curl_bytes=$(awk '{ s += $1 } END { printf "%d", s }' "$work/curl-$repo.sizes")
  printf '   %-22s %-22s %9.2f %8s %12s\n' "$label" "curl, to /dev/null" "$curl_s" \
    "$(mib_per_s "$curl_bytes" "$curl_s")" "$(mib "$curl_bytes")"
  engine_download "" disk "$repo" "$work/dl-$repo"
  disk_s=$engine_s disk_bytes=$engine_bytes
  printf '   %-22s engine (disk) / curl throughput: %s\n' "" \
    "$(echo "scale=2; ($disk_bytes / $disk_s) / ($curl_bytes / $curl_s)" | bc -l)"
  if [ -n "$shm" ]; then
    engine_download "" memory "$repo" "$shm/dl-$repo"
    printf '   %-22s engine (memory) / curl throughput: %s\n' "" \
      "$(echo "scale=2; ($engine_bytes / $engine_s) / ($curl_bytes / $curl_s)" | bc -l)"
  fi
}

if [[ $sections == *" 1 "* ]]; then upload_section; fi
if [[ $sections == *" 2 "* ]]; then download_section; fi
