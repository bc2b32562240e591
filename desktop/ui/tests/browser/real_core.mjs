// The page's bridge joined to the real native core: quarvane-desktop-headless
// with a private configuration folder, against quarvane-test-server. The
// framework calls the window would answer itself are answered here.
import { after, before } from "node:test";
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { request as httpsRequest } from "node:https";
import { createInterface } from "node:readline";
import { launch, serve } from "./harness.mjs";

export const headlessPath = process.env.QUARVANE_DESKTOP_HEADLESS;
export const serverPath = process.env.QUARVANE_TEST_SERVER;
export const cliPath = process.env.QUARVANE_CLI;

// Why a real-core test cannot run on this machine, or false; `cli` when the
// test also drives the command line.
export function realCoreSkip({ cli = false } = {}) {
  if (headlessPath && serverPath && (!cli || cliPath)) return false;
  return cli
    ? "the native core, test server and client are not built"
    : "the native core and test server are not built";
}

// Clones the server's only repository into `localPath` through the core, as
// the open-repository dialog would.
export async function cloneOnlyRepository(core, localPath) {
  const [repo] = await core.answer("list_repositories", {});
  await core.answer("clone_repository", {
    repoId: Number(repo.id),
    repoName: repo.name,
    localPath,
    workspaceName: null,
    skipDownload: false,
  });
  return repo;
}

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

// A core on `configDir` (a fresh folder when none is given), with the
// host's further `args`; `stop` removes the folder unless told to keep it
// for the next start.
export function startCore(configDir = mkdtempSync(join(tmpdir(), "quarvane-core-")), args = []) {
  const child = spawn(headlessPath, ["--config-dir", configDir, "--server-manifest", unreachableManifest, ...args], {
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

// Signs `username` in through the page's own form and trusts the test
// server's certificate on first contact.
export async function signInTrusting(page, server, username, password) {
  await page.waitForSelector("text=Welcome to Quarvane");
  await page.fill('input[name="host"]', "127.0.0.1");
  await page.fill('input[name="port"]', String(server.port));
  await page.fill('input[name="username"]', username);
  await page.fill('input[name="password"]', password);
  await page.getByRole("button", { name: "Sign in", exact: true }).click();
  await page.getByRole("button", { name: "Trust this server" }).click();
  await page.waitForSelector('nav[aria-label="Main"]');
}

// The command-line client signed in as `user`, in its own configuration
// folder under `scratch`: `run(args, cwd)` gives its output.
export function cliAs(scratch, server, user, password) {
  const env = { ...process.env, XDG_CONFIG_HOME: join(scratch, `config-${user}`), QUARVANE_PASSWORD: password };
  const run = (args, cwd = scratch) =>
    execFileSync(cliPath, args, { cwd, env, encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });
  run(["trust", server.url, "--yes"]);
  run(["login", server.url, "-u", user]);
  return run;
}

// One browser and one site for a test file's tests, opened before them
// unless the file is skipped: `shared.browser`, `shared.site`.
export function sharedBrowser(skip) {
  const shared = { browser: null, site: null };
  before(async () => {
    if (skip) return;
    shared.site = await serve();
    shared.browser = await launch();
  });
  after(async () => {
    await shared.browser?.close();
    shared.site?.server.close();
  });
  return shared;
}
