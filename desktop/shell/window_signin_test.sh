#!/usr/bin/env bash
# The real window signing in: the probe build drives the page through
# window_signin_flow.js against the test server (sign-in, the trust
# question, the signed-in layout), then the report, the pin in the user's
# trusted_servers.toml and the screenshot are checked.
#   window_signin_test.sh PROBE_PROGRAM TEST_SERVER
set -euo pipefail
program=$1
test_server=$2
here=$(cd "$(dirname "$0")" && pwd)
home=$(mktemp -d)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill -INT "$server_pid" 2>/dev/null || true
  rm -rf "$home"
}
trap cleanup EXIT
mkdir -p "$home/config" "$home/runtime" "$home/cache" "$home/data"
chmod 700 "$home/runtime"

# The server's first line names its port and fingerprint; reading it waits
# for the server itself.
exec 4< <(exec "$test_server" --listen 127.0.0.1:0 --quiet --user ada:secret-pass:user)
server_pid=$!
read -r listening <&4
{
  printf 'const server = %s;\n' "$(python3 -c 'import json,sys; l=json.loads(sys.argv[1]); print(json.dumps({"port": l["port"], "fingerprint": l["fingerprint"], "user": "ada", "password": "secret-pass"}))' "$listening")"
  cat "$here/window_signin_flow.js"
} >"$home/flow.js"

export HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/runtime" \
       XDG_CACHE_HOME="$home/cache" XDG_DATA_HOME="$home/data" NO_COLOR=1 \
       QUARVANE_DESKTOP_PROBE="$home/probe.json" QUARVANE_DESKTOP_PROBE_FLOW="$home/flow.js" \
       WEBKIT_DISABLE_COMPOSITING_MODE=1 LIBGL_ALWAYS_SOFTWARE=1
# No session bus: the token stays in memory, as without a keyring.
unset DBUS_SESSION_BUS_ADDRESS
status=0
# The flow waits for the page's own changes, never for a time; this limit
# only stops a hung program early enough (before ctest's) to show its log.
timeout 240 "$program" >"$home/out.log" 2>&1 || status=$?
if [ "$status" -ne 0 ] || [ ! -s "$home/probe.json" ]; then
  echo "quarvane-desktop-probe exited with $status" >&2
  cat "$home/out.log" >&2
  exit 1
fi
python3 - "$home/probe.json" "$home/out.log" "$listening" "$home/config/quarvane/trusted_servers.toml" <<'PY'
import json, struct, sys, zlib
report = json.load(open(sys.argv[1]))
log = open(sys.argv[2]).read()
server = json.loads(sys.argv[3])
print(json.dumps(report, indent=1))
def check(cond, what):
    if not cond:
        print("FAILED:", what); print(log); sys.exit(1)

check(report.get("question") == {"title": "Verify server identity", "fingerprint": server["fingerprint"]},
      "the first-connection question shows the handshake's fingerprint")
check(report.get("path") == "/workspace", "signed in on the workspace route")
check(report.get("sidebar") == ["Workspace", "Production", "Games", "Settings"], "the sidebar of an ordinary user")
check(report.get("active") == f"ada @ 127.0.0.1:{server['port']}", "the signed-in account is the active one")
check(report.get("dialogs") == 0, "no dialog left open")
try:
    pins = open(sys.argv[4]).read()
except OSError:
    pins = ""
check(server["fingerprint"] in pins and "127.0.0.1" in pins, "the pin written to trusted_servers.toml")

# The screenshot: the signed-in layout painted, the sidebar at the left in
# a colour of its own beside the content area.
def pixels(path):
    data = open(path, "rb").read()
    check(data[:8] == b"\x89PNG\r\n\x1a\n", "a PNG screenshot")
    pos, idat, head = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            head = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = head
    check(depth == 8 and colour in (2, 6) and interlace == 0, "an 8-bit RGB(A) screenshot")
    size = 4 if colour == 6 else 3
    raw, stride, rows, prev = zlib.decompress(idat), width * size, [], bytearray(width * size)
    for y in range(height):
        f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - size] if i >= size else 0
            b, c = prev[i], prev[i - size] if i >= size else 0
            if f == 1: line[i] = (line[i] + a) & 255
            elif f == 2: line[i] = (line[i] + b) & 255
            elif f == 3: line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line)); prev = line
    return width, height, lambda x, y: rows[y][x * size:x * size + 3]

check(report.get("screenshot") is True, "screenshot taken")
width, height, at = pixels(sys.argv[1] + ".png")
def common(xs):
    seen = {}
    for x in xs:
        for y in range(0, height, 8):
            seen[at(x, y)] = seen.get(at(x, y), 0) + 1
    return max(seen, key=seen.get)
sidebar = common(range(4, 200, 16))
content = common(range(width // 2, width - 4, 16))
check(sidebar != content, f"sidebar {sidebar.hex()} and content {content.hex()} painted apart")
print("window sign-in passed; painted sign-in", report["signin_painted_ms"], "ms, flow done", report["startup_ms"], "ms")
PY
