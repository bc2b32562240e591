// The file timeline and its line diff in the built bundle, under the
// window's content-security policy, against the recording fake.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { launch, serve, withPage } from "./harness.mjs";
import { fakeNative } from "./fake_native.mjs";
import { file, held, workspace, workspaceAnswers } from "./fake_workspace.mjs";

let browser;
let site;
before(async () => {
  site = await serve();
  browser = await launch();
});
after(async () => {
  await browser?.close();
  site?.server.close();
});

const hostile = [
  "<img src=x onerror=\"window.__hit='img'\">",
  "</span><b>bold</b><span>",
  "&lt;b&gt; stays &amp; text",
  "<script>window.__hit='script'</script>",
  "<svg onload=\"window.__hit='svg'\"></svg>",
];
// One file per grammar, and one with none.
const grammarFiles = ["a.cpp", "a.cs", "a.ini", "a.json", "a.xml", "a.py", "a.glsl", "a.txt"];

const history = (path, revisions) =>
  revisions.map((r) => ({
    commit_hash: `c${r}`.padEnd(40, "0"),
    message: `change ${r}`,
    author: "ada",
    created_at: "2026-03-05T12:00:00Z",
    files: [{ path, revision_number: r, file_size: 10 }],
  }));
const text = (content) => ({ text: content, size: content.length, is_binary: false, too_large: false });

const rowOf = (page, path) => page.locator(`[role="row"][data-path="${path}"]`);
const dialog = (page) => page.getByRole("dialog", { name: "Timeline & diff" });

async function openTimeline(page, path) {
  await rowOf(page, path).click({ button: "right" });
  await page.getByRole("menuitem", { name: "Timeline & diff…" }).click();
  await dialog(page).waitFor();
}
async function closeTimeline(page) {
  await dialog(page).getByRole("button", { name: "Close" }).click();
  await dialog(page).waitFor({ state: "detached" });
}
// What the unified rows show: sign and text per row drawn.
const shownRows = (page) =>
  page
    .getByTestId("diff-area")
    .locator("[data-kind]")
    .evaluateAll((rows) => rows.map((r) => `${r.dataset.kind}:${r.lastElementChild.textContent}`));

test("timeline: injection, races, cache, refusals, the ruler and five million rows", async () => {
  const hero = ["int a = 1;", "int b = 2;", "int c = 3;"];
  const heroRevisions = {
    1: hero.slice(0, 2).join("\n"),
    2: hero.join("\n"),
    3: ["int a = 1;", "int b = 20;", "int c = 3;", "// end"].join("\n"),
  };
  let r2Hold = null;
  const paths = [...grammarFiles, "Hero.cpp", "Map.umap", "Big.txt", "Wide.txt", "Huge.txt"];
  const contents = (path, revision) => {
    if (grammarFiles.includes(path)) return text(hostile.join("\n"));
    if (path === "Hero.cpp") return text(heroRevisions[revision]);
    if (path === "Map.umap") return { text: null, size: 5000, is_binary: true, too_large: false };
    if (path === "Big.txt") return { text: null, size: 9e6, is_binary: false, too_large: true };
    // 2,001 lines against 2,000 others: over the bound.
    if (path === "Wide.txt")
      return text(Array.from({ length: revision === 2 ? 2001 : 2000 }, (_, i) => `${revision}:${i}`).join("\n"));
    return text("\n".repeat(4_999_999));
  };
  const answers = {
    ...workspaceAnswers({ tabs: [workspace("a")], active: "a", files: { a: paths.map((p) => file(p)) } }),
    get_file_history: ({ path }) => {
      if (path === "Hero.cpp") return history(path, [3, 2, 1]);
      if (path === "Wide.txt") return history(path, [2, 1]);
      return history(path, [1]);
    },
    get_revision_content: async ({ path, revision }) => {
      if (path === "Hero.cpp" && revision === 2 && r2Hold) await r2Hold.promise;
      return contents(path, revision);
    },
  };
  const setup = ({ page }) =>
    page.addInitScript(() => {
      window.__violations = [];
      document.addEventListener("securitypolicyviolation", (e) => window.__violations.push(e.violatedDirective));
    });
  await withPage(
    browser,
    site,
    fakeNative(answers),
    "/workspace",
    async ({ page, calls }) => {
      // Hostile lines, in every grammar and in none: text, and only spans.
      for (const path of grammarFiles) {
        await openTimeline(page, path);
        const area = page.getByTestId("diff-area");
        await area.waitFor();
        assert.deepEqual(
          await shownRows(page),
          hostile.map((l) => `add:${l}`),
          path,
        );
        const foreign = await area.evaluate(
          (el) =>
            [...el.querySelectorAll("[data-kind] > span:last-child *")].filter(
              (e) => e.tagName !== "SPAN" || [...e.attributes].some((a) => a.name !== "class"),
            ).length,
        );
        assert.equal(foreign, 0, `${path}: no element but the highlighter's spans`);
        await closeTimeline(page);
      }
      assert.deepEqual(await page.evaluate(() => [window.__hit ?? null, window.__violations]), [null, []]);

      // The newest revision is diffed against the one before; r1 against
      // "(initial)": every line an addition.
      await openTimeline(page, "Hero.cpp");
      await page.getByTestId("diff-counts").waitFor();
      assert.equal(await page.getByTestId("diff-counts").textContent(), "+2 −1");
      assert.deepEqual(await shownRows(page), [
        "ctx:int a = 1;",
        "del:int b = 2;",
        "add:int b = 20;",
        "ctx:int c = 3;",
        "add:// end",
      ]);
      const blocks = await page
        .getByTestId("change-ruler")
        .locator("[data-block]")
        .evaluateAll((m) => m.map((e) => e.dataset.block));
      assert.deepEqual(blocks, ["mix", "add"]);
      // Side by side: the replaced line is one row, the ruler follows.
      await dialog(page).getByTitle("Side by side").click();
      await page.waitForFunction(() => document.querySelectorAll('[data-kind="pair"]').length === 4);
      await dialog(page).getByTitle("Unified").click();

      // Two quick clicks: only the second diff is shown, even when the first
      // answers last.
      r2Hold = held();
      await dialog(page).locator('[data-revision="2"]').click();
      await dialog(page).locator('[data-revision="1"]').click();
      await page.getByTestId("diff-counts").waitFor();
      assert.deepEqual(await shownRows(page), ["add:int a = 1;", "add:int b = 2;"]);
      r2Hold.release();
      r2Hold = null;
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
      assert.deepEqual(await shownRows(page), ["add:int a = 1;", "add:int b = 2;"]);

      // Every revision was fetched once: going back costs no request.
      await dialog(page).locator('[data-revision="3"]').click();
      await page.getByText("+2 −1").waitFor();
      const fetched = calls.filter((c) => c.cmd === "get_revision_content" && c.args.path === "Hero.cpp");
      assert.deepEqual(fetched.map((c) => c.args.revision).sort(), [1, 2, 3]);
      await closeTimeline(page);

      // Binary, cut by the native side, and over the line bound.
      for (const [path, shown] of [
        ["Map.umap", "Binary file - no inline text diff."],
        ["Big.txt", "File too large for an inline diff."],
        ["Wide.txt", "File too large for an inline diff."],
      ]) {
        await openTimeline(page, path);
        await dialog(page).getByText(shown).waitFor();
        await closeTimeline(page);
      }

      // Five million lines against nothing: a few rows drawn, the last
      // reached by scrolling, the ruler's click moving the view.
      await openTimeline(page, "Huge.txt");
      await page.getByText("+5000000 −0").waitFor();
      const drawn = await page.getByTestId("diff-area").locator("[data-kind]").count();
      assert.ok(drawn > 0 && drawn < 200, `${drawn} rows drawn`);
      await page.getByTestId("diff-area").evaluate((el) => (el.scrollTop = el.scrollHeight));
      await page.waitForFunction(() =>
        [...document.querySelectorAll('[data-testid="diff-area"] [data-kind]')].some(
          (r) => r.children[1].textContent === "5000000",
        ),
      );
      // The rows stay in order whether the view moves by less than it holds
      // or by more, in both modes; a new mode starts at the first row.
      const area = page.getByTestId("diff-area");
      const frame = () =>
        page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      const numbers = (column) =>
        area
          .locator("[data-kind]")
          .evaluateAll((rows, c) => rows.map((r) => Number(r.children[c].textContent)), column);
      for (const [mode, column] of [
        ["Unified", 1],
        ["Side by side", 2],
      ]) {
        await dialog(page).getByTitle(mode).click();
        await frame();
        if (mode !== "Unified") assert.equal((await numbers(column))[0], 1, `${mode} starts at the top`);
        for (const by of [-137, 20, 60, 997, -997, 40_000, 3]) {
          await area.evaluate((el, y) => (el.scrollTop = Math.max(0, el.scrollTop + y)), by);
          await frame();
          const shown = await numbers(column);
          assert.ok(
            shown.length > 10 && shown.every((n, k) => k === 0 || n === shown[k - 1] + 1),
            `${mode}, after ${by} px: ${shown.join(",")}`,
          );
        }
      }
      await dialog(page).getByTitle("Unified").click();
      await area.evaluate((el) => (el.scrollTop = 0));
      const ruler = page.getByTestId("change-ruler");
      const boxAt = await ruler.boundingBox();
      await page.mouse.click(boxAt.x + boxAt.width / 2, boxAt.y + boxAt.height / 2);
      await page.waitForFunction(() => {
        const el = document.querySelector('[data-testid="diff-area"]');
        return el.scrollTop > el.scrollHeight / 4;
      });
      await closeTimeline(page);
    },
    setup,
  );
});
