// The pending-changes sub-view with 100,000 untracked files, in headless
// Chromium on the built page: the sub-tab click to the first tree rows and
// the first card rows, a click selecting one file, and a name-filter
// keystroke. Prints figures and the machine's load; asserts nothing.
//
//   npm run build && node bench/pending_tree_bench.mjs
import { loadavg } from "node:os";
import { launch, serve, withPage } from "../tests/browser/harness.mjs";
import { fakeNative } from "../tests/browser/fake_native.mjs";
import { file, workspace, workspaceAnswers } from "../tests/browser/fake_workspace.mjs";

const count = Number(process.env.PENDING_FILES ?? 100_000);
const many = Array.from({ length: count }, (_, i) =>
  file(`Content/Dir${i % 100}/Sub${i % 7}/Asset${i}.uasset`, { status: "untracked", version: 0 }),
);

const site = await serve();
const browser = await launch();
const now = (p) => p.evaluate(() => performance.now());
try {
  const answers = workspaceAnswers({ tabs: [workspace("a")], active: "a", files: { a: many } });
  await withPage(browser, site, fakeNative(answers), "/workspace", async ({ page }) => {
    await page.locator('[role="row"][data-folder="Content"]').waitFor({ timeout: 600_000 });
    const t0 = await now(page);
    await page.locator('[data-subtab="pending"]').click();
    await page.locator('[data-testid="pending-tree"] [role="row"]').first().waitFor({ timeout: 600_000 });
    const t1 = await now(page);
    await page.locator("[data-cl-path]").first().waitFor({ timeout: 600_000 });
    const t2 = await now(page);
    const drawn = await page.locator("[data-cl-path]").count();

    const first = page.locator("[data-cl-path]").first();
    const s0 = await now(page);
    await first.click();
    await page.locator('[data-cl-path][aria-selected="true"]').first().waitFor();
    const s1 = await now(page);

    const f0 = await now(page);
    await page.getByPlaceholder("Filter by name...").fill("Asset1");
    await page
      .getByTestId("tree-count")
      .filter({ hasNotText: `${count} files` })
      .waitFor({ timeout: 600_000 });
    const f1 = await now(page);

    console.log(`pending view of ${count} untracked files:`);
    console.log(
      `  sub-tab click to first tree rows ${(t1 - t0).toFixed(0)} ms, to first card rows ${(t2 - t0).toFixed(0)} ms`,
    );
    console.log(`  card rows drawn: ${drawn} of ${count}`);
    console.log(`  a click selecting one file ${(s1 - s0).toFixed(0)} ms`);
    console.log(`  a name filter typed to the new count ${(f1 - f0).toFixed(0)} ms`);
  });
} finally {
  await browser.close();
  site.server.close();
  console.log(
    `load average ${loadavg()
      .map((l) => l.toFixed(2))
      .join(" ")}`,
  );
}
