// The administration users and locks tables with 10,000 rows each, in
// headless Chromium on the built page: the time from the list's answer
// reaching the page to its rows laid out, and frame times while the table
// is scrolled (scroll_frames.mjs), beside static rows scrolled the same way;
// then the audit log's page count for a total of 100,000. Prints the
// figures; asserts nothing.
//
// Two scrolls a table: 1,000 px a frame, the step of the other list benches
// (the files tree's; some 19 rows of 53 px a frame, 60,000 px a second,
// beyond any wheel or fling), and the whole list in 240 frames, as a drag
// of the scroll bar's thumb would (its step follows the list's length:
// some 41 rows a frame for 10,000, every drawn row new in each frame).
//
//   npm run build && node bench/admin_tables_bench.mjs
import { launch, openPage, serve } from "../tests/browser/harness.mjs";
import { adminFrame, fakeNative } from "../tests/browser/fake_native.mjs";
import { frameLine, loadLine, referenceFrames, scrollFrames } from "./scroll_frames.mjs";

const count = 10_000;
const answers = fakeNative({
  ...adminFrame(),
  admin_list_users: Array.from({ length: count }, (_, i) => ({
    id: i + 1,
    username: `user${i}`,
    email: `user${i}@studio.test`,
    role: ["user", "artist", "admin", "qa"][i % 4],
    is_active: i % 9 !== 0,
    created_at: "2026-01-01T00:00:00Z",
    last_login_at: i % 3 === 0 ? null : "2026-03-01T10:00:00Z",
  })),
  admin_list_locks: Array.from({ length: count }, (_, i) => ({
    id: `lock-${i}`,
    file_id: i + 1,
    file_path: `Content/Maps/Region${i % 40}/Level${i}.umap`,
    repository_id: 5,
    repository_name: "Game",
    user_id: 2,
    username: `user${i % 50}`,
    acquired_at: "2026-03-01T10:00:00Z",
    expires_at: "2026-03-02T10:00:00Z",
  })),
});

const site = await serve();
const browser = await launch();
const t = await openPage(browser, answers);
const { page } = t;
await page.setViewportSize({ width: 1600, height: 1000 });
await page.addInitScript(() => {
  // When a list's answer reaches the page, and when its first row is laid out.
  window.__answered = {};
  window.__drawn = {};
  queueMicrotask(() => {
    const ipc = window.__QUARVANE_IPC__;
    const inner = ipc.invoke;
    ipc.invoke = (cmd, args) =>
      inner(cmd, args).then((r) => {
        window.__answered[cmd] = performance.now();
        return r;
      });
  });
  new MutationObserver(() => {
    for (const [cmd, attribute] of [
      ["admin_list_users", "data-user"],
      ["admin_list_locks", "data-lock"],
    ]) {
      if (window.__drawn[cmd] === undefined && document.querySelector(`[${attribute}]`)) {
        void document.body.offsetHeight;
        window.__drawn[cmd] = performance.now();
      }
    }
  }).observe(document, { childList: true, subtree: true });
});
await page.goto(site.origin + "/");
await page.getByRole("link", { name: "Admin" }).click();

const figures = {};
const scrolls = [];
for (const [entry, cmd, attribute] of [
  ["users", "admin_list_users", "data-user"],
  ["locks", "admin_list_locks", "data-lock"],
]) {
  await page.locator(`[data-entry="${entry}"]`).click();
  await page.locator(`[${attribute}]`).first().waitFor();
  await page.waitForFunction((c) => window.__drawn[c] !== undefined, cmd);
  const render = await page.evaluate((c) => window.__drawn[c] - window.__answered[c], cmd);
  const drawn = await page.locator(`[${attribute}]`).count();
  // Each scroll from the top, one step a frame, then static rows of the
  // same height in a box of the same size, the same way.
  const box = await page.locator("[data-virtual]").boundingBox();
  const rowHeight = await page
    .locator(`[${attribute}]`)
    .first()
    .evaluate((r) => r.getBoundingClientRect().height);
  figures[entry] = { render_ms: Number(render.toFixed(1)), rows_drawn: drawn };
  for (const [name, wanted] of [
    ["steady", 1000],
    ["across", "across"],
  ]) {
    await page.locator("[data-virtual]").evaluate((el) => (el.scrollTop = 0));
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const frames = await scrollFrames(browser, page, "[data-virtual]", { step: wanted });
    const step = await page.locator("[data-virtual]").evaluate((el) => el.scrollTop / 240);
    const reference = await referenceFrames(browser, {
      width: Math.round(box.width),
      height: Math.round(box.height),
      rowHeight: Math.round(rowHeight),
      step,
    });
    scrolls.push(
      frameLine(`${entry}: ${count} rows of ${rowHeight.toFixed(1)} px, ${step.toFixed(0)} px a frame`, frames),
    );
    scrolls.push(frameLine(`${entry}: the same scroll over static rows (the floor)`, reference));
    figures[entry][`${name}_frame_p95_ms`] = Number(frames.p95.toFixed(1));
    figures[entry][`${name}_frame_max_ms`] = Number(frames.max.toFixed(1));
  }
}
await page.locator('[data-entry="audit"]').click();
await page.getByText("Page 1 of 3334").waitFor();
figures.audit = "Page 1 of 3334";
console.log(loadLine());
console.log(JSON.stringify(figures, null, 1));
for (const line of scrolls) console.log(line);
console.log(loadLine());
await t.context.close();
await browser.close();
site.server.close();
