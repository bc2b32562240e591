#!/usr/bin/env bash
# The file list with 100,000 files in Debian's chromium, against the fake
# native core: time from the listing's reply to the first rows, a scripted
# scroll (frame times p50 and p95 from the page's frames, long tasks from a
# Chromium trace), one search keystroke and select-all; then the same scroll
# over a plain list holding every row in the page, in the same run. Numbers
# are printed, never asserted.
#   bench/ui_file_list_bench.sh [build/release]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
export QUARVANE_UI_DIST=${QUARVANE_UI_DIST:-$build/desktop/ui/ui-dist}
cd "$root/desktop/ui"
node --input-type=module - <<'JS'
import { launch, openPage, serve } from "./tests/browser/harness.mjs";
import { fakeNative } from "./tests/browser/fake_native.mjs";
import { file, workspace, workspaceAnswers } from "./tests/browser/fake_workspace.mjs";

const n = 100_000;
// Built inside the page: a reply this large through the test bridge would
// measure the bridge, not the list.
function makeFiles(count, template) {
  return Array.from({ length: count }, (_, i) => ({
    ...template,
    path: `Content/Set${Math.floor(i / 1000)}/Sub${Math.floor(i / 100) % 10}/Asset_${i}.uasset`,
    is_locked: i % 7 === 0,
    sync_status: i % 5 === 0 ? "modified" : "synced",
  }));
}
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor((xs.length * p) / 100))];

// A scroll of `frames` animation frames down `selector`; frame deltas from
// the page's own frames, long tasks from the trace.
async function scroll(browser, page, selector, frames = 240) {
  await browser.startTracing(page, { categories: ["devtools.timeline", "disabled-by-default-devtools.timeline"] });
  const deltas = await page.evaluate(
    ([sel, count]) =>
      new Promise((resolve) => {
        const el = document.querySelector(sel);
        const out = [];
        let last = performance.now();
        let i = 0;
        const step = (now) => {
          out.push(now - last);
          last = now;
          el.scrollTop += 540;
          if (++i < count) requestAnimationFrame(step);
          else resolve(out.slice(1));
        };
        requestAnimationFrame(step);
      }),
    [selector, frames],
  );
  const trace = JSON.parse((await browser.stopTracing()).toString());
  const longTasks = trace.traceEvents.filter((e) => e.name === "RunTask" && e.dur > 50_000).map((e) => e.dur / 1000);
  return { p50: pct(deltas, 50), p95: pct(deltas, 95), longTasks };
}

const site = await serve();
const browser = await launch();
const answers = workspaceAnswers({ tabs: [workspace("a")], active: "a", files: {} });
answers.list_local_files = [];
const t = await openPage(browser, fakeNative(answers));
await t.page.addInitScript(
  ([make, count, template]) => {
    const build = new Function(`return (${make})`)();
    const bridge = window.__QUARVANE_IPC__;
    const invoke = bridge.invoke;
    bridge.invoke = (cmd, args) => {
      if (cmd !== "list_files") return invoke(cmd, args);
      const files = build(count, template);
      window.__repliedAt = performance.now();
      return Promise.resolve(files);
    };
    new MutationObserver(() => {
      if (!window.__firstRowsAt && window.__repliedAt && document.querySelector('[role="row"][data-folder="Content"]'))
        window.__firstRowsAt = performance.now();
    }).observe(document, { childList: true, subtree: true });
  },
  [makeFiles.toString(), n, file("")],
);
await t.page.setViewportSize({ width: 1400, height: 900 });
await t.page.goto(site.origin + "/workspace");
await t.page.waitForFunction(() => window.__firstRowsAt);
const firstRows = await t.page.evaluate(() => window.__firstRowsAt - window.__repliedAt);

// Expand the whole tree so the scroll crosses 100,000 file rows.
await t.page.getByPlaceholder("Search files...").fill("asset_");
await t.page.locator('[role="row"][data-path]').first().waitFor();
const virtual = await scroll(browser, t.page, '[data-testid="file-rows"]');

const keystroke = await t.page.evaluate(
  () =>
    new Promise((resolve) => {
      const input = document.querySelector('input[type="search"]');
      const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
      const start = performance.now();
      set.call(input, input.value + "9");
      input.dispatchEvent(new Event("input", { bubbles: true }));
      requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - start), 0));
    }),
);
await t.page.getByTitle("Clear filters").click();
const selectStart = performance.now();
await t.page.getByLabel("Select all").check();
await t.page.getByTestId("selection-bar").waitFor();
const selectAll = performance.now() - selectStart;
await t.context.close();

// The same rows, every one of them in the page.
const plain = await browser.newPage();
await plain.setViewportSize({ width: 1400, height: 900 });
await plain.setContent(`<div id="list" style="height:800px;overflow-y:auto"></div>`);
const plainFirst = await plain.evaluate(
  ([make, count, template]) =>
    new Promise((resolve) => {
      const paths = new Function(`return (${make})`)()(count, template).map((f) => f.path);
      const start = performance.now();
      const row = (p) =>
        `<div style="height:36px;display:flex;gap:8px"><span>${p}</span><span>synced</span><span>1.5 KB</span><span>-</span><span>v3</span></div>`;
      document.getElementById("list").innerHTML = paths.map(row).join("");
      requestAnimationFrame(() => resolve(performance.now() - start));
    }),
  [makeFiles.toString(), n, file("")],
);
const plainScroll = await scroll(browser, plain, "#list");
await plain.close();

const ms = (x) => `${x.toFixed(1)} ms`;
console.log(`${n} files, virtualised list`);
console.log(`  reply to first rows: ${ms(firstRows)}`);
console.log(`  scroll frames: p50 ${ms(virtual.p50)}, p95 ${ms(virtual.p95)}; long tasks over 50 ms: ${virtual.longTasks.length}`);
console.log(`  search keystroke: ${ms(keystroke)}`);
console.log(`  select-all: ${ms(selectAll)}`);
console.log(`${n} files, plain list with every row in the page`);
console.log(`  first rows: ${ms(plainFirst)}`);
console.log(`  scroll frames: p50 ${ms(plainScroll.p50)}, p95 ${ms(plainScroll.p95)}; long tasks over 50 ms: ${plainScroll.longTasks.length}`);
await browser.close();
site.server.close();
JS
