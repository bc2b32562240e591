#!/usr/bin/env bash
# The file list with 100,000 files in Debian's chromium, against the fake
# native core: time from the listing's reply to the first rows, a scripted
# scroll (desktop/ui/bench/scroll_frames.mjs: frame times, missed frames,
# main-thread CPU and long tasks from a Chromium trace), one search keystroke
# and select-all; then the same scroll over a plain list holding every row in
# the page and over static rows in a box of the list's size (the browser's
# floor on this machine), in the same run. Numbers are printed, never
# asserted.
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
import { frameLine, loadLine, referenceFrames, scrollFrames } from "./bench/scroll_frames.mjs";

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
const box = await t.page.locator('[data-testid="file-rows"]').boundingBox();
const virtual = await scrollFrames(browser, t.page, '[data-testid="file-rows"]', { step: 540 });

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
const plainScroll = await scrollFrames(browser, plain, "#list", { step: 540 });
await plain.close();

const reference = await referenceFrames(browser, {
  width: Math.round(box.width),
  height: Math.round(box.height),
  rowHeight: 36,
  step: 540,
});

const ms = (x) => `${x.toFixed(1)} ms`;
console.log(loadLine());
console.log(`${n} files, virtualised list`);
console.log(`  reply to first rows: ${ms(firstRows)}`);
console.log(frameLine("  scroll", virtual));
console.log(`  search keystroke: ${ms(keystroke)}`);
console.log(`  select-all: ${ms(selectAll)}`);
console.log(`${n} files, plain list with every row in the page`);
console.log(`  first rows: ${ms(plainFirst)}`);
console.log(frameLine("  scroll", plainScroll));
console.log(frameLine("the same scroll over static rows in a box of the list's size (the floor)", reference));
console.log(loadLine());
await browser.close();
site.server.close();
JS
