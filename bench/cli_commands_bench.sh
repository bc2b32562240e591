#!/usr/bin/env bash
# The command line's own commands, timed end to end against the test server
# on loopback (benchmark mode), with ratios printed side by side:
#
#   1. checkin of ~1 GiB of generated binary assets (three large files and
#      many small ones) beside `restic backup` of the same files into a
#      local repository (both chunk, hash with SHA-256 and compress);
#   2. peak memory (maximum resident set) of a checkin of one 2 GiB file;
#   3. sync of 10,000 files into an empty workspace, files per second;
#   4. a no-change sync and a status of a 100,000-file workspace, files per
#      second (no downloads: the sync must report "Already up to date").
#
# Run by hand on a quiet machine: bench/cli_commands_bench.sh. Sizes can be
# lowered for a quick look: QUARVANE_BENCH_LARGE_MIB (256, per large file),
# QUARVANE_BENCH_SMALL_FILES (1024 of 256 KiB), QUARVANE_BENCH_HUGE_MIB
# (2048), QUARVANE_BENCH_SYNC_FILES (10000), QUARVANE_BENCH_STATUS_FILES
# (100000). Needs about 5 GiB free in the temporary folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUARVANE_BUILD:-$root/build/release}

if [ -z "${QUARVANE_BENCH_INSIDE:-}" ]; then
  [ -x "$build/cli/quarvane" ] || "$root/scripts/build" release >/dev/null
  export QUARVANE_BENCH_INSIDE=1
  exec "$root/scripts/with-keyring" "$0" "$@" 2> >(grep -v '^dbus-daemon' >&2)
fi

large_mib=${QUARVANE_BENCH_LARGE_MIB:-256}
small_files=${QUARVANE_BENCH_SMALL_FILES:-1024}
huge_mib=${QUARVANE_BENCH_HUGE_MIB:-2048}
sync_files=${QUARVANE_BENCH_SYNC_FILES:-10000}
status_files=${QUARVANE_BENCH_STATUS_FILES:-100000}

quarvane_bin="$build/cli/quarvane"
server_bin="$build/tests/server/quarvane-test-server"
work=$(mktemp -d)
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  chmod -R u+w "$work" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

export XDG_CONFIG_HOME="$work/config"
password=$(openssl rand -hex 12)
( umask 077; printf 'bench:%s:user\n' "$password" > "$work/users" )
"$server_bin" --listen 127.0.0.1:0 --users-file "$work/users" --bench --max-body 1073741824 \
  --repo assets --repo huge --repo many --repo wide > "$work/server.out" &
server_pid=$!
for _ in $(seq 100); do [ -s "$work/server.out" ] && break; sleep 0.05; done
url=$(sed -n 's/.*"url":"\([^"]*\)".*/\1/p' "$work/server.out" | head -n 1)
[ -n "$url" ] || { echo "bench: the test server did not start" >&2; exit 1; }

q() { "$quarvane_bin" "$@"; }
now() { date +%s.%N; }
elapsed() { echo "$2 - $1" | bc -l; }
ratio() { echo "scale=2; $1 / $2" | bc -l; }
rate() { echo "scale=0; $1 / $2" | bc -l; }

q trust "$url" --yes >/dev/null 2>&1
QUARVANE_PASSWORD="$password" q login "$url" -u bench >/dev/null
cd "$work"

# Random bytes from one AES-CTR stream, cut into files: incompressible, as
# textures and cooked assets mostly are.
random_stream() { openssl enc -aes-128-ctr -nosalt -K "$1" -iv 0 < /dev/zero 2>/dev/null || true; }

echo "== 1. checkin of generated assets vs restic backup"
q clone assets assets >/dev/null
mkdir -p assets/Content/Large assets/Content/Small
for i in 1 2 3; do
  random_stream "0${i}0102030405060708090a0b0c0d0e0f" | head -c $((large_mib << 20)) \
    > "assets/Content/Large/Level$i.umap"
done
random_stream 0f0e0d0c0b0a09080706050403020100 | head -c $((small_files << 18)) > "$work/small.bin"
split -b 262144 -d -a 5 "$work/small.bin" assets/Content/Small/Prop_
rm "$work/small.bin"
for f in assets/Content/Small/Prop_*; do mv "$f" "$f.uasset"; done
total_mib=$(du -sm --exclude=.quarvane assets | cut -f1)
cat assets/Content/Large/* > /dev/null  # both runs read from the page cache

export RESTIC_PASSWORD=$password RESTIC_REPOSITORY="$work/restic-repo"
restic init --repository-version 2 --quiet >/dev/null
t0=$(now)
restic backup --quiet --compression auto --exclude .quarvane --exclude .quarvaneignore assets >/dev/null
t1=$(now)
restic_s=$(elapsed "$t0" "$t1")

cd assets
t0=$(now)
q checkin --all -m "bench assets" > /dev/null
t1=$(now)
cd ..
ours_s=$(elapsed "$t0" "$t1")
printf '   %s MiB in %s files\n' "$total_mib" "$((small_files + 3))"
printf '   quarvane checkin: %8.2f s  (%6.0f MiB/s)\n' "$ours_s" "$(echo "$total_mib / $ours_s" | bc -l)"
printf '   restic backup:    %8.2f s  (%6.0f MiB/s)\n' "$restic_s" "$(echo "$total_mib / $restic_s" | bc -l)"
printf '   ratio quarvane/restic wall time: %s (target <= 1)\n' "$(ratio "$ours_s" "$restic_s")"
chmod -R u+w assets
rm -rf assets "$RESTIC_REPOSITORY"

echo "== 2. peak memory of a checkin of one ${huge_mib} MiB file"
q clone huge huge >/dev/null
random_stream 0a0a0a0a0b0b0b0b0c0c0c0c0d0d0d0d | head -c $((huge_mib << 20)) > huge/Cinematic.umap
cd huge
/usr/bin/time -f '%M %e' -o "$work/time.out" "$quarvane_bin" checkin Cinematic.umap -m huge > /dev/null
cd ..
read -r peak_kib huge_s < "$work/time.out"
printf '   peak resident set: %s MiB for a %s MiB file (%s x the file), %s s\n' \
  "$((peak_kib / 1024))" "$huge_mib" "$(ratio "$((peak_kib / 1024))" "$huge_mib")" "$huge_s"
chmod -R u+w huge
rm -rf huge

make_files() {  # folder count: count small files spread over 100 folders
  local folder=$1 count=$2 i
  for ((i = 0; i < 100; i++)); do mkdir -p "$(printf '%s/Content/Set%02d' "$folder" "$i")"; done
  for ((i = 0; i < count; i++)); do
    printf 'asset %d asset %d asset %d\n' "$i" "$i" "$i" \
      > "$(printf '%s/Content/Set%02d/Asset%06d.uasset' "$folder" $((i % 100)) "$i")"
  done
}

echo "== 3. sync of $sync_files files into an empty workspace"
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

echo "== 4. no-change sync and status of a $status_files-file workspace"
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
