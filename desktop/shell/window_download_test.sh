#!/usr/bin/env bash
# The real window saving a file an administration page exports: the probe
# build signs in as a server administrator (window_download_flow.js), opens
# the panel's ENTRY, waits for READY (a selector), presses BUTTON, and
# reports once the download has ended; the file must then be in the download
# folder the desktop names, named as NAME (a regular expression), complete,
# JSON, holding KEY at its top when one is given, with no partial file
# beside it. The server-update check is pointed at a closed local port.
#   window_download_test.sh PROBE_PROGRAM TEST_SERVER ENTRY READY BUTTON NAME [KEY]
set -euo pipefail
program=$1
test_server=$2
export_from=$(python3 -c 'import json,sys; print(json.dumps({"entry": sys.argv[1], "ready": sys.argv[2], "button": sys.argv[3]}))' "$3" "$4" "$5")
name_pattern=$6
top_key=${7:-}
here=$(cd "$(dirname "$0")" && pwd)
home=$(mktemp -d)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill -INT "$server_pid" 2>/dev/null || true
  rm -rf "$home"
}
trap cleanup EXIT
mkdir -p "$home/config" "$home/runtime" "$home/cache" "$home/data" "$home/saved"
chmod 700 "$home/runtime"
printf 'XDG_DOWNLOAD_DIR="%s/saved"\n' "$home" >"$home/config/user-dirs.dirs"

exec 4< <(exec "$test_server" --listen 127.0.0.1:0 --quiet --user root:root-pass-1:admin --repo game)
server_pid=$!
read -r listening <&4
{
  printf 'const server = %s;\n' "$(python3 -c 'import json,sys; l=json.loads(sys.argv[1]); print(json.dumps({"port": l["port"], "user": "root", "password": "root-pass-1"}))' "$listening")"
  printf 'const exportFrom = %s;\n' "$export_from"
  cat "$here/window_download_flow.js"
} >"$home/flow.js"

export HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/runtime" \
       XDG_CACHE_HOME="$home/cache" XDG_DATA_HOME="$home/data" NO_COLOR=1 \
       QUARVANE_DESKTOP_PROBE="$home/probe.json" QUARVANE_DESKTOP_PROBE_FLOW="$home/flow.js" \
       QUARVANE_DESKTOP_PROBE_DOWNLOADS=1 \
       QUARVANE_DESKTOP_PROBE_SERVER_MANIFEST="https://127.0.0.1:1/downloads/server/manifest.json" \
       WEBKIT_DISABLE_COMPOSITING_MODE=1 LIBGL_ALWAYS_SOFTWARE=1
unset DBUS_SESSION_BUS_ADDRESS
status=0
# Only stops a hung program early enough (before ctest's limit) to show its log.
timeout 240 "$program" >"$home/out.log" 2>&1 || status=$?
if [ "$status" -ne 0 ] || [ ! -s "$home/probe.json" ]; then
  echo "quarvane-desktop-probe exited with $status" >&2
  cat "$home/out.log" >&2
  exit 1
fi
python3 - "$home/probe.json" "$home/saved" "$home/out.log" "$name_pattern" "$top_key" <<'PY'
import json, os, re, sys
report = json.load(open(sys.argv[1]))
folder = sys.argv[2]
log = open(sys.argv[3]).read()
name_pattern, top_key = sys.argv[4], sys.argv[5]
print(json.dumps(report, indent=1))
def check(cond, what):
    if not cond:
        print("FAILED:", what); print(log); sys.exit(1)
check(report.get("exported") is True and report.get("downloads") == 1, "the file exported and its download ended")
names = sorted(os.listdir(folder))
check(len(names) == 1 and re.fullmatch(name_pattern, names[0]),
      f"one file, under the page's name, and nothing partial: {names}")
saved = json.load(open(os.path.join(folder, names[0])))
check(isinstance(saved, (dict, list)), "the saved file is the JSON the page built")
if top_key:
    check(isinstance(saved, dict) and saved.get(top_key), f"the saved file holds {top_key}: {saved}")
check("downloads.quarvane.com" not in log, "no request for the maker's manifest")
print("window download passed:", names[0])
PY
