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

// The product mark as the sign-in screen draws it, read back from its pixels
// at twice its 80-unit size: rounded corners, a dark tile, a cyan-to-pink
// bracket at each corner, the monogram's strokes running from cyan to pink,
// the faint line under it and the cyan haze below.
test("the sign-in screen shows the product mark", async () => {
  const { server, origin } = await serve();
  const browser = await launch();
  try {
    const { page, errors } = await openPage(browser, fakeNative({ check_auth: false }));
    await page.goto(`${origin}/`);
    const logo = page.getByRole("img", { name: "Quarvane" });
    await logo.waitFor();
    const drawn = await logo.evaluate(async (img) => {
      await img.decode();
      const scale = 2;
      const canvas = Object.assign(document.createElement("canvas"), { width: 80 * scale, height: 80 * scale });
      const ctx = canvas.getContext("2d");
      ctx.drawImage(img, 0, 0, canvas.width, canvas.height);
      const at = (x, y) => [...ctx.getImageData(Math.round(x * scale), Math.round(y * scale), 1, 1).data];
      return {
        natural: [img.naturalWidth, img.naturalHeight],
        src: new URL(img.src).pathname,
        corner: at(1.5, 1.5),
        tile: at(40, 4),
        tileLow: at(76, 40),
        bracketTopLeft: at(11, 16),
        bracketTopRight: at(64, 11),
        bracketBottomLeft: at(16, 69),
        bracketBottomRight: at(69, 64),
        qBowl: at(22, 42),
        qStem: at(36, 54),
        vLeftTop: at(43.5, 27.5),
        vRightTop: at(57.5, 27.5),
        line: at(40, 62),
        haze: at(40, 70),
      };
    });
    const [cyan, pink] = [(p) => p[1] > 150 && p[2] > 130 && p[0] < 130, (p) => p[0] > 150 && p[1] < 120];
    const dark = (p) => p[3] === 255 && Math.max(p[0], p[1], p[2]) < 30;
    const seen = JSON.stringify(drawn);
    assert.equal(drawn.src, "/quarvane-logo.svg");
    assert.deepEqual(drawn.natural, [80, 80], seen);
    assert.equal(drawn.corner[3], 0, `the tile's corners are rounded: ${seen}`);
    assert.ok(dark(drawn.tile) && dark(drawn.tileLow), `a dark tile: ${seen}`);
    assert.ok(cyan(drawn.bracketTopLeft), `the top-left bracket is cyan: ${seen}`);
    assert.ok(pink(drawn.bracketBottomRight), `the bottom-right bracket is pink: ${seen}`);
    for (const p of [drawn.bracketTopRight, drawn.bracketBottomLeft])
      assert.ok(p[0] > 60 && p[2] > 100, `the other brackets are between: ${seen}`);
    assert.ok(cyan(drawn.qBowl) && cyan(drawn.qStem), `the small q is cyan: ${seen}`);
    assert.ok(cyan(drawn.vLeftTop) && pink(drawn.vRightTop), `the capital V runs to pink: ${seen}`);
    assert.ok(drawn.line[1] > drawn.tile[1] + 20 && drawn.line[1] < 150, `a faint cyan line: ${seen}`);
    assert.ok(drawn.haze[1] > drawn.tile[1] + 2 && drawn.haze[1] > drawn.haze[0], `a cyan haze below: ${seen}`);
    assert.deepEqual(errors, []);
  } finally {
    await browser.close();
    server.close();
  }
});
