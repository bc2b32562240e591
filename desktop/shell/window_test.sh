#!/usr/bin/env bash
# The real window: starts the program (its probe build) with a private configuration and
# runtime folder, lets the probe read what the page shows through the bridge
# (title, round trip, refusals, policy check), takes a screenshot, quits
# through the process command, and checks the exit status and the report.
set -euo pipefail
program=$1
product=${2:-}
# The program itself must not honour the probe's variable: only this build does.
if [ -n "$product" ] && grep -q QUARVANE_DESKTOP_PROBE "$product"; then
  echo "$product reads QUARVANE_DESKTOP_PROBE" >&2
  exit 1
fi
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/config" "$home/runtime" "$home/cache" "$home/data"
chmod 700 "$home/runtime"
export HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/runtime" \
       XDG_CACHE_HOME="$home/cache" XDG_DATA_HOME="$home/data" NO_COLOR=1 \
       QUARVANE_DESKTOP_PROBE="$home/probe.json" WEBKIT_DISABLE_COMPOSITING_MODE=1 \
       LIBGL_ALWAYS_SOFTWARE=1
# No session bus: the program runs without a tray host, as on a bare X server.
unset DBUS_SESSION_BUS_ADDRESS
status=0
# The probe waits for the page's own events, never for a time; this limit
# only stops a hung program early enough (before ctest's) to show its log.
timeout 240 "$program" >"$home/out.log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  echo "quarvane-desktop exited with $status" >&2
  cat "$home/out.log" >&2
  exit 1
fi
[ -s "$home/probe.json" ] || { echo "no probe report" >&2; cat "$home/out.log" >&2; exit 1; }
# The webview keeps its data between runs, in a folder named after the
# application's identifier rather than after the program file.
[ -d "$home/data/com.quarvane.desktop" ] || { echo "no webview data folder for com.quarvane.desktop" >&2; ls "$home/data" >&2; exit 1; }
python3 - "$home/probe.json" "$home/out.log" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))
log = open(sys.argv[2]).read()
print(json.dumps(r, indent=1))
def check(cond, what):
    if not cond:
        print("FAILED:", what); print(log); sys.exit(1)
check(r.get("title") == "Quarvane", "document title")
check(r.get("state") == "ok" and r.get("text") == "Version 1.6.86", "round trip through the bridge")
check(r.get("rootRendered") is True, "the bundle rendered the page")
check(r.get("inlineRan") is False and r.get("violation") is True, "inline script blocked by the policy")
check(r.get("fontFaces") == 49, "the stylesheet's 49 font faces")
check("Inter 400" in r.get("fontsLoaded", []), "Inter served from the assets and allowed by the policy")
check(r["cancel"] == {"ok": True, "v": None}, "a program command answers")
check(r["unknown"] == {"ok": False, "e": "Command no_such_command not found"}, "unknown command")
check(r["setTitle"] == {"ok": False, "e": "Command plugin:window|set_title not allowed by ACL"}, "refused framework call")
check(r["windowTitle"] == {"ok": True, "v": "Quarvane"}, "allowed framework call")
check(r["fsRead"] == {"ok": False, "e": "Command plugin:fs|read_text_file not allowed by ACL"}, "file system refused")
check(r["shellFile"]["ok"] is False and "regex" in r["shellFile"]["e"], "shell open of a file URL refused")
check(r.get("screenshot") is True, "screenshot taken")
check("no tray host" in log, "missing tray host reported")
print("window test passed; start-up to probe", r["startup_ms"], "ms")
PY
