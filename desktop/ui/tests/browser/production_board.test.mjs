// The production screen against the recording fake of the native core: the
// board's moves, column changes and new cards, the card dialog, my tasks,
// answers for a project no longer shown, and server text kept as text.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { launch, reject, serve, withPage as sharedWithPage } from "./harness.mjs";
import { fakeNative, user } from "./fake_native.mjs";
import { ada, anyCard, bob, card, gameBoard, hostileTitle, png, repos, toolsBoard } from "./fake_production.mjs";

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

// Signed in, the program starts at its home screen; the test goes on from there.
const withPage = (overrides, body, setup) =>
  sharedWithPage(
    browser,
    site,
    fakeNative(overrides),
    "/",
    async (t) => {
      // Wide enough for the board's columns and the one added.
      await t.page.setViewportSize({ width: 1800, height: 900 });
      await t.page.getByRole("link", { name: "Production" }).click();
      await body(t);
    },
    setup,
  );
const argsOf = (calls, cmd) => calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const roundTrip = (page) => page.evaluate(() => 0);
const column = (page, name) => page.locator(`section[aria-label="${name}"]`);
const cardOf = (page, id) => page.locator(`[data-card="${id}"]`);

// Browser confirmations, answered in turn by `answers` (true: OK).
function confirmations(page, answers) {
  const asked = [];
  page.on("dialog", (d) => {
    asked.push(d.message());
    return answers.shift() ? d.accept() : d.dismiss();
  });
  return asked;
}

const boardAnswers = (extra = {}) => ({
  get_current_user: user("lead"),
  list_repositories: repos,
  get_board: ({ repoId }) => (repoId === 7 ? gameBoard() : toolsBoard()),
  get_attachment_content: png,
  update_task: ({ taskId, columnId }) => ({ ...anyCard(taskId), column_id: columnId }),
  update_task_column: null,
  create_task: ({ title, columnId }) => card(150, columnId, { title }),
  create_task_column: ({ name, position }) => ({ id: 15, name, position, is_review_target: false, is_done: false }),
  delete_task_column: null,
  list_task_comments: [{ id: 1, author_name: "bob", body: "<b>bold?</b>" }],
  list_assignable_users: [ada, bob, { id: 3, username: "cy" }],
  list_task_attachments: [],
  ...extra,
});

describe("task board", () => {
  test("server text stays text, covers are blob images, a moved card sends one update and a failure reloads", async () => {
    let failMove = false;
    // The cover answers only after a card has moved: the board changed
    // meanwhile, and the answer still belongs to it.
    let coverAsked;
    const coverHeld = new Promise((resolve) => (coverAsked = resolve));
    let releaseCover;
    const answers = boardAnswers({
      get_attachment_content: () => {
        coverAsked();
        return new Promise((resolve) => (releaseCover = () => resolve(png)));
      },
      update_task: ({ taskId, columnId }) => {
        if (failMove) throw reject({ code: "SERVER_ERROR", message: "Column is locked" });
        return { ...gameBoard().tasks.find((t) => t.id === taskId), column_id: columnId };
      },
    });
    await withPage(answers, async ({ page, calls, nextCall }) => {
      await cardOf(page, 101).waitFor();
      assert.equal(await cardOf(page, 101).locator(".text-sm").first().textContent(), hostileTitle);
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
      assert.equal(await page.locator('img[src="x"]').count(), 0);

      // Review tag, counts and the named label colour.
      assert.match(await column(page, "B").locator("header").textContent(), /review/);
      assert.equal(await column(page, "A").getByTestId("card-count").textContent(), "2");
      const art = cardOf(page, 101).getByText("Art", { exact: true });
      assert.equal(await art.evaluate((e) => e.style.background), "rgb(var(--accent-pink))");

      await coverHeld;
      await cardOf(page, 102).dragTo(column(page, "C"));
      await cardOf(page, 102).and(page.locator(`section[aria-label="C"] [data-card]`)).waitFor();
      assert.deepEqual(argsOf(calls, "update_task"), [{ repoId: 7, taskId: 102, columnId: 13 }]);

      // The title made no element: the only image of the card is its cover.
      releaseCover();
      const cover = cardOf(page, 101).locator("img");
      await cover.waitFor();
      assert.match(await cover.getAttribute("src"), /^blob:/);
      await page.waitForFunction(() => document.querySelector('[data-card="101"] img')?.complete);
      assert.equal(await cover.evaluate((img) => img.naturalWidth), 1, "the policy let the blob through");
      assert.deepEqual(argsOf(calls, "get_attachment_content"), [{ repoId: 7, attId: 501 }]);

      // Dropped on its own column: nothing is sent.
      await cardOf(page, 102).dragTo(column(page, "C"));
      await roundTrip(page);
      assert.equal(argsOf(calls, "update_task").length, 1);

      failMove = true;
      const reloaded = nextCall("get_board");
      await cardOf(page, 103).dragTo(column(page, "D"));
      await page.getByRole("alert").getByText("Column is locked").waitFor();
      await reloaded;
      // The reload puts the card back where the server has it.
      await column(page, "B").locator('[data-card="103"]').waitFor();
    });
  });

  test("columns: reorder sends only moved positions, add, rename, flags, delete asks; Escape creates nothing", async () => {
    await withPage(boardAnswers(), async ({ page, calls }) => {
      const asked = confirmations(page, [false, true]);
      await cardOf(page, 101).waitFor();
      await page.locator('[data-column-header="11"]').dragTo(column(page, "C"));
      await page.waitForFunction(
        () =>
          [...document.querySelectorAll("section[aria-label]")].map((s) => s.getAttribute("aria-label")).join("") ===
          "BCAD",
      );
      await roundTrip(page);
      const moved = argsOf(calls, "update_task_column").sort((a, b) => a.columnId - b.columnId);
      assert.deepEqual(moved, [
        { repoId: 7, columnId: 11, position: 2 },
        { repoId: 7, columnId: 12, position: 0 },
        { repoId: 7, columnId: 13, position: 1 },
      ]);
      // On itself: nothing.
      await page.locator('[data-column-header="14"]').dragTo(column(page, "D"));
      await roundTrip(page);
      assert.equal(argsOf(calls, "update_task_column").length, 3);

      // Escape in either field creates nothing; Enter does.
      await column(page, "D").getByRole("button", { name: "Add a card" }).click();
      await page.getByPlaceholder("Task title…").fill("Never");
      await page.getByPlaceholder("Task title…").press("Escape");
      await page.getByRole("button", { name: "Add column" }).click();
      await page.getByPlaceholder("Column name…").fill("Never");
      await page.getByPlaceholder("Column name…").press("Escape");
      await roundTrip(page);
      assert.deepEqual(argsOf(calls, "create_task"), []);
      assert.deepEqual(argsOf(calls, "create_task_column"), []);
      await column(page, "D").getByRole("button", { name: "Add a card" }).click();
      await page.getByPlaceholder("Task title…").fill("  Rig the door  ");
      await page.getByPlaceholder("Task title…").press("Enter");
      await cardOf(page, 150).waitFor();
      assert.deepEqual(argsOf(calls, "create_task"), [{ repoId: 7, title: "Rig the door", columnId: 14 }]);
      await page.getByRole("button", { name: "Add column" }).click();
      await page.getByPlaceholder("Column name…").fill("QA");
      await page.getByPlaceholder("Column name…").press("Enter");
      await column(page, "QA").waitFor();
      assert.deepEqual(argsOf(calls, "create_task_column"), [{ repoId: 7, name: "QA", position: 4 }]);

      // Rename by clicking the name; the review flag moves from B to C at once.
      await column(page, "C").getByTitle("Rename column").click();
      await page.getByLabel("Column name", { exact: true }).fill("Polish");
      await page.getByLabel("Column name", { exact: true }).press("Enter");
      await column(page, "Polish").waitFor();
      await column(page, "Polish").getByLabel("Column menu").click();
      await page.getByRole("menuitem", { name: "Set as review target" }).click();
      assert.doesNotMatch(await column(page, "B").locator("header").textContent(), /review/);
      assert.match(await column(page, "Polish").locator("header").textContent(), /review/);

      // A column holding cards cannot be deleted, even with its cards filtered out.
      await page.getByLabel("Search cards").fill("no such card");
      await column(page, "A").getByLabel("Column menu").click();
      const del = page.getByRole("menuitem", { name: "Delete column" });
      assert.equal(await del.isDisabled(), true);
      assert.equal(await del.getAttribute("title"), "Move its tasks first");
      await page.mouse.click(5, 5);
      await page.getByLabel("Search cards").fill("");
      await column(page, "QA").getByLabel("Column menu").click();
      await page.getByRole("menuitem", { name: "Delete column" }).click();
      await column(page, "QA").getByLabel("Column menu").click();
      await page.getByRole("menuitem", { name: "Delete column" }).click();
      await column(page, "QA").waitFor({ state: "detached" });
      assert.deepEqual(asked, ['Delete column "QA"?', 'Delete column "QA"?']);
      assert.deepEqual(argsOf(calls, "delete_task_column"), [{ repoId: 7, columnId: 15 }]);
      assert.deepEqual(argsOf(calls, "update_task_column").slice(3), [
        { repoId: 7, columnId: 13, name: "Polish" },
        { repoId: 7, columnId: 13, isReviewTarget: true },
      ]);
    });
  });

  test("the card dialog: Save's arguments, chips, links, comments as text, attachments, delete asks", async () => {
    const saved = [];
    const answers = boardAnswers({
      update_task: (args) => {
        saved.push(args);
        return { ...gameBoard().tasks[1], title: args.title, labels: args.labels, due_date: args.dueDate ?? null };
      },
      set_task_assignees: ({ userIds }) => ({
        ...gameBoard().tasks[1],
        assignees: [bob, ada].filter((u) => userIds.includes(u.id)),
      }),
      add_task_link: ({ filePath }) => ({ ...gameBoard().tasks[1], asset_links: [filePath] }),
      upload_task_attachment: ({ filename, mime }) => ({
        id: filename === "notes" ? 602 : 601,
        filename,
        mime,
        is_cover: filename !== "notes",
      }),
      delete_task: null,
      delete_attachment: null,
    });
    await withPage(answers, async ({ page, calls }) => {
      const asked = confirmations(page, [false, true, false]);
      await cardOf(page, 102).click();
      const dialog = page.getByRole("dialog", { name: "Task #102" });
      await dialog.waitFor();
      // A comment's markup is shown, not made.
      await dialog.getByText("<b>bold?</b>").waitFor();
      assert.equal(await dialog.locator("[data-comment] b").count(), 1, "only the author is bold");

      // A lead sees every chip; assigning ada sends both ids in order.
      await dialog.locator('[data-chip="ada"]').click();
      await page.waitForFunction(
        () => document.querySelector('[data-chip="ada"]')?.getAttribute("aria-pressed") === "true",
      );
      assert.deepEqual(argsOf(calls, "set_task_assignees"), [{ repoId: 7, taskId: 102, userIds: [2, 1] }]);

      // A blank link sends nothing; a path does.
      const linkField = dialog.getByPlaceholder("Path to link, e.g. Content/Maps/Foo.umap");
      await linkField.fill("   ");
      await dialog.getByRole("button", { name: "Link", exact: true }).click();
      await linkField.fill("Content/Maps/Foo.umap");
      await linkField.press("Enter");
      await dialog.locator('[data-link="Content/Maps/Foo.umap"]').waitFor();
      assert.deepEqual(argsOf(calls, "add_task_link"), [{ repoId: 7, taskId: 102, filePath: "Content/Maps/Foo.umap" }]);

      // Over the cap: refused before anything is read or sent.
      // Made in the page: the file is never read, only its size is seen.
      await dialog.getByLabel("Attachment file").evaluate((input) => {
        const files = new DataTransfer();
        files.items.add(new File([new Uint8Array(25 * 1024 * 1024 + 1)], "huge.bin"));
        input.files = files.files;
        input.dispatchEvent(new Event("change", { bubbles: true }));
      });
      await dialog.getByRole("alert").getByText("Attachments are limited to 25 MiB (26214400 bytes)").waitFor();
      assert.deepEqual(argsOf(calls, "upload_task_attachment"), []);
      await dialog
        .getByLabel("Attachment file")
        .setInputFiles({ name: "door.png", mimeType: "image/png", buffer: Buffer.from(png) });
      await dialog.locator('[data-attachment="601"] img').waitFor();
      assert.deepEqual(argsOf(calls, "upload_task_attachment"), [
        { repoId: 7, taskId: 102, filename: "door.png", mime: "image/png", data: png },
      ]);
      await dialog
        .getByLabel("Attachment file")
        .setInputFiles({ name: "notes", mimeType: "", buffer: Buffer.from([1, 2]) });
      await page.waitForFunction(() => document.querySelectorAll("[data-attachment]").length === 2);
      assert.equal(argsOf(calls, "upload_task_attachment")[1].mime, "application/octet-stream");
      // The uploaded cover reached the board's card.
      await cardOf(page, 102).locator("img").waitFor({ state: "attached" });
      // No cover button for a file that is not an image.
      assert.equal(await dialog.locator("[data-attachment]").nth(1).getByTitle(/cover/i).count(), 0);

      // Deleting asks first; dismissed, nothing is sent; the cover deleted
      // leaves the card without its image.
      const coverTile = dialog.locator('[data-attachment="601"]');
      await coverTile.getByTitle("Delete", { exact: true }).click();
      assert.deepEqual(argsOf(calls, "delete_attachment"), []);
      await coverTile.getByTitle("Delete", { exact: true }).click();
      await coverTile.waitFor({ state: "detached" });
      assert.deepEqual(argsOf(calls, "delete_attachment"), [{ repoId: 7, attId: 601 }]);
      await cardOf(page, 102).locator("img").waitFor({ state: "detached" });
      await dialog.locator("footer").getByRole("button", { name: "Delete" }).click();
      assert.deepEqual(asked, [
        'Delete attachment "door.png"?',
        'Delete attachment "door.png"?',
        'Delete task "Door sound"?',
      ]);
      assert.deepEqual(argsOf(calls, "delete_task"), []);

      await dialog.getByLabel("Title").fill("  Door sound v2 ");
      await dialog.getByPlaceholder("art, bug, blueprint…").fill("art, bug,, blueprint ");
      await dialog.locator('input[type="date"]').fill("2025-03-05");
      await dialog.getByRole("button", { name: "Save" }).click();
      await dialog.waitFor({ state: "detached" });
      assert.deepEqual(saved, [
        {
          repoId: 7,
          taskId: 102,
          title: "Door sound v2",
          description: "",
          priority: "urgent",
          labels: ["art", "bug", "blueprint"],
          columnId: 11,
          dueDate: "2025-03-05T12:00:00Z",
          clearDueDate: false,
        },
      ]);
      assert.match(await cardOf(page, 102).textContent(), /Door sound v2/);

      // An emptied date clears it.
      await cardOf(page, 103).click();
      await page.getByRole("dialog", { name: "Task #103" }).locator('input[type="date"]').fill("");
      await page.getByRole("dialog").getByRole("button", { name: "Save" }).click();
      await page.getByRole("dialog").waitFor({ state: "detached" });
      assert.equal(saved[1].clearDueDate, true);
      assert.equal("dueDate" in saved[1], false);
    });
  });
});

describe("production screen", () => {
  test("my tasks across projects, a row opens its board, a late board of the project left is dropped", async () => {
    let releaseGame;
    let holdGame = false;
    let gameAsked;
    const gameHeld = new Promise((resolve) => (gameAsked = resolve));
    const answers = boardAnswers({
      get_current_user: user("project_admin"),
      get_board: ({ repoId }) => {
        if (repoId === 7 && holdGame) {
          gameAsked();
          return new Promise((resolve) => (releaseGame = () => resolve(gameBoard())));
        }
        return repoId === 7 ? gameBoard() : toolsBoard();
      },
    });
    await withPage(answers, async ({ page, calls }) => {
      await cardOf(page, 101).waitFor();
      // A project administrator does not manage boards.
      assert.equal(await page.getByLabel("Column menu").count(), 0);
      assert.equal(await page.getByRole("button", { name: "Add column" }).count(), 0);

      await page.getByRole("tab", { name: "My tasks" }).click();
      await page.getByText("Open (2)").waitFor();
      assert.equal(await page.getByText("Done (1)").count(), 1);
      assert.deepEqual(await page.locator("[data-mytask]").evaluateAll((rows) => rows.map((r) => r.dataset.mytask)), [
        "7:101",
        "8:201",
        "8:101",
      ]);
      assert.equal(await page.getByText("Not mine").count(), 0, "user names match with their case");
      await page.locator('[data-mytask="8:201"]').click();
      await cardOf(page, 201).waitFor();
      assert.equal(await page.getByLabel("Project").inputValue(), "8");
      assert.equal(await page.getByRole("tab", { name: "Board" }).getAttribute("aria-selected"), "true");

      // Back to game, whose board is late; then tools again before it answers.
      holdGame = true;
      await page.getByLabel("Project").selectOption("7");
      await gameHeld;
      await page.getByLabel("Project").selectOption("8");
      await cardOf(page, 201).waitFor();
      releaseGame();
      await roundTrip(page);
      await roundTrip(page);
      assert.equal(await cardOf(page, 102).count(), 0, "the late board of game is not shown");
      await cardOf(page, 201).dragTo(page.locator('section[aria-label="Shipped"]'));
      await roundTrip(page);
      assert.deepEqual(argsOf(calls, "update_task").at(-1), { repoId: 8, taskId: 201, columnId: 22 });
    });
  });

  test("no repository: only the text", async () => {
    await withPage({ get_current_user: user("lead"), list_repositories: [] }, async ({ page }) => {
      await page.getByText("No repository available.").waitFor();
      assert.equal(await page.getByRole("tab").count(), 0);
      assert.equal(await page.getByLabel("Project").count(), 0);
    });
  });
});
