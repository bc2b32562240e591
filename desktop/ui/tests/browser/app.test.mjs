// The built interface in Debian's chromium, served with the window's
// content-security policy, the native side replaced by a recording double.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { createHash } from "node:crypto";
import { mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { extname, join } from "node:path";
import { chromium } from "playwright-core";

const dist = process.env.QUARVANE_UI_DIST ?? new URL("../../dist", import.meta.url).pathname;
const policy =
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

// The same lookup order and header as the desktop shell.
function serve() {
  const keys = new Set(files(dist));
  const hashes = [...keys]
    .filter((k) => k.endsWith(".js"))
    .map((k) => `'sha256-${createHash("sha256").update(readFileSync(join(dist, k))).digest("base64")}'`);
  const csp = policy.replace("script-src 'self'", `script-src 'self' ${hashes.join(" ")}`);
  const server = createServer((req, res) => {
    let path = new URL(req.url, "http://x").pathname;
    if (path === "/") path = "/index.html";
    const key = [path, `${path}.html`, `${path}/index.html`, "/index.html"].find((k) => keys.has(k));
    const headers = { "Content-Type": types[extname(key)] ?? "application/octet-stream" };
    if (key.endsWith(".html")) headers["Content-Security-Policy"] = csp;
    res.writeHead(200, headers);
    res.end(readFileSync(join(dist, key)));
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

// The recording double standing in for the host's injected bridge.
const nativeDouble = () => {
  const calls = [];
  window.__calls = calls;
  window.__QUARVANE_IPC__ = {
    invoke(cmd, args) {
      calls.push({ cmd, args });
      if (cmd === "plugin:app|version") return Promise.resolve("1.6.86");
      return Promise.reject(`Command ${cmd} not found`);
    },
    subscribe() {
      return () => {};
    },
  };
};

test("the built page renders, calls the bridge and runs under the policy", async () => {
  const server = await serve();
  const profile = mkdtempSync(join(tmpdir(), "quarvane-chromium-"));
  let context;
  try {
    // No time limits of our own: every step waits for its event, and ctest's
    // limit stops a run that hangs.
    context = await chromium.launchPersistentContext(profile, {
      executablePath: "/usr/bin/chromium",
      headless: true,
      timeout: 0,
      args: [
        "--headless",
        "--no-sandbox",
        "--disable-gpu",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--no-first-run",
      ],
    });
    context.setDefaultTimeout(0);
    context.setDefaultNavigationTimeout(0);
    const page = context.pages()[0] ?? (await context.newPage());
    const errors = [];
    page.on("pageerror", (e) => errors.push(String(e)));
    const fontResponses = [];
    page.on("response", (r) => {
      if (new URL(r.url()).pathname.match(/\.woff2?$/)) fontResponses.push(new URL(r.url()).pathname);
    });
    await page.addInitScript(nativeDouble);
    const { port } = server.address();
    await page.goto(`http://127.0.0.1:${port}/workspace`);
    await page.waitForSelector('#round-trip[data-state="ok"]');
    assert.equal(await page.title(), "Quarvane");
    assert.equal(await page.textContent("#round-trip"), "Version 1.6.86");
    assert.deepEqual(await page.evaluate(() => window.__calls), [{ cmd: "plugin:app|version", args: {} }]);
    assert.equal(await page.evaluate(() => document.documentElement.className), "dark");

    // An inline script the page adds is refused by the policy.
    // An inline script runs as it is inserted; a blocked one is reported by
    // an event that follows, which is what this waits for.
    const inline = await page.evaluate(async () => {
      const refused = new Promise((resolve) =>
        document.addEventListener("securitypolicyviolation", () => resolve(true), { once: true }),
      );
      const s = document.createElement("script");
      s.textContent = "window.__inlineRan = true";
      document.head.appendChild(s);
      const ran = window.__inlineRan === true;
      return { ran, violated: ran ? false : await refused };
    });
    assert.deepEqual(inline, { ran: false, violated: true });

    // The page's Latin text loads Inter's Latin subset from its own asset
    // (WOFF2 first); subsets the page shows no character of stay unloaded.
    const fonts = await page.evaluate(async () => {
      await document.fonts.ready;
      const faces = [...document.fonts];
      return {
        faces: faces.length,
        loaded: faces.filter((f) => f.status === "loaded").map((f) => `${f.family} ${f.weight} ${f.unicodeRange}`),
      };
    });
    assert.equal(fonts.faces, 49);
    // A face the stylesheet carries inline loads under font-src data:.
    const inlineFace = await page.evaluate(async () => {
      let violated = false;
      document.addEventListener("securitypolicyviolation", () => (violated = true));
      const loaded = await document.fonts.load('400 16px "JetBrains Mono"', "\u0462");
      return { loaded: loaded.map((f) => `${f.family} ${f.weight} ${f.unicodeRange.split(",")[0]} ${f.status}`), violated };
    });
    assert.deepEqual(inlineFace, { loaded: ["JetBrains Mono 400 U+460-52F loaded"], violated: false });
    assert.ok(fonts.loaded.some((f) => f.startsWith("Inter 400 U+0-FF,")), JSON.stringify(fonts.loaded));
    assert.ok(fonts.loaded.every((f) => !f.includes("U+400-45F")), "no Cyrillic face was needed");
    assert.ok(
      fontResponses.some((p) => /^\/assets\/inter-latin-400-normal-[\w-]{8}\.woff2$/.test(p)),
      JSON.stringify(fontResponses),
    );
    assert.deepEqual(errors, []);
  } finally {
    await context?.close();
    server.close();
    rmSync(profile, { recursive: true, force: true });
  }
});
