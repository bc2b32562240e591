// The page's bridge joined to the real native core: quarvane-desktop-headless
// with a private configuration folder, against quarvane-test-server. The
// framework calls the window would answer itself are answered here.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { request as httpsRequest } from "node:https";
import { createInterface } from "node:readline";

export const headlessPath = process.env.QUARVANE_DESKTOP_HEADLESS;
export const serverPath = process.env.QUARVANE_TEST_SERVER;
export const cliPath = process.env.QUARVANE_CLI;

// Resolves with the server's "listening" line ({port, fingerprint, url}).
// Pins are kept per host, so two servers a test trusts side by side listen
// on two loopback addresses.
export function startServer(args, host = "127.0.0.1") {
  const child = spawn(serverPath, ["--listen", `${host}:0`, "--quiet", ...args], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  const lines = createInterface({ input: child.stdout });
  return new Promise((resolve, reject) => {
    child.once("exit", (code) => reject(new Error(`test server ended (${code})`)));
    lines.once("line", (line) => resolve({ ...JSON.parse(line), stop: () => child.kill("SIGINT") }));
  });
}

// Where the core's server-update check looks for the published release: a
// closed port on this machine, so the check fails at once and nothing of it
// leaves the machine.
export const unreachableManifest = "https://127.0.0.1:1/downloads/server/manifest.json";

// A core on `configDir` (a fresh folder when none is given); `stop` removes
// the folder unless told to keep it for the next start.
export function startCore(configDir = mkdtempSync(join(tmpdir(), "quarvane-core-"))) {
  const child = spawn(headlessPath, ["--config-dir", configDir, "--server-manifest", unreachableManifest], {
    stdio: ["pipe", "pipe", "inherit"],
  });
  const pending = new Map();
  let nextId = 1;
  let nextEvent = 1;
  createInterface({ input: child.stdout }).on("line", (line) => {
    const reply = JSON.parse(line);
    if (!("id" in reply)) {
      // A native event: to whoever follows them (a page, through its push).
      core.onEvent?.(reply.event, reply.payload);
      return;
    }
    const p = pending.get(reply.id);
    pending.delete(reply.id);
    if (reply.ok) p?.resolve(reply.result);
    else p?.reject({ reject: reply.error });
  });
  const window = {
    "plugin:app|version": () => "1.6.86",
    "plugin:updater|check": () => null,
    "plugin:event|listen": () => nextEvent++,
    "plugin:event|unlisten": () => null,
  };
  const answer = (cmd, args) => {
    if (cmd in window) return window[cmd](args);
    const id = nextId++;
    child.stdin.write(JSON.stringify({ id, cmd, args }) + "\n");
    return new Promise((resolve, reject) => pending.set(id, { resolve, reject }));
  };
  const stop = ({ keep = false } = {}) =>
    new Promise((resolve) => {
      child.once("exit", resolve);
      child.stdin.end();
    }).then(() => keep || rmSync(configDir, { recursive: true, force: true }));
  const core = { answer, configDir, stop, onEvent: null };
  return core;
}

// A control request to the test server (its certificate is self-signed and
// changes; the control routes are not what is being tested here).
export function control(server, path, body, method = "POST") {
  return new Promise((resolve, reject) => {
    const req = httpsRequest(
      `${server.url}${path}`,
      { method, rejectUnauthorized: false, headers: { "Content-Type": "application/json" } },
      (res) => {
        let text = "";
        res.on("data", (d) => (text += d));
        res.on("end", () => (res.statusCode < 300 ? resolve(JSON.parse(text || "null")) : reject(new Error(text))));
      },
    );
    req.on("error", reject);
    req.end(body === undefined ? undefined : JSON.stringify(body));
  });
}

// What clients sent the server so far: {method, path, headers, status, ...}.
export const requestsOf = (server) => control(server, "/__test/requests", undefined, "GET").then((r) => r.requests);

// The user name a bearer token was issued to (its payload is not checked
// here: the server that issued it does that).
export function tokenUser(authorization) {
  const token = authorization.replace(/^Bearer /, "");
  return JSON.parse(Buffer.from(token.split(".")[1], "base64url").toString()).username;
}
