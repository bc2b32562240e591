#!/usr/bin/env bash
# The file list with 100,000 files in Debian's chromium, against the fake
# native core: time from the listing's reply to the first rows, a scripted
# scroll (desktop/ui/bench/scroll_frames.mjs: frame times, missed frames,
# main-thread CPU and long tasks from a Chromium trace), one search keystroke,
# select-all, and a check-in fed 1,000 "upload-progress" a second (redraws of
# its dialog and of the list); then the same scroll over a plain list holding
# every row in the page and over static rows in a box of the list's size (the
# browser's floor on this machine), in the same run. Numbers are printed,
# never asserted.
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
import { frameLine, loadLine, pageThread, referenceFrames, scrollFrames, taskCategories } from "./bench/scroll_frames.mjs";

const n = 100_000;
// Built inside the page: a reply this large through the test bridge would
// measure the bridge, not the list.
function makeFiles(count, template) {
  return Array.from({ length: count }, (_, i) => ({
    ...template,
    path: `Content/Set${Math.floor(i / 1000)}/Sub${Math.floor(i / 100) % 10}/Asset_${i}.uasset`,
    is_locked: i % 7 === 0,
    sync_status: i % 5 === 0 ? "modified" : "synced",
    // A few new files, for the check-in whose progress is timed.
    status: i % 1000 === 1 ? "untracked" : "pristine",
  }));
}

const site = await serve();
const browser = await launch();
const answers = workspaceAnswers({ tabs: [workspace("a")], active: "a", files: {} });
answers.list_local_files = [];
// The check-in runs for as long as the bench pushes its progress.
answers.checkin_files = () => new Promise(() => {});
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

// A check-in of the selection, then 1,000 "upload-progress" a second for
// three seconds, pushed inside the page as the bridge delivers them: the
// upload dialog's redraws (frames in which its text changed), the list's
// (frames in which React drew its rows' container again: a drawn element
// gets a new props object), and the page's longest task meanwhile.
await t.page.getByTestId("selection-bar").getByRole("button", { name: "Checkin" }).click();
await t.page.getByPlaceholder("Enter commit message...").fill("Progress");
await t.page.getByRole("dialog", { name: "Checkin Files" }).getByRole("button", { name: "Checkin" }).click();
await t.page.getByRole("dialog", { name: /Files\.\.\.$/ }).getByText("Preparing...").waitFor();
await browser.startTracing(t.page, { categories: taskCategories });
const progress = await t.page.evaluate(
  (seconds) =>
    new Promise((resolve) => {
      const dialog = document.querySelector('[role="dialog"]');
      const list = document.querySelector('[data-testid="file-rows"]');
      const propsKey = Object.keys(list).find((k) => k.startsWith("__reactProps$"));
      let dialogChanged = false;
      new MutationObserver(() => (dialogChanged = true)).observe(dialog, {
        subtree: true,
        childList: true,
        characterData: true,
        attributes: true,
      });
      const dialogDraws = [];
      const listDraws = [];
      let listProps = list[propsKey];
      const start = performance.now();
      const end = start + seconds * 1000;
      let sent = 0;
      const push = setInterval(() => {
        const due = Math.min(seconds * 1000, Math.floor(performance.now() - start));
        for (; sent < due; sent++)
          window.__qvDeliver("upload-progress", {
            workspace_id: "a",
            phase: "uploading",
            current_file: `Content/Asset_${sent}.uasset`,
            current_file_index: 1 + Math.floor(sent / 10),
            total_files: 1000,
            bytes_uploaded: sent * 4096,
            total_bytes: 4096 * 1000 * seconds,
            speed_bytes_per_sec: 4_096_000,
            eta_seconds: seconds,
            active_uploads: 4,
            current_concurrency: 8,
          });
      }, 1);
      const frame = (now) => {
        if (dialogChanged) dialogDraws.push(now);
        dialogChanged = false;
        if (list[propsKey] !== listProps) listDraws.push(now);
        listProps = list[propsKey];
        if (now < end + 300) requestAnimationFrame(frame);
        else {
          clearInterval(push);
          // The most drawings in any one second.
          const most = (xs) => Math.max(0, ...xs.map((x, i) => xs.filter((y, j) => j >= i && y < x + 1000).length));
          resolve({ sent, dialog: most(dialogDraws), list: most(listDraws), dialogAll: dialogDraws.length });
        }
      };
      requestAnimationFrame(frame);
    }),
  3,
);
const progressTrace = JSON.parse((await browser.stopTracing()).toString());
const progressTasks = pageThread(progressTrace).filter((e) => e.name === "RunTask");
const progressLongest = Math.max(0, ...progressTasks.map((e) => e.dur / 1000));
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
console.log(
  `  ${progress.sent} "upload-progress" in 3 s: dialog redraws ${progress.dialogAll}, at most ${progress.dialog} in a second ` +
    `(target 4); list redraws at most ${progress.list} in a second; longest task ${ms(progressLongest)}`,
);
console.log(`${n} files, plain list with every row in the page`);
console.log(`  first rows: ${ms(plainFirst)}`);
console.log(frameLine("  scroll", plainScroll));
console.log(frameLine("the same scroll over static rows in a box of the list's size (the floor)", reference));
console.log(loadLine());
await browser.close();
site.server.close();
JS
