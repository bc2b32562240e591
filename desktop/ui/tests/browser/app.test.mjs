// The built interface in Debian's chromium, served with the window's
// content-security policy, the native side replaced by a recording double.
import { test } from "node:test";
import assert from "node:assert/strict";
import { launch, openPage, serve } from "./harness.mjs";
import { fakeNative } from "./fake_native.mjs";

test("the built page renders, calls the bridge and runs under the policy", async () => {
  const { server, origin } = await serve();
  const browser = await launch();
  try {
    const { page, calls, errors } = await openPage(browser, fakeNative({ check_auth: false }));
    const fontResponses = [];
    page.on("response", (r) => {
      if (new URL(r.url()).pathname.match(/\.woff2?$/)) fontResponses.push(new URL(r.url()).pathname);
    });
    await page.goto(`${origin}/workspace`);
    await page.waitForSelector("text=Welcome to Quarvane");
    assert.equal(await page.title(), "Quarvane");
    assert.deepEqual(
      calls.map((c) => c.cmd),
      ["get_settings", "check_auth", "try_restore_auth", "get_settings"],
    );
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
      return {
        loaded: loaded.map((f) => `${f.family} ${f.weight} ${f.unicodeRange.split(",")[0]} ${f.status}`),
        violated,
      };
    });
    assert.deepEqual(inlineFace, { loaded: ["JetBrains Mono 400 U+460-52F loaded"], violated: false });
    assert.ok(
      fonts.loaded.some((f) => f.startsWith("Inter 400 U+0-FF,")),
      JSON.stringify(fonts.loaded),
    );
    assert.ok(
      fonts.loaded.every((f) => !f.includes("U+400-45F")),
      "no Cyrillic face was needed",
    );
    assert.ok(
      fontResponses.some((p) => /^\/assets\/inter-latin-400-normal-[\w-]{8}\.woff2$/.test(p)),
      JSON.stringify(fontResponses),
    );
    assert.deepEqual(errors, []);
  } finally {
    await browser.close();
    server.close();
  }
});

// Building a collator or a date formatter loads locale data, which took most
// of the script's start-up time when a screen's module made one as it loaded;
// the sign-in screen needs none, so none is built before it is usable.
test("the sign-in screen builds no locale formatter or collator", async () => {
  const { server, origin } = await serve();
  const browser = await launch();
  try {
    const { page, errors } = await openPage(browser, fakeNative({ check_auth: false }));
    await page.addInitScript(() => {
      window.__localeBuilt = [];
      for (const name of [
        "Collator",
        "DateTimeFormat",
        "NumberFormat",
        "PluralRules",
        "RelativeTimeFormat",
        "ListFormat",
        "Segmenter",
      ]) {
        const real = Intl[name];
        Intl[name] = new Proxy(real, {
          construct(target, args) {
            window.__localeBuilt.push(name);
            return Reflect.construct(target, args);
          },
        });
      }
    });
    await page.goto(`${origin}/`);
    await page.locator("button", { hasText: "Sign in" }).and(page.locator(":enabled")).waitFor();
    assert.deepEqual(await page.evaluate(() => window.__localeBuilt), []);
    // The wrapped constructors still work for the screens that use them.
    assert.equal(await page.evaluate(() => ["b", "a"].sort(new Intl.Collator().compare).join("")), "ab");
    assert.deepEqual(errors, []);
  } finally {
    await browser.close();
    server.close();
  }
});
