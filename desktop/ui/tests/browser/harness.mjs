// The shared browser harness: the built page served as the desktop shell
// serves it (same lookup order, same content-security policy with the
// script's hash), Debian's chromium, and a bridge that the test answers from
// Node: scripted answers for the fake, or the headless native core.
import { createServer } from "node:http";
import { createHash } from "node:crypto";
import { readFileSync, readdirSync, statSync } from "node:fs";
import { extname, join } from "node:path";
import assert from "node:assert/strict";
import { chromium } from "playwright-core";

export const dist = process.env.QUARVANE_UI_DIST ?? new URL("../../dist", import.meta.url).pathname;
export const policy =
  "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; " +
  "connect-src 'self' https: http://localhost:* http://127.0.0.1:* http://ipc.localhost; font-src 'self' data:";
const types = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
  ".woff2": "font/woff2",
  ".woff": "font/woff",
};

function files(dir, prefix = "") {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? files(path, `${prefix}/${name}`) : [`${prefix}/${name}`];
  });
}

// Serves the built interface in `root` (the one under test by default).
export function serveDist(root) {
  const keys = new Set(files(root));
  const hashes = [...keys]
    .filter((k) => k.endsWith(".js"))
    .map(
      (k) =>
        `'sha256-${createHash("sha256")
          .update(readFileSync(join(root, k)))
          .digest("base64")}'`,
    );
  const csp = policy.replace("script-src 'self'", `script-src 'self' ${hashes.join(" ")}`);
  const server = createServer((req, res) => {
    let path = new URL(req.url, "http://x").pathname;
    if (path === "/") path = "/index.html";
    const key = [path, `${path}.html`, `${path}/index.html`, "/index.html"].find((k) => keys.has(k));
    const headers = { "Content-Type": types[extname(key)] ?? "application/octet-stream" };
    if (key.endsWith(".html")) headers["Content-Security-Policy"] = csp;
    res.writeHead(200, headers);
    res.end(readFileSync(join(root, key)));
  });
  return new Promise((resolve) =>
    server.listen(0, "127.0.0.1", () => resolve({ server, origin: `http://127.0.0.1:${server.address().port}` })),
  );
}

export const serve = () => serveDist(dist);

// No time limits of our own: every step waits for its event, and ctest's
// limit stops a run that hangs. `args` are further switches (a bench's).
export async function launch(args = []) {
  const browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    timeout: 0,
    args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update", ...args],
  });
  return browser;
}

// The page side of the bridge: every call goes to Node through a binding
// and comes back as {ok, result} or {ok: false, error}; native events are
// pushed by `push`, or come in batches from the relay's stream at `relayUrl`.
function pageBridge(relayUrl) {
  window.__QUARVANE_IPC__ = {
    invoke: (cmd, args) =>
      window
        .__qvInvoke(cmd, JSON.parse(JSON.stringify(args ?? {})))
        .then((r) => (r.ok ? r.result : Promise.reject(r.error))),
    subscribe(deliver) {
      window.__qvDeliver = deliver;
      return () => (window.__qvDeliver = null);
    },
  };
  window.__qvDeliverAll = (events) => {
    for (const [event, payload] of events) window.__qvDeliver?.(event, payload);
  };
  // Ends when the relay does (the page's context closing).
  const next = () =>
    fetch(relayUrl, { cache: "no-store" })
      .then((reply) => reply.json())
      .then((events) => {
        window.__qvDeliverAll(events);
        requestAnimationFrame(next);
      })
      .catch(() => {});
  next();
}

// A page whose every command call goes to `answer(cmd, args)` in Node:
// it returns the result or throws {reject: error}. Records calls and
// console lines.
export async function openPage(browser, answer) {
  const context = await browser.newContext();
  context.setDefaultTimeout(0);
  context.setDefaultNavigationTimeout(0);
  const page = await context.newPage();
  const calls = [];
  const waiters = [];
  // Resolves with the first call of `cmd` (matching `test`) from now on, or
  // already made when `past` is set.
  const nextCall = (cmd, { past = false, test = () => true } = {}) => {
    const seen = past && calls.find((c) => c.cmd === cmd && test(c.args));
    if (seen) return Promise.resolve(seen);
    return new Promise((resolve) => waiters.push({ cmd, test, resolve }));
  };
  const consoleLines = [];
  const errors = [];
  page.on("console", (m) => consoleLines.push(m.text()));
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.exposeBinding("__qvInvoke", async (_source, cmd, args) => {
    const c = { cmd, args };
    calls.push(c);
    for (const w of waiters.splice(0)) {
      if (w.cmd === cmd && w.test(args)) w.resolve(c);
      else waiters.push(w);
    }
    try {
      return { ok: true, result: (await answer(cmd, args, page)) ?? null };
    } catch (e) {
      if (e && typeof e === "object" && "reject" in e) return { ok: false, error: e.reject };
      return { ok: false, error: String(e?.message ?? e) };
    }
  });
  const stream = await relayStream();
  context.on("close", () => stream.close());
  await page.addInitScript(pageBridge, stream.url);
  const push = (event, payload) => page.evaluate(([e, p]) => window.__qvDeliver?.(e, p), [event, payload]);
  return {
    context,
    page,
    calls,
    nextCall,
    consoleLines,
    errors,
    push,
    relay: stream.relay,
    names: () => calls.map((c) => c.cmd),
  };
}

// Native events to the page as the window's bridge hands them over: the
// page asks for the next delivery once it has drawn the frame after the
// last, and gets what came meanwhile (`most` at most, so that it still
// draws), each event then delivered alone and in order; a delivery asked for
// while none wait goes as soon as one comes. They travel over a loopback
// request of their own: the driver's calls carry about a megabyte a second,
// and a long tool run prints tens.
async function relayStream({ most = 2000 } = {}) {
  const queue = [];
  let asking = null;
  const answer = () => {
    if (!asking || queue.length === 0) return;
    const res = asking;
    asking = null;
    res.writeHead(200, {
      "Content-Type": "application/json",
      "Cache-Control": "no-store",
      "Access-Control-Allow-Origin": "*",
    });
    res.end(JSON.stringify(queue.splice(0, most)));
  };
  const server = createServer((req, res) => {
    // A page loaded again asks anew; the one before has gone.
    asking?.destroy();
    asking = res;
    req.on("close", () => asking === res && !res.writableEnded && (asking = null));
    answer();
  });
  server.unref();
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const relay = (event, payload) => {
    queue.push([event, payload]);
    answer();
  };
  const close = () => {
    asking?.destroy();
    server.close();
  };
  return { url: `http://127.0.0.1:${server.address().port}/`, relay, close };
}

// Throw this from an answer to make the command reject with `error`.
export const reject = (error) => ({ reject: error });

// Stops the page's installed clock a second ahead of the page's own time. The
// page's clock runs on while the request to stop it travels, and on a busy
// machine that can take longer than the second: such a request lands in the
// page's past and is refused, so the stop is asked for again from the page's
// new time (never further ahead, which would fire timers a test counts).
export async function pauseClock(page) {
  for (let attempt = 1; ; attempt++) {
    const now = await page.evaluate(() => Date.now());
    try {
      await page.clock.pauseAt(now + 1000);
      return;
    } catch (error) {
      if (attempt === 20 || !String(error?.message).includes("Cannot fast-forward to the past")) throw error;
    }
  }
}

// Clicks `target` until `happened` (a promise) settles. On a loaded machine a
// click can land while the page is still moving or redrawing its target and
// do nothing, so each try waits up to ten seconds for the outcome before the
// next; a try that cannot click (the target gone or changed meanwhile) waits
// again. Never a verdict by itself: the test's own wait decides.
export async function clickUntil(target, happened, options = {}) {
  let settled = false;
  const outcome = Promise.resolve(happened).finally(() => {
    settled = true;
  });
  for (;;) {
    await target.click({ timeout: 10_000, ...options }).catch(() => {});
    await Promise.race([outcome, new Promise((resolve) => setTimeout(resolve, 10_000))]);
    if (settled) return outcome;
  }
}

// Opens `path` of `site` with `answer` as the native core; runs `setup` before
// the page loads and `body` after; fails on page errors or on anything kept
// in page storage; ends the context either way.
export async function withPage(browser, site, answer, path, body, setup = async () => {}) {
  const t = await openPage(browser, answer);
  try {
    await setup(t);
    await t.page.goto(site.origin + path);
    await body(t);
    assert.deepEqual(t.errors, []);
    assert.deepEqual(await t.page.evaluate(() => [localStorage.length, sessionStorage.length, document.cookie]), [
      0,
      0,
      "",
    ]);
  } finally {
    await t.context.close();
  }
}
