#!/usr/bin/env bash
# The sign-in screen's time to interactive in Debian's chromium (navigation
# start to an enabled "Sign in", from the page's own clock), the median of
# several cold loads, and the served script and stylesheet sizes.
#   bench/ui_signin_bench.sh [build/release]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
export QUARVANE_UI_DIST=$build/desktop/ui/ui-dist
cd "$root/desktop/ui"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
node --input-type=module - <<'JS'
import { launch, openPage, serve, dist } from "./tests/browser/harness.mjs";
import { fakeNative } from "./tests/browser/fake_native.mjs";
import { readdirSync, statSync } from "node:fs";
const site = await serve();
const browser = await launch();
const times = [];
for (let i = 0; i < 9; i++) {
  const t = await openPage(browser, fakeNative({ check_auth: false }));
  await t.page.goto(site.origin + "/");
  const ms = await t.page.evaluate(
    () =>
      new Promise((resolve) => {
        const ready = () => {
          const b = [...document.querySelectorAll("button")].find((x) => x.textContent === "Sign in");
          if (b && !b.disabled) resolve(performance.now());
          else requestAnimationFrame(ready);
        };
        ready();
      }),
  );
  times.push(ms);
  await t.context.close();
}
times.sort((a, b) => a - b);
const sizes = readdirSync(`${dist}/assets`)
  .filter((f) => /^index-.*\.(js|css)$/.test(f))
  .map((f) => `${f}: ${statSync(`${dist}/assets/${f}`).size} bytes`);
console.log(`sign-in interactive: median ${times[4].toFixed(0)} ms (min ${times[0].toFixed(0)}, max ${times[8].toFixed(0)})`);
for (const s of sizes) console.log(s);
await browser.close();
site.server.close();
JS
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
