# Shared by the desktop benchmarks that drive quarvane-desktop-headless
# against the test server (desktop_clone_bench.sh, desktop_listing_bench.sh,
# desktop_checkin_bench.sh); sourced, never run, right after the script has
# set `root`. It picks the build tree (QUARVANE_BUILD, else build/release),
# runs the script again under scripts/with-keyring (the host keeps its token
# in the Secret Service), makes the work folder `work` (removed at the end)
# and changes into it.
#
# The test server runs in its benchmark mode (no access or request log) and
# only serves: every figure is taken by the client side of the run.

build=${QUARVANE_BUILD:-$root/build/release}
build=$(mkdir -p "$build" && cd "$build" && pwd)
if [ -z "${QUARVANE_BENCH_INSIDE:-}" ]; then
  export QUARVANE_BENCH_INSIDE=1
  exec "$root/scripts/with-keyring" "$0" "$@" 2> >(grep -v '^dbus-daemon' >&2)
fi
work=$(mktemp -d)
cleanup() {
  stop_server
  chmod -R u+w "$work" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

quarvane_bin="$build/cli/quarvane"
server_bin="$build/tests/server/quarvane-test-server"
harness_bin="$build/bench/quarvane-transfer-harness"
host_bin="$build/desktop/app/quarvane-desktop-headless"
driver="$root/bench/desktop_host_driver.py"

server_pid=""
stop_server() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=""
  fi
}

password=$(openssl rand -hex 12)
export QUARVANE_PASSWORD=$password
( umask 077; printf 'bench:%s:user\n' "$password" > "$work/users" )

url="" fingerprint=""
# A fresh server holding the repositories named; sets url and fingerprint.
# Its identify line is read through a pipe, so the wait ends when the line
# comes (or the server ends), never after a guessed time.
start_server() {
  local repos=() name line
  for name in "$@"; do repos+=(--repo "$name"); done
  stop_server
  rm -f "$work/server.fifo"
  mkfifo "$work/server.fifo"
  "$server_bin" --listen 127.0.0.1:0 --users-file "$work/users" --bench --max-body 1073741824 \
    "${repos[@]}" > "$work/server.fifo" &
  server_pid=$!
  exec 3< "$work/server.fifo"
  IFS= read -r line <&3 || true
  cat <&3 > "$work/server.out" &  # whatever else it prints, so it never blocks
  exec 3<&-
  url=$(jq -r .url <<< "$line" 2>/dev/null || true)
  fingerprint=$(jq -r .fingerprint <<< "$line" 2>/dev/null || true)
  [ -n "$url" ] && [ "$url" != null ] || { echo "bench: the test server did not start" >&2; exit 1; }
}

# The delay the server adds to every request from now on.
set_latency() {
  curl -sk -o /dev/null -X POST -H 'Content-Type: application/json' \
    --data "{\"latency_ms\":$1}" "$url/__test/faults"
}

# Every file under a folder into a repository, by the desktop's upload
# engine, at full speed (set-up, not measured).
# A failed run is tried again (twice at most): the chunks already stored are
# not sent again. Tens of thousands of chunk uploads have been seen to meet a
# kept-alive connection the server had just closed.
upload_tree() {  # repo folder
  local attempt
  for attempt in 1 2 3; do
    if "$harness_bin" upload --url "$url" --fingerprint "$fingerprint" --user bench --repo "$1" \
      --root "$2" --parallel 32 --message "bench set-up" > /dev/null; then
      return 0
    fi
    echo "bench: set-up upload attempt $attempt failed" >&2
  done
  return 1
}

# The bearer token in a curl config file only we can read, so it never shows
# on a command line; the same compression header the clients send.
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

# The host's sign-in steps (fetch the fingerprint, trust it, log in) as the
# start of a JSON list of steps for desktop_host_driver.py.
host_sign_in_steps() {
  jq -cn --arg url "$url" --arg pw "$password" '[
    {cmd: "fetch_server_fingerprint", args: {url: $url}},
    {cmd: "trust_server", args: {url: $url, fingerprint: "from_previous"}},
    {cmd: "login", args: {serverUrl: $url, username: "bench", password: $pw}}]'
}

# Runs the steps file through a fresh host with a private configuration folder.
run_host() {  # steps-file config-folder
  python3 "$driver" "$host_bin" "$2" "$1"
}

now() { date +%s.%N; }
elapsed() { echo "$2 - $1" | bc -l; }
# A ratio rounded to three digits: bc alone truncates at its scale, so a
# ratio of 1.157 would read 1.15 beside a target of 1.15.
ratio() { printf '%.3f' "$(echo "($1) / ($2)" | bc -l)"; }
mib_per_s() { echo "scale=1; $1 / 1048576 / $2" | bc -l; }
load_average() { cut -d' ' -f1-3 /proc/loadavg; }
# The load average beside a figure: "(load 1.2 0.9 0.8)".
with_load() { printf '(load %s)' "$(load_average)"; }

# curl fetching every file of a repository at its revision, by the endpoint
# and query form the desktop's download uses, 16 at once, to /dev/null;
# sets curl_s, curl_bytes and curl_files.
curl_fetch_all() {  # repo-id
  curl -sk -K "$work/curl-auth" "$url/api/files/$1/list?limit=100000" |
    jq -r --arg base "$url/api/files/$1/content?path=" \
      '.data[] | "url = \"\($base)\(.path | @uri)&revision=\(.current_revision)\"\noutput = \"/dev/null\""' \
      > "$work/urls"
  local t0 t1
  t0=$(now)
  curl -sk --no-progress-meter --parallel --parallel-max 16 -K "$work/curl-auth" -K "$work/urls" \
    -w '%{size_download}\n' > "$work/curl.sizes"
  t1=$(now)
  curl_s=$(elapsed "$t0" "$t1")
  curl_bytes=$(awk '{ s += $1 } END { printf "%d", s }' "$work/curl.sizes")
  curl_files=$(wc -l < "$work/curl.sizes")
}

# Random bytes from one AES-CTR stream: incompressible, as cooked assets
# mostly are.
random_stream() { openssl enc -aes-128-ctr -nosalt -K "$1" -iv 0 < /dev/zero 2>/dev/null || true; }
# count bytes folder: `count` files of `bytes` random bytes each over 100
# folders of folder/Content.
make_files() {
  python3 - "$@" <<'PY'
import os, sys
count, size, folder = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
for i in range(count):
    d = os.path.join(folder, "Content", "Set%02d" % (i % 100))
    if i < 100:
        os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "Asset_%06d.uasset" % i), "wb") as f:
        f.write(os.urandom(size))
PY
}
