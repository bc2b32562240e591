#!/usr/bin/env python3
"""Drives quarvane-desktop-headless over JSON lines for the desktop benchmarks.

  desktop_host_driver.py HOST CONFIG_DIR STEPS_FILE

STEPS_FILE holds a JSON list of steps, sent one after the other, each waited
for: {"cmd": NAME, "args": {...}, "label": TEXT?, "peak": BOOL?}. A step with a
label is timed from the moment its line is written to the moment its reply
line has been read, before it is parsed here (the host's own work, its JSON
encoding and the pipe: what the web interface waits for). With "peak", the host's peak resident set is
reset first (/proc/PID/clear_refs) and read after, so the step's growth above
the resident set it started from is shown. A "fingerprint" argument of
"from_previous" takes the fingerprint the previous reply reported.

Prints one JSON object: {label: {"s", "reply_bytes", "result"?, "rss_before_kib"?,
"peak_kib"?}}; the result is kept only when it is short (a count, a size).
Exits 1 naming the step when a reply is an error.
"""
import json
import subprocess
import sys
import time


def status_kib(pid, key):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def reset_peak(pid):
    try:
        with open(f"/proc/{pid}/clear_refs", "w") as refs:
            refs.write("5")
        return True
    except OSError:
        return False


def main():
    if len(sys.argv) != 4:
        sys.stderr.write(__doc__)
        return 2
    host, config_dir, steps_file = sys.argv[1:]
    with open(steps_file) as f:
        steps = json.load(f)
    proc = subprocess.Popen([host, "--config-dir", config_dir], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, bufsize=1 << 20)
    out = {}
    last = None
    try:
        for number, step in enumerate(steps, 1):
            args = dict(step.get("args", {}))
            if "fingerprint" in args and args["fingerprint"] == "from_previous":
                args["fingerprint"] = last["fingerprint_from_handshake"]
            line = json.dumps({"id": number, "cmd": step["cmd"], "args": args}) + "\n"
            label = step.get("label")
            row = {}
            if step.get("peak"):
                reset_peak(proc.pid)
                row["rss_before_kib"] = status_kib(proc.pid, "VmRSS")
            start = time.perf_counter()
            proc.stdin.write(line.encode())
            proc.stdin.flush()
            # The reply is known by its first bytes (the host writes the id
            # first), so the clock stops before this script parses it.
            reply_start = b'{"id":%d,' % number
            while True:
                text = proc.stdout.readline()
                if not text:
                    sys.stderr.write(f"host ended during {step['cmd']}\n")
                    return 1
                if text.startswith(reply_start):
                    break
            seconds = time.perf_counter() - start
            message = json.loads(text)
            if step.get("peak"):
                row["peak_kib"] = status_kib(proc.pid, "VmHWM")
            if not message.get("ok"):
                sys.stderr.write(f"{step['cmd']} failed: {json.dumps(message.get('error'))}\n")
                return 1
            last = message.get("result")
            if label:
                row.update({"s": seconds, "reply_bytes": len(text)})
                if len(text) < 200:
                    row["result"] = last
                out[label] = row
    finally:
        proc.stdin.close()
        proc.wait()
    print(json.dumps(out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
