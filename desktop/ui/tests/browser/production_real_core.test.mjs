// The production and games screens against the real native core and the
// test server, signed in as a lead: the board's changes reach the server as
// sent and read back the same; server text stays text on the way.
import { test } from "node:test";
import assert from "node:assert/strict";
import { openPage } from "./harness.mjs";
import { hostileTitle, png } from "./fake_production.mjs";
import {
  control,
  realCoreSkip,
  requestsOf,
  sharedBrowser,
  signInTrusting,
  startCore,
  startServer,
} from "./real_core.mjs";

const skip = realCoreSkip();

const shared = sharedBrowser(skip);

const column = (page, name) => page.locator(`section[aria-label="${name}"]`);
const sentTo = async (server, method, pattern) =>
  (await requestsOf(server)).filter((r) => r.method === method && pattern.test(r.path));

test(
  "a lead's board, card, cover, due date, comment, watch and activity through the native core",
  { skip },
  async () => {
    const server = await startServer([
      "--user",
      "lea:secret-pass:lead",
      "--user",
      "bob:other-pass:artist",
      "--repo",
      "game",
    ]);
    const core = startCore();
    // Column and card moves leave while the board already shows them; the
    // test waits for their answers before reading what the server was sent.
    const columnUpdates = [];
    const taskUpdates = [];
    const t = await openPage(shared.browser, (cmd, args) => {
      const answer = core.answer(cmd, args);
      if (cmd === "update_task_column") columnUpdates.push(answer);
      if (cmd === "update_task") taskUpdates.push(answer);
      return answer;
    });
    try {
      const { page } = t;
      await page.setViewportSize({ width: 1800, height: 900 });
      await page.goto(shared.site.origin + "/");
      await signInTrusting(page, server, "lea", "secret-pass");
      const [repo] = await core.answer("list_repositories", {});
      const repoId = Number(repo.id);
      await page.getByRole("link", { name: "Production" }).click();
      await column(page, "To Do").waitFor();
      assert.equal(
        await page.locator('section[aria-label="Review"] header').getByText("review", { exact: true }).count(),
        1,
      );

      await page.getByRole("button", { name: "Add column" }).click();
      await page.getByPlaceholder("Column name…").fill("QA");
      await page.getByPlaceholder("Column name…").press("Enter");
      await column(page, "QA").waitFor();
      await column(page, "To Do").getByRole("button", { name: "Add a card" }).click();
      await page.getByPlaceholder("Task title…").fill(hostileTitle);
      await page.getByPlaceholder("Task title…").press("Enter");
      const card = page.locator("[data-card]").filter({ hasText: hostileTitle });
      await card.waitFor();
      await card.dragTo(column(page, "In Progress"));
      await column(page, "In Progress").locator("[data-card]").waitFor();
      await t.nextCall("update_task", { past: true });
      await Promise.all(taskUpdates);
      const [moved] = await sentTo(server, "PUT", /^\/api\/tasks\/\d+\/tasks\/\d+$/);
      assert.deepEqual(JSON.parse(moved.body), {
        column_id: (await core.answer("get_board", { repoId })).columns[1].id,
      });

      await card.click();
      const dialog = page.getByRole("dialog");
      await dialog.getByText("No attachments. Add an image to use it as the card cover.").waitFor();
      await dialog
        .getByLabel("Attachment file")
        .setInputFiles({ name: "cover.png", mimeType: "image/png", buffer: Buffer.from(png) });
      const tile = dialog.locator("[data-attachment]");
      await tile.locator("img").waitFor();
      await tile.getByTitle("Cover", { exact: true }).waitFor();
      await card.locator("img").waitFor({ state: "attached" });
      assert.match(await card.locator("img").getAttribute("src"), /^blob:/);
      await page.waitForFunction(() =>
        [...document.querySelectorAll("[data-card] img")].some((i) => i.naturalWidth === 1),
      );

      await dialog.locator('[data-chip="lea"]').click();
      await page.waitForFunction(
        () => document.querySelector('[data-chip="lea"]')?.getAttribute("aria-pressed") === "true",
      );
      await dialog.getByPlaceholder("Add a comment…").fill("<script>alert(1)</script> looks good");
      await dialog.getByRole("button", { name: "Send" }).click();
      await dialog.getByText("<script>alert(1)</script> looks good").waitFor();
      await dialog.locator('input[type="date"]').fill("2025-03-05");
      await dialog.getByPlaceholder("art, bug, blueprint…").fill("art, bug,, blueprint ");
      await dialog.getByRole("button", { name: "Save" }).click();
      await dialog.waitFor({ state: "detached" });

      // What the server was sent, and what a fresh read of the board says.
      const uploads = await sentTo(server, "POST", /\/attachments$/);
      assert.equal(uploads.length, 1);
      assert.equal(uploads[0].body_size, png.length);
      assert.match(uploads[0].target, /filename=cover\.png&mime=image%2Fpng/);
      const saves = await sentTo(server, "PUT", /^\/api\/tasks\/\d+\/tasks\/\d+$/);
      const saved = JSON.parse(saves.at(-1).body);
      assert.equal(saved.due_date, "2025-03-05T12:00:00Z");
      assert.deepEqual(saved.labels, ["art", "bug", "blueprint"]);
      assert.equal(saved.title, hostileTitle);
      const board = await core.answer("get_board", { repoId });
      assert.deepEqual(
        board.columns.map((c) => c.name),
        ["To Do", "In Progress", "Review", "Done", "QA"],
      );
      const [task] = board.tasks;
      assert.equal(task.title, hostileTitle);
      assert.equal(task.column_id, board.columns[1].id);
      assert.equal(task.due_date, "2025-03-05T12:00:00Z");
      assert.deepEqual(task.labels, ["art", "bug", "blueprint"]);
      assert.deepEqual(
        task.assignees.map((a) => a.username),
        ["lea"],
      );
      assert.equal(task.comment_count, 1);
      assert.notEqual(task.cover_attachment_id, null);
      assert.deepEqual(await core.answer("get_attachment_content", { repoId, attId: task.cover_attachment_id }), png);
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
      assert.equal(await page.locator('img[src="x"]').count(), 0);

      // A column reorder sends only the positions that changed.
      await control(server, "/__test/requests", undefined, "DELETE");
      await page.locator(`[data-column-header="${board.columns[4].id}"]`).dragTo(column(page, "Review"));
      await page.waitForFunction(
        () =>
          [...document.querySelectorAll("section[aria-label]")].map((s) => s.getAttribute("aria-label")).join("|") ===
          "To Do|In Progress|QA|Review|Done",
      );
      assert.equal(columnUpdates.length, 3);
      await Promise.all(columnUpdates);
      const reorder = await core.answer("get_board", { repoId });
      assert.deepEqual(
        [...reorder.columns].sort((a, b) => a.position - b.position).map((c) => c.name),
        ["To Do", "In Progress", "QA", "Review", "Done"],
      );
      assert.equal((await sentTo(server, "PUT", /\/columns\/\d+$/)).length, 3);

      // My tasks lists the card under its column.
      await page.getByRole("tab", { name: "My tasks" }).click();
      await page.getByText("Open (1)").waitFor();
      assert.match(await page.locator("[data-mytask]").textContent(), /In Progress/);

      await page.getByRole("tab", { name: "Watchlist" }).click();
      await page.getByText("No watches yet. Pick an asset or folder above to start receiving notifications.").waitFor();
      await page.getByLabel("Watch pattern").fill("Content/Maps/**");
      await page.getByLabel("Watch pattern").press("Enter");
      await page.getByRole("button", { name: "Add watch" }).click();
      await page.locator("[data-watch]").getByText("Content/Maps/**").waitFor();
      const [watch] = await sentTo(server, "POST", /\/watchlist$/);
      assert.deepEqual(JSON.parse(watch.body), { path_pattern: "Content/Maps/**", notify_on: ["checkin"] });

      await page.getByRole("tab", { name: "Activity" }).click();
      await page.locator('[data-counter="Active Locks"]').waitFor();
      await page.getByText("No commits found").waitFor();
      assert.equal(await page.getByTestId("dashboard-error").count(), 0);

      // A published build, its files; the download itself is not in this core yet.
      await control(server, "/__test/builds", {
        repo_id: repoId,
        version: "1.4-rc 2",
        platform: "Linux",
        files: [{ path: "Game.x86_64", size: 4096 }],
        executable_path: "Game.x86_64",
      });
      await page.getByRole("link", { name: "Games" }).click();
      const game = page.locator(`[data-project="${repoId}"]`);
      await game.locator("button").first().click();
      await game.getByRole("button", { name: "Files" }).click();
      await page.getByRole("dialog", { name: "Build files" }).getByText("1 files · 4 KB · exe: Game.x86_64").waitFor();
      assert.deepEqual(t.errors, []);
    } finally {
      await t.context.close();
      await core.stop();
      server.stop();
    }
  },
);
