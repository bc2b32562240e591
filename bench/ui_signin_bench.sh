#!/usr/bin/env bash
# The sign-in screen's time to interactive in Debian's chromium: from the
# navigation's start to the moment "Sign in" is enabled, both read from a
# Chromium trace (the page marks the moment with a user timing entry as the
# button changes), the median of several cold loads; and the served script
# and stylesheet sizes. Given a second built interface (e.g. main's), its
# loads alternate with these, so both figures come from the same minutes.
#   bench/ui_signin_bench.sh [build/release] [baseline ui-dist]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build/release}")
export QUARVANE_UI_DISTS="$build/desktop/ui/ui-dist${2:+:$(realpath "$2")}"
cd "$root/desktop/ui"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
node --input-type=module - <<'JS'
import { launch, openPage, serveDist } from "./tests/browser/harness.mjs";
import { fakeNative } from "./tests/browser/fake_native.mjs";
import { readdirSync, statSync } from "node:fs";
const dists = process.env.QUARVANE_UI_DISTS.split(":");
const sites = await Promise.all(dists.map(serveDist));
const browser = await launch();
const loads = 11;
const times = dists.map(() => []);
// Marks the first moment the button is there and enabled, from the
// mutation that made it so.
const markSignIn = () =>
  new Promise((resolve) => {
    const enabled = () => [...document.querySelectorAll("button")].some((b) => b.textContent === "Sign in" && !b.disabled);
    const mark = () => resolve(performance.mark("signin-enabled").startTime);
    if (enabled()) return mark();
    const watch = new MutationObserver(() => {
      if (enabled()) {
        watch.disconnect();
        mark();
      }
    });
    watch.observe(document, { subtree: true, childList: true, attributes: true });
  });
for (let i = 0; i < loads; i++) {
  for (let d = 0; d < dists.length; d++) {
    const t = await openPage(browser, fakeNative({ check_auth: false }));
    await t.page.addInitScript(`window.__signInMarked = (${markSignIn})();`);
    await browser.startTracing(t.page, { categories: ["blink.user_timing"] });
    await t.page.goto(sites[d].origin + "/");
    await t.page.evaluate(() => window.__signInMarked);
    const events = JSON.parse(await browser.stopTracing()).traceEvents;
    const mark = events.find((e) => e.name === "signin-enabled");
    const start = events.find(
      (e) => e.name === "navigationStart" && e.args.data?.navigationId === mark.args.data.navigationId,
    );
    times[d].push((mark.ts - start.ts) / 1000);
    await t.context.close();
  }
}
for (let d = 0; d < dists.length; d++) {
  const t = times[d].sort((a, b) => a - b);
  const sizes = readdirSync(`${dists[d]}/assets`)
    .filter((f) => /^index-.*\.(js|css)$/.test(f))
    .map((f) => `${f} ${statSync(`${dists[d]}/assets/${f}`).size} bytes`);
  console.log(`${dists[d]}:`);
  console.log(
    `  sign-in interactive: median ${t[loads >> 1].toFixed(0)} ms (min ${t[0].toFixed(0)}, max ${t[loads - 1].toFixed(0)}, ${loads} loads)`,
  );
  console.log(`  ${sizes.join(", ")}`);
}
await browser.close();
for (const s of sites) s.server.close();
JS
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
