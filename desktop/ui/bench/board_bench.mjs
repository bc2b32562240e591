// The task board with 10,000 cards in 12 columns, in headless Chromium on
// the built page: the first render after the board's answer, a search
// keystroke, frame times while a card is dragged across the columns (and
// whether any card's DOM changed before the drop), and how many covers are
// read at once. Prints the figures; asserts nothing.
//
//   npm run build && node bench/board_bench.mjs
import { launch, openPage, serve } from "../tests/browser/harness.mjs";
import { fakeNative, user } from "../tests/browser/fake_native.mjs";
import { card, column, png, repos } from "../tests/browser/fake_production.mjs";
import { pageThread, taskCategories } from "./scroll_frames.mjs";

const columns = Array.from({ length: 12 }, (_, i) => column(1000 + i, `Column ${i}`, i));
const tasks = Array.from({ length: 10_000 }, (_, i) =>
  card(i + 1, 1000 + (i % 12), {
    title: `Task ${i} ${i % 7 === 0 ? "door" : "wall"}`,
    priority: ["low", "normal", "high", "urgent"][i % 4],
    labels: i % 3 === 0 ? ["bug", "art"] : ["ui"],
    assignees: i % 5 === 0 ? [{ id: 1, username: "ada" }] : [],
    due_date: i % 9 === 0 ? "2030-03-05T12:00:00Z" : null,
    cover_attachment_id: i < 40 ? 50_000 + i : null,
  }),
);

let inFlight = 0;
let mostInFlight = 0;
const answers = fakeNative({
  get_current_user: user("lead"),
  list_repositories: repos,
  get_board: { columns, tasks },
  update_task: ({ taskId, columnId }) => ({ ...tasks[taskId - 1], column_id: columnId }),
  get_attachment_content: () => {
    inFlight++;
    mostInFlight = Math.max(mostInFlight, inFlight);
    return new Promise((resolve) =>
      setTimeout(() => {
        inFlight--;
        resolve(png);
      }, 20),
    );
  },
});

const site = await serve();
const browser = await launch();
const t = await openPage(browser, answers);
const { page } = t;
await page.setViewportSize({ width: 1920, height: 1000 });
await page.addInitScript(() => {
  // When the board's answer reaches the page, and when the first card shows.
  const ipc = () => window.__QUARVANE_IPC__;
  const wrap = () => {
    const inner = ipc().invoke;
    ipc().invoke = (cmd, args) =>
      inner(cmd, args).then((r) => {
        if (cmd === "get_board") window.__boardAt = performance.now();
        return r;
      });
  };
  queueMicrotask(wrap);
  new MutationObserver((_, observer) => {
    if (document.querySelector("[data-card]")) {
      // Layout forced here: the figure holds rendering, styles and layout
      // (headless frames are not paced, so a frame callback would add waits).
      void document.body.offsetHeight;
      window.__cardsAt = performance.now();
      observer.disconnect();
    }
  }).observe(document, { childList: true, subtree: true });
});
await page.goto(site.origin + "/");
await page.getByRole("link", { name: "Production" }).click();
await page.locator("[data-card]").first().waitFor();
await page.waitForFunction(() => window.__cardsAt !== undefined);
const firstRender = await page.evaluate(() => window.__cardsAt - window.__boardAt);
const drawn = await page.locator("[data-card]").count();

// A keystroke in the search field, to its result laid out.
const keystrokes = await page.evaluate(async () => {
  const input = document.querySelector('input[aria-label="Search cards"]');
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
  const times = [];
  const shown = [];
  const counts = () => [...document.querySelectorAll('[data-testid="card-count"]')].map((e) => e.textContent).join();
  // Each key changes the columns' counts, which is how their result is seen.
  for (const text of ["door", "", "w", "door", "", "Task 1", ""]) {
    const start = performance.now();
    const before = counts();
    setter.call(input, text);
    input.dispatchEvent(new Event("input", { bubbles: true }));
    // A typed key is a discrete event: React renders it before returning.
    void document.body.offsetHeight;
    times.push(performance.now() - start);
    // Then until the columns show the result (when it changes their counts).
    while (counts() === before && performance.now() - start < 2000) await new Promise((r) => setTimeout(r, 0));
    void document.body.offsetHeight;
    shown.push(performance.now() - start);
    await new Promise((r) => setTimeout(r, 50));
  }
  return { times, shown };
});

// Frames while a card is dragged over every column; card DOM changes counted.
await page.evaluate(() => {
  window.__frames = [];
  window.__cardMutations = 0;
  window.__observer = new MutationObserver((list) => {
    for (const m of list) if (m.target instanceof Element && m.target.closest("[data-card]")) window.__cardMutations++;
  });
  window.__observer.observe(document.querySelector("main"), {
    subtree: true,
    childList: true,
    attributes: true,
    characterData: true,
  });
  let last = performance.now();
  const tick = (now) => {
    window.__frames.push(now - last);
    last = now;
    if (window.__dragging) requestAnimationFrame(tick);
  };
  window.__dragging = true;
  requestAnimationFrame(tick);
});
// The drop goes to the last column wholly in the window: the board is wider
// than the window, and a drop outside it lands nowhere.
const source = page.locator("[data-card]").first();
const box = await source.boundingBox();
const width = page.viewportSize().width;
const sections = await page.locator("section[aria-label]").evaluateAll((list) =>
  list.map((e) => {
    const r = e.getBoundingClientRect();
    return { id: Number(e.dataset.column), x: r.x, width: r.width };
  }),
);
const target = sections.filter((c) => c.x + c.width <= width).at(-1);
await browser.startTracing(page, { categories: taskCategories });
await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
await page.mouse.down();
for (let i = 1; i <= 120; i++) {
  const x = box.x + ((target.x + target.width / 2 - box.x) * i) / 120;
  await page.mouse.move(x, box.y + 200);
}
const beforeDrop = await page.evaluate(() => window.__cardMutations);
const trace = JSON.parse((await browser.stopTracing()).toString());
// The page's own work while dragging: its longest task, and the time in script.
const onMain = pageThread(trace);
const longestTask = Math.max(0, ...onMain.filter((e) => e.name === "RunTask").map((e) => e.dur / 1000));
const scriptTime = onMain.filter((e) => e.name === "FunctionCall").reduce((sum, e) => sum + e.dur / 1000, 0);
const moved = t.nextCall("update_task", { past: true });
await page.mouse.up();
const frames = await page.evaluate(() => {
  window.__dragging = false;
  window.__observer.disconnect();
  return window.__frames.slice(1);
});
const update = await Promise.race([moved, new Promise((r) => setTimeout(() => r(null), 2000))]);
const updates = t.calls.filter((c) => c.cmd === "update_task").length;

const p95 = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length * 0.95)] ?? NaN;
const ms = (n) => `${n.toFixed(1)} ms`;
console.log(`cards: ${tasks.length} in ${columns.length} columns, ${drawn} drawn`);
console.log(`first render after the board's answer: ${ms(firstRender)} (target 1000 ms)`);
console.log(
  `search keystroke, field answered: max ${ms(Math.max(...keystrokes.times))} (target 50 ms); ` +
    `columns filtered: max ${ms(Math.max(...keystrokes.shown))}`,
);
console.log(`  per key (ms): ${keystrokes.shown.map((k) => k.toFixed(0)).join(" ")}`);
console.log(`drag frames: ${frames.length}, p95 ${ms(p95(frames))}, max ${ms(Math.max(...frames))} (target 16.7 ms)`);
console.log(`  while dragging: longest task ${ms(longestTask)}, script ${ms(scriptTime)} in all`);
console.log(
  `card DOM changes before the drop: ${beforeDrop}; update_task calls after it: ${updates}` +
    (update ? ` (to column ${update.args.columnId}, aimed at ${target.id})` : ""),
);
console.log(`covers read at once, at most: ${mostInFlight} (target 4)`);
await browser.close();
site.server.close();
