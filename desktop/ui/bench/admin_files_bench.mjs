// The repository files and permission pages with 100,000 files, in headless
// Chromium on the built page: the tree's first rows after the list's
// answer, a filter keystroke and select-all, frame times while scrolling the
// open folders, the permission tree from the same list, and the page's
// answer to a click while 200 batches of progress arrive. Prints the
// figures; asserts nothing. Scrolling is measured by scroll_frames.mjs,
// beside static rows scrolled the same way.
//
//   npm run build && node bench/admin_files_bench.mjs
import { launch, openPage, serve } from "../tests/browser/harness.mjs";
import { fakeNative, user } from "../tests/browser/fake_native.mjs";
import { frameLine, loadLine, referenceFrames, scrollFrames } from "./scroll_frames.mjs";

const count = 100_000;
const files = Array.from({ length: count }, (_, i) => ({
  id: i + 1,
  path: `Content/Area_${Math.floor(i / 1000)}/Zone_${Math.floor(i / 100) % 10}/Asset_${i}.uasset`,
  current_revision: (i % 50) + 1,
  file_size: 1024 * (i % 4096),
  is_deleted: i % 10 === 0,
  created_at: "2026-01-01T00:00:00Z",
  updated_at: "2026-01-01T00:00:00Z",
}));

let finishObliterate;
const answers = fakeNative({
  get_current_user: user("admin"),
  admin_list_repositories: [{ id: 5, name: "Game", description: null, storage_path: "", is_active: true }],
  admin_list_repository_files: () => files,
  admin_list_groups: [{ id: 3, name: "Artists", description: null, member_count: 0, created_at: "", updated_at: "" }],
  admin_list_users: [],
  admin_list_permissions: [],
  admin_list_repo_admins: [],
  admin_list_build_access: [],
  admin_obliterate_files: () => new Promise((resolve) => (finishObliterate = resolve)),
});

const site = await serve();
const browser = await launch();
const t = await openPage(browser, answers);
const { page } = t;
await page.setViewportSize({ width: 1600, height: 1000 });
await page.addInitScript(() => {
  // When the files' answer reaches the page, and when the selector's first row shows.
  window.__watch = (selector) => {
    window.__answerAt = undefined;
    window.__rowsAt = undefined;
    const ipc = window.__QUARVANE_IPC__;
    const inner = ipc.__inner ?? ipc.invoke;
    ipc.__inner = inner;
    ipc.invoke = (cmd, args) =>
      inner(cmd, args).then((r) => {
        if (cmd === "admin_list_repository_files") window.__answerAt = performance.now();
        return r;
      });
    new MutationObserver((_, observer) => {
      if (window.__answerAt !== undefined && document.querySelector(selector)) {
        void document.body.offsetHeight;
        window.__rowsAt = performance.now();
        observer.disconnect();
      }
    }).observe(document, { childList: true, subtree: true });
  };
});
const ms = (n) => `${n.toFixed(1)} ms`;
const p95 = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length * 0.95)] ?? NaN;

await page.goto(site.origin + "/");
await page.getByRole("link", { name: "Admin" }).click();
await page.waitForSelector("text=Admin Panel");
await page.evaluate(() => window.__watch("[data-folder]"));
await page.locator('[data-entry="files"]').click();
await page.waitForFunction(() => window.__rowsAt !== undefined);
const firstRows = await page.evaluate(() => window.__rowsAt - window.__answerAt);

// A change typed or clicked, to its result laid out.
async function timed(action, done) {
  return page.evaluate(
    async ([actionSrc, doneSrc]) => {
      const act = new Function(actionSrc);
      const finished = new Function(doneSrc);
      const start = performance.now();
      act();
      void document.body.offsetHeight;
      while (!finished() && performance.now() - start < 5000) await new Promise((r) => setTimeout(r, 0));
      void document.body.offsetHeight;
      return performance.now() - start;
    },
    [action, done],
  );
}
const type = (text) => `
  const input = document.querySelector('input[placeholder="Filter paths..."]');
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, ${JSON.stringify(text)});
  input.dispatchEvent(new Event("input", { bubbles: true }));`;
const footer = (text) =>
  `return [...document.querySelectorAll("p")].some((p) => p.textContent.startsWith(${JSON.stringify(text)}));`;
const keys = [];
for (const [text, shown] of [
  ["asset_9", "11111 file(s)"],
  ["asset_99", "1111 file(s)"],
  ["asset_999", "111 file(s)"],
  ["", "100000 file(s)"],
]) {
  keys.push(await timed(type(text), footer(shown)));
}
const selectAll = await timed(
  `document.querySelector('input[aria-label="Select all"]').click();`,
  `return [...document.querySelectorAll("button")].some((b) => b.textContent.includes("Obliterate (100000)"));`,
);
const unselectAll = await timed(
  `document.querySelector('input[aria-label="Select all"]').click();`,
  `return [...document.querySelectorAll("button")].some((b) => b.textContent.includes("Obliterate (0)"));`,
);

// Open every folder, screen by screen, then scroll the flattened rows.
await page.evaluate(async () => {
  const box = document.querySelector('[data-testid="file-tree"]');
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  for (let i = 0; i < 20000; i++) {
    const closed = [...box.querySelectorAll("[data-folder]")].filter((r) => r.querySelector(".lucide-chevron-right"));
    if (closed.length > 0) {
      closed[0].click();
      await frame();
      continue;
    }
    const before = box.scrollTop;
    box.scrollTop += box.clientHeight;
    await frame();
    if (box.scrollTop === before) break;
  }
  box.scrollTop = 0;
  await frame();
});
const rowsDrawn = await page.locator("[data-file], [data-folder]").count();
const treeBox = await page.locator('[data-testid="file-tree"]').boundingBox();
const scrolled = await scrollFrames(browser, page, '[data-testid="file-tree"]', { step: 1000, frames: 300 });
const reference = await referenceFrames(browser, {
  width: Math.round(treeBox.width),
  height: Math.round(treeBox.height),
  rowHeight: 32,
  step: 1000,
  frames: 300,
});
const frames = await page.evaluate(async () => {
  const box = document.querySelector('[data-testid="file-tree"]');
  // The same frames without scrolling, for the machine's own pace.
  const idle = [];
  let last = performance.now();
  for (let i = 0; i < 100; i++) {
    await new Promise((r) => requestAnimationFrame(r));
    const now = performance.now();
    idle.push(now - last);
    last = now;
  }
  // The page's own work per step: scroll, rows rendered, layout.
  const work = [];
  for (let i = 0; i < 100; i++) {
    const start = performance.now();
    box.scrollTop -= 1000;
    box.dispatchEvent(new Event("scroll"));
    await new Promise((r) => setTimeout(r, 0));
    void document.body.offsetHeight;
    work.push(performance.now() - start);
    await new Promise((r) => requestAnimationFrame(r));
  }
  return { idle, work, height: box.scrollHeight };
});

// 200 batches of progress while the page answers clicks on a folder row.
await page.evaluate(() => document.querySelector('input[aria-label="Select all"]').click());
await page.getByRole("button", { name: "Obliterate (100000)" }).click();
await page.getByRole("dialog", { name: "Obliterate Files" }).getByRole("button", { name: "Obliterate" }).click();
await page.waitForSelector('[data-testid="obliterate-progress"]');
while (!finishObliterate) await new Promise((r) => setTimeout(r, 10));
const responses = [];
for (let batch = 1; batch <= 201; batch++) {
  const payload = {
    batch: Math.min(batch, 200),
    total_batches: 200,
    files_processed: Math.min((batch - 1) * 500, count),
    total_files: count,
    files_deleted: (batch - 1) * 500,
    revisions_deleted: (batch - 1) * 500,
    chunks_deleted: (batch - 1) * 1000,
  };
  await t.push("obliterate-progress", payload);
  if (batch % 20 === 0) {
    responses.push(
      await page.evaluate(async () => {
        const start = performance.now();
        await new Promise((r) => setTimeout(r, 0));
        return performance.now() - start;
      }),
    );
  }
}
await page.waitForSelector("text=Obliterating batch 200/200...");
finishObliterate({ files_deleted: count, revisions_deleted: count, chunks_deleted: count * 2 });
await page.waitForSelector("text=Obliterated 100000 file(s)");

// The permission tree from the same list.
await page.evaluate(() => window.__watch("[data-folder]"));
await page.locator('[data-entry="permissions"]').click();
await page.waitForFunction(() => window.__rowsAt !== undefined);
const permissionTree = await page.evaluate(() => window.__rowsAt - window.__answerAt);
const folders = await page.locator("[data-folder]").count();

console.log(loadLine());
console.log(`files: ${count}`);
console.log(`tree built and first rows painted after the answer: ${ms(firstRows)} (target 500 ms)`);
console.log(
  `filter keystroke to rows and footer: max ${ms(Math.max(...keys))} (target 100 ms); per key ${keys.map((k) => k.toFixed(0)).join(" ")}`,
);
console.log(`select-all: ${ms(selectAll)}, unselect-all: ${ms(unselectAll)} (target 100 ms)`);
console.log(
  frameLine(`scrolling ${frames.height / 32} flattened rows (${rowsDrawn} in the DOM), target p95 16.7 ms`, scrolled),
);
console.log(frameLine("the same scroll over static rows in a box of the tree's size (the floor)", reference));
console.log(`idle frames p95 ${ms(p95(frames.idle))}; work per step p95 ${ms(p95(frames.work))}`);
console.log(`201 progress events: task turn-around p95 ${ms(p95(responses))}, max ${ms(Math.max(...responses))}`);
console.log(`permission tree after the answer: ${ms(permissionTree)} (target 200 ms), ${folders} folder rows`);
console.log(loadLine());
await browser.close();
site.server.close();
