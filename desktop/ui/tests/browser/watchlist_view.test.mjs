// The watch-list tab against the recording fake: typed patterns, a partial
// failure and its retry without duplicates, removal.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { launch, reject, serve, withPage } from "./harness.mjs";
import { fakeNative, user } from "./fake_native.mjs";
import { repos } from "./fake_production.mjs";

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

const argsOf = (calls, cmd) => calls.filter((c) => c.cmd === cmd).map((c) => c.args);

test("patterns typed, a partial failure keeps only what is left, the retry adds no duplicate, remove", async () => {
  const stored = [{ id: 1, path_pattern: "Content/Old/**", notify_on: ["lock"], created_at: "2025-03-05T12:00:00Z" }];
  let failOn = "Content/B.umap";
  const answers = fakeNative({
    get_current_user: user("artist"),
    list_repositories: repos,
    get_board: { columns: [], tasks: [] },
    list_watches: () => stored.map((w) => ({ ...w })),
    add_watch: ({ pathPattern, notifyOn }) => {
      if (pathPattern === failOn) throw reject({ code: "SERVER_ERROR", message: "Watch limit reached" });
      const w = {
        id: stored.length + 1,
        path_pattern: pathPattern,
        notify_on: notifyOn,
        created_at: "2025-03-05T12:00:00Z",
      };
      stored.push(w);
      return w;
    },
    remove_watch: ({ watchId }) => {
      stored.splice(
        stored.findIndex((w) => w.id === watchId),
        1,
      );
      return null;
    },
  });
  await withPage(browser, site, answers, "/", async ({ page, calls, nextCall }) => {
    await page.getByRole("link", { name: "Production" }).click();
    await page.getByRole("tab", { name: "Watchlist" }).click();
    await page.locator('[data-watch="1"]').waitFor();
    assert.equal(await page.getByText("1 total").count(), 1);

    const field = page.getByLabel("Watch pattern");
    await field.focus();
    await page.getByText("Start typing to find assets, or type a glob pattern.").waitFor();
    await field.fill("*.fbx");
    await page.getByText("No matching assets - press Enter to watch this as a glob pattern.").waitFor();
    await field.press("Enter");
    for (const p of ["Content/B.umap", "Content/Maps/**", "  *.fbx  "]) {
      await field.fill(p);
      await field.press("Enter");
    }
    assert.deepEqual(await page.locator("[data-pending]").evaluateAll((chips) => chips.map((c) => c.dataset.pending)), [
      "*.fbx",
      "Content/B.umap",
      "Content/Maps/**",
    ]);
    assert.equal(await page.locator('[data-pending="*.fbx"] svg[aria-label]').count(), 0, "a glob has no icon");
    await page.getByText("3 selected - will create 3 watches.").waitFor();
    await page.getByLabel("Lock acquired").check();

    // None ticked: nothing can be added.
    await page.getByLabel("Check-in").uncheck();
    await page.getByLabel("Lock acquired").uncheck();
    assert.equal(await page.getByRole("button", { name: "Add 3 watches" }).isDisabled(), true);
    await page.getByLabel("Check-in").check();
    await page.getByLabel("Lock acquired").check();

    const reloaded = nextCall("list_watches");
    await page.getByRole("button", { name: "Add 3 watches" }).click();
    await page.getByRole("alert").getByText("Watch limit reached").waitFor();
    await reloaded;
    // The one created left the pending list and shows in the list read again.
    await page.locator('[data-watch="2"]').waitFor();
    assert.deepEqual(await page.locator("[data-pending]").evaluateAll((chips) => chips.map((c) => c.dataset.pending)), [
      "Content/B.umap",
      "Content/Maps/**",
    ]);
    assert.equal(await page.getByLabel("Lock acquired").isChecked(), true, "the kinds stay for the retry");

    failOn = null;
    await page.getByRole("button", { name: "Add 2 watches" }).click();
    await page.getByText("No assets selected.").waitFor();
    await page.locator('[data-watch="4"]').waitFor();
    assert.deepEqual(
      argsOf(calls, "add_watch").map((a) => a.pathPattern),
      ["*.fbx", "Content/B.umap", "Content/B.umap", "Content/Maps/**"],
    );
    assert.deepEqual(
      stored.map((w) => w.path_pattern),
      ["Content/Old/**", "*.fbx", "Content/B.umap", "Content/Maps/**"],
    );
    assert.deepEqual(argsOf(calls, "add_watch")[0].notifyOn, ["checkin", "lock"]);
    assert.equal(await page.getByLabel("Lock acquired").isChecked(), false, "reset after success");
    assert.equal(await page.getByRole("alert").count(), 0);

    await page.locator('[data-watch="1"]').getByTitle("Remove watch").click();
    await page.locator('[data-watch="1"]').waitFor({ state: "detached" });
    assert.deepEqual(argsOf(calls, "remove_watch"), [{ repoId: 7, watchId: 1 }]);
  });
});
