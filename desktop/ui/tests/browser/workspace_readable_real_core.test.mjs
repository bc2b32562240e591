// The workspace screen and its dialogs against the real native core and the
// test server, as a user sees them at the window's sizes in both looks: each
// text readable on what is painted behind it, each control inside the
// window; a disabled button reads as disabled; the file search box has one
// clear button; long names keep a good part of the list's width, and a
// file's menu opened near the window's bottom edge lies inside it.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { openPage } from "./harness.mjs";
import { cliAs, realCoreSkip, sharedBrowser, signInTrusting, startCore, startServer } from "./real_core.mjs";
import {
  checkEverySize,
  paintedLook,
  paintedRegion,
  settled,
  showTheme,
  themes,
  windowSizes,
} from "./contrast_checks.mjs";
import { layoutFaults, outsideWindow } from "./layout_checks.mjs";

const skip = realCoreSkip({ cli: true });
const shared = sharedBrowser(skip);

// A disabled button and the same button enabled, in one look: the disabled
// one keeps none of its colour and its label fades on its fill, while the
// enabled one is coloured and its label reads.
async function assertReadsDisabled(page, button, enable, disable, what) {
  for (const theme of themes) {
    await showTheme(page, theme);
    await enable();
    await settled(page);
    const live = await paintedLook(button);
    await disable();
    await settled(page);
    const dead = await paintedLook(button);
    const seen = `${what}, ${theme}: enabled ${JSON.stringify(live)}, disabled ${JSON.stringify(dead)}`;
    assert.ok(live.chroma > 100 && live.contrast >= 4.5, seen);
    assert.ok(dead.chroma <= 8, `the disabled fill keeps no colour: ${seen}`);
    assert.ok(dead.contrast < 3, `the disabled label fades: ${seen}`);
  }
  await showTheme(page, "dark");
}

// A right click that lands while the list redraws for its poll, or while the
// menu before closes, opens nothing: click again until a menu is there. Each
// wait is only how long to give one click, never a verdict.
async function rightClickUntilMenu(page, rightClick) {
  const menu = page.getByRole("menu");
  for (;;) {
    if ((await menu.count()) === 0) await rightClick();
    try {
      await menu.waitFor({ timeout: 10_000 });
      return;
    } catch {
      // not opened: click again
    }
  }
}
test("the workspace screen and its dialogs can be read and reached at every size", { skip }, async () => {
  const scratch = mkdtempSync(join(tmpdir(), "quarvane-workspace-readable-"));
  const server = await startServer(["--user", "ada:secret-pass:user", "--repo", "game"]);
  const core = startCore();
  const t = await openPage(shared.browser, (cmd, args) =>
    cmd === "plugin:dialog|open" ? Promise.resolve(scratch) : core.answer(cmd, args),
  );
  core.onEvent = (event, payload) => void t.push(event, payload).catch(() => {});
  try {
    const ada = cliAs(scratch, server, "ada", "secret-pass");
    ada(["clone", "game", "cli-ws"]);
    const cliWs = join(scratch, "cli-ws");
    mkdirSync(join(cliWs, "Content"));
    writeFileSync(join(cliWs, "Notes.txt"), "alpha\nbeta\n");
    writeFileSync(join(cliWs, "Content", "Hero.uasset"), "hero");
    // Enough files with long names for the list to reach the window's
    // bottom edge.
    const levels = Array.from(
      { length: 30 },
      (_, i) => `Level_${String(i).padStart(2, "0")}_Warehouse_Exterior_Lighting.umap`,
    );
    for (const name of levels) writeFileSync(join(cliWs, name), `${name}\n`);
    ada(["checkin", "-m", "v1", "--all"], cliWs);
    ada(["lock", "release", ...levels], cliWs);
    ada(["checkout", "Notes.txt"], cliWs);
    writeFileSync(join(cliWs, "Notes.txt"), "alpha\nBETA\n");
    ada(["checkin", "-m", "v2", "--all"], cliWs);
    ada(["lock", "release", "Notes.txt", "Content/Hero.uasset"], cliWs);

    const page = t.page;
    await page.setViewportSize({ width: 1200, height: 800 });
    await page.goto(shared.site.origin + "/");
    await signInTrusting(page, server, "ada", "secret-pass");
    await page.waitForSelector("text=No repository selected");
    await checkEverySize(page, "the workspace screen without a repository");

    await page.getByRole("button", { name: "Open Repository" }).click();
    const card = page.locator("[data-repo]", { hasText: "game" });
    await card.waitFor();
    await checkEverySize(page, "the open-repository dialog");
    await card.getByRole("button", { name: "Clone", exact: true }).click();
    const row = (path) => page.locator(`[role="row"][data-path="${path}"]`);
    await row("Notes.txt").waitFor();
    // The name keeps a good part of the list's width.
    const nameColumn = async () => {
      const rowBox = await row(levels[0]).boundingBox();
      const nameBox = await row(levels[0]).locator(":scope > div").first().boundingBox();
      return nameBox.width >= rowBox.width / 3 ? [] : [`the name column is ${nameBox.width} of ${rowBox.width}`];
    };
    await checkEverySize(page, "the file list", {
      also: async () => [...(await layoutFaults(page)), ...(await nameColumn())],
    });

    // One clear button in the search box: the field draws none of its own
    // between the typed text and the page's button.
    const search = page.getByPlaceholder("Search files...");
    await search.fill("no");
    const clear = page.getByTitle("Clear filters");
    await clear.waitFor();
    await settled(page);
    const field = await search.boundingBox();
    const own = await clear.boundingBox();
    const strip = { x: field.x + 80, y: field.y + 3, width: own.x - 2 - (field.x + 80), height: field.height - 6 };
    const between = await paintedRegion(page, strip);
    assert.deepEqual(between.ink, between.fill, "nothing is drawn between the typed text and Clear filters");
    await checkEverySize(page, "the file list with a search");
    await clear.click();
    await search.waitFor({ state: "visible" });

    // A checked-out, edited file selected: the selection bar and the check-in dialog.
    await row("Notes.txt").click();
    await page.getByTestId("selection-bar").getByRole("button", { name: "Checkout" }).click();
    await row("Notes.txt").getByText("checked out").waitFor();
    await page.getByTestId("selection-bar").waitFor({ state: "detached" });
    writeFileSync(join(scratch, "game", "Notes.txt"), "alpha\nBETA\ngamma\n");
    await row("Notes.txt").click();
    await checkEverySize(page, "the file list with a selection");
    await page.getByTestId("selection-bar").getByRole("button", { name: "Checkin" }).click();
    const checkin = page.getByRole("dialog", { name: "Checkin Files" });
    await checkin.waitFor();
    await checkEverySize(page, "the check-in dialog");
    await checkin.getByRole("button", { name: "Cancel" }).click();

    // The row's own menu, opened again after each resize (a resize closes
    // it). Where it is placed near the window's bottom edge is measured with
    // the menu's own placement; here it opens where it fits.
    const openMenu = () => rightClickUntilMenu(page, () => row("Notes.txt").click({ button: "right" }));
    await openMenu();
    await checkEverySize(page, "a file's context menu", { sizes: windowSizes.slice(0, 2), prepare: openMenu });
    // Near the bottom edge at the smallest size: every item, past its
    // separators, inside the window.
    await page.keyboard.press("Escape");
    await page.setViewportSize(windowSizes.at(-1));
    const lowestRow = () =>
      page.evaluate(() => {
        let found = null;
        for (const r of [...document.querySelectorAll("[role=row][data-path]")].map((e) => e.getBoundingClientRect())) {
          const hit = document.elementFromPoint(r.left + 40, r.top + r.height / 2)?.closest("[role=row]");
          if (hit && hit.getBoundingClientRect().top === r.top && (!found || r.top > found.y))
            found = { x: r.left, y: r.top, height: r.height };
        }
        return found;
      });
    await rightClickUntilMenu(page, async () => {
      const lowest = await lowestRow();
      assert.ok(lowest && lowest.y > 450, `the lowest row shown: ${JSON.stringify(lowest)}`);
      await page.mouse.click(lowest.x + 40, lowest.y + lowest.height / 2, { button: "right" });
    });
    const fileMenu = page.getByRole("menu");
    assert.ok((await fileMenu.getByRole("separator").count()) > 0, "the file menu has separators");
    const items = await fileMenu.getByRole("menuitem").all();
    assert.ok(items.length > 3);
    const cut = [];
    for (const item of items) cut.push(...(await outsideWindow(page, item, `"${await item.textContent()}"`)));
    assert.deepEqual(cut, [], "the file menu near the bottom edge");
    await page.keyboard.press("Escape");
    await page.setViewportSize({ width: 1200, height: 800 });

    await openMenu();
    await page.getByRole("menuitem", { name: "History" }).click();
    const history = page.getByRole("dialog", { name: /History/ });
    await history.waitFor();
    await checkEverySize(page, "a file's history dialog");
    await history.getByRole("button", { name: "Close" }).first().click();

    await page.getByRole("button", { name: "More actions" }).click();
    await page.getByRole("menu").waitFor();
    await checkEverySize(page, "the More actions menu");
    await page.getByRole("button", { name: "More actions" }).click();

    // History: the commits, the timeline and the comments.
    await page.locator('[data-subtab="history"]').click();
    const commit = (message) => page.locator("[data-commit]", { hasText: message });
    await commit("v2").waitFor();
    await checkEverySize(page, "the history view");
    await commit("v2").getByText("v2").click();
    await commit("v2").getByRole("button", { name: "Diff" }).click();
    const timeline = page.getByRole("dialog", { name: "Timeline & diff" });
    await timeline.getByTestId("diff-counts").waitFor();
    await checkEverySize(page, "the timeline dialog");
    await timeline.getByRole("button", { name: "Close" }).click();

    await commit("v2").getByRole("button", { name: "Discuss" }).click();
    const talk = page.getByRole("dialog", { name: "Comments" });
    await talk.getByText("No comments yet.").waitFor();
    const comment = talk.getByPlaceholder("Write a comment…");
    const post = talk.getByRole("button", { name: "Post" });
    await assertReadsDisabled(
      page,
      post,
      () => comment.fill("Beta reads well"),
      () => comment.fill(""),
      "Post",
    );
    await checkEverySize(page, "the comments dialog");
    await comment.fill("Beta reads well");
    await post.click();
    await talk.getByText("Comments (1)").waitFor();
    await talk.getByRole("button", { name: "Reply" }).click();
    const reply = talk.getByPlaceholder("Write a reply…");
    const send = talk.getByRole("button", { name: "Reply", exact: true }).last();
    await assertReadsDisabled(
      page,
      send,
      () => reply.fill("Agreed"),
      () => reply.fill(""),
      "Reply",
    );
    await checkEverySize(page, "the comments dialog with a reply open");
    await talk.getByRole("button", { name: "Close" }).click();

    // Pending: the edited file in the default changelist.
    await page.locator('[data-subtab="pending"]').click();
    const defaults = page.locator('[data-changelist="0"]');
    await defaults.locator('[data-cl-path="Notes.txt"]').click();
    const message = defaults.getByPlaceholder("Describe your changes...");
    await assertReadsDisabled(
      page,
      defaults.getByRole("button", { name: "Checkin Selected" }),
      () => message.fill("gamma"),
      () => message.fill(""),
      "Checkin Selected",
    );
    await checkEverySize(page, "the pending view");
    assert.deepEqual(t.errors, []);
  } finally {
    await t.context.close();
    await core.stop();
    server.stop();
    rmSync(scratch, { recursive: true, force: true });
  }
});
