// The repository history, its restores and the commit discussion, the
// notifications bell and the add-to-task dialog, against the recording fake.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { launch, reject, serve, withPage } from "./harness.mjs";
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

const argsOf = (calls, cmd) => calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const hash = (c) => c.repeat(40);
const entries = [
  {
    commit_hash: hash("a"),
    message: "Hero pass",
    author: "ada",
    created_at: "2026-03-05T12:00:00Z",
    files: [
      { path: "Content/Hero.uasset", revision_number: 3, file_size: 2048 },
      { path: "Content/Old.uasset", revision_number: 2, file_size: 0, is_delete: true },
      { path: "../outside.txt", revision_number: 1, file_size: 5 },
    ],
  },
  {
    commit_hash: hash("b"),
    message: "",
    author: "bo",
    created_at: "2026-03-04T12:00:00Z",
    files: [{ path: "Content/Gone.uasset", revision_number: 4, file_size: 0, is_delete: true }],
  },
];

test("history: restores, cancelled restore, the discussion, notifications, add to task", async () => {
  let restore = null;
  let linkFails = true;
  const now = Date.now();
  const comments = [
    {
      id: 1,
      parent_id: null,
      author_name: "bo",
      body: "Looks good",
      created_at: new Date(now - 90 * 60_000).toISOString(),
    },
  ];
  const answers = {
    ...workspaceAnswers({
      tabs: [workspace("a")],
      active: "a",
      files: { a: [file("Content/Hero.uasset"), file("Readme.md")] },
      get_repository_history: entries,
    }),
    get_file_history: entries.slice(0, 1),
    download_file_revision: null,
    download_commit_files: async ({ mode }) => {
      if (mode === "snapshot") return 12;
      restore = held();
      await restore.promise;
      throw reject({ code: "CANCELLED", error: "Operation cancelled: Download cancelled" });
    },
    list_comments: comments,
    create_comment: ({ body, parentId }) => ({
      id: 10 + comments.length,
      parent_id: parentId,
      author_name: "ada",
      body,
      created_at: new Date().toISOString(),
    }),
    unread_notification_count: { count: 12 },
    list_notifications: [
      {
        id: 5,
        message: "bo checked in Hero",
        event_type: "checkin",
        created_at: new Date(now - 2 * 3_600_000).toISOString(),
      },
      { id: 6, message: "cy commented", event_type: "comment", created_at: new Date(now).toISOString() },
    ],
    mark_notifications_read: null,
    get_board: {
      columns: [],
      tasks: [
        { id: 3, title: "Fix the HERO rig" },
        { id: 4, title: "Door" },
      ],
    },
    create_task: { id: 77, title: "Hero.uasset" },
    add_task_link: () => {
      if (linkFails) {
        linkFails = false;
        throw reject({ code: "SERVER_ERROR", error: "Link refused" });
      }
      return { id: 77, title: "Hero.uasset" };
    },
  };
  await withPage(browser, site, fakeNative(answers), "/workspace", async ({ page, calls, names, nextCall, push }) => {
    const banner = page.getByTestId("checkin-result");
    await page.locator('[role="row"][data-path="Readme.md"]').waitFor();

    // The bell: "9+" for twelve, the unread list, one marked read.
    await page.getByTestId("notification-badge").getByText("9+").waitFor();
    await page.getByRole("button", { name: "Notifications" }).click();
    const list = page.getByTestId("notifications");
    await list.locator("[data-notification]").nth(1).waitFor();
    assert.match(await list.locator('[data-notification="5"]').textContent(), /checkin · 2h/);
    assert.match(await list.locator('[data-notification="6"]').textContent(), /comment · now/);
    assert.deepEqual(argsOf(calls, "list_notifications"), [{ limit: 20, unreadOnly: true }]);
    await list.locator('[data-notification="5"]').getByRole("button", { name: "Mark read" }).click();
    await list.locator('[data-notification="5"]').waitFor({ state: "detached" });
    assert.deepEqual(argsOf(calls, "mark_notifications_read"), [{ notificationIds: [5] }]);
    await page.getByTestId("notification-badge").getByText("9+").waitFor();
    await page.mouse.click(5, 5);
    await list.waitFor({ state: "detached" });

    // Add to task: search without regard to case; a link that fails is
    // retried on the task already made.
    await page.locator('[role="row"][data-folder="Content"]').getByTitle("Expand").click();
    await page.locator('[role="row"][data-path="Content/Hero.uasset"]').click({ button: "right" });
    await page.getByRole("menuitem", { name: "Add to task…" }).click();
    const task = page.getByRole("dialog", { name: "Add to task" });
    assert.equal(await task.getByLabel("Task title").inputValue(), "Hero.uasset");
    await task.getByPlaceholder("Search tasks…").fill("HERO");
    await task.locator("[data-task]").first().waitFor();
    assert.deepEqual(await task.locator("[data-task]").allTextContents(), ["Fix the HERO rig"]);
    await task.getByRole("button", { name: "Create & link" }).click();
    await task.getByRole("alert").getByText("Link refused").waitFor();
    await task.getByRole("button", { name: "Create & link" }).click();
    await task.waitFor({ state: "detached" });
    assert.equal(argsOf(calls, "create_task").length, 1, "one task made");
    assert.deepEqual(argsOf(calls, "add_task_link"), [
      { repoId: 7, taskId: 77, filePath: "Content/Hero.uasset" },
      { repoId: 7, taskId: 77, filePath: "Content/Hero.uasset" },
    ]);

    // The History sub-tab reads the history again on each click.
    const reads = () => names().filter((n) => n === "get_repository_history").length;
    const before = reads();
    await page.locator('[data-subtab="history"]').click();
    const card = (h) => page.locator(`[data-commit="${hash(h)}"]`);
    await card("a").waitFor();
    assert.equal(reads(), before + 1);
    assert.match(await card("b").textContent(), /\(no message\)/);

    // A commit of deletions only offers the full project, not its files.
    await card("b").getByTitle("Get commit files").click();
    assert.deepEqual(await page.getByRole("menu").getByRole("menuitem").allTextContents(), [
      "Full project at this commitAll files as of this point",
    ]);
    await page.getByRole("menuitem", { name: /Full project/ }).click();
    await page.locator('[data-subtab="files"]').click();
    await banner.getByText(`12 file(s) restored (full project at ${hash("b").slice(0, 8)})`).waitFor();

    // The history dialog of one file: a path that would leave the
    // workspace is refused before any command; "Get all" sends no deletion.
    await page.locator('[role="row"][data-folder="Content"]').getByTitle("Expand").click();
    await page.locator('[role="row"][data-path="Content/Hero.uasset"]').click({ button: "right" });
    await page.getByRole("menuitem", { name: "History" }).click();
    const dialog = page.getByRole("dialog", { name: "History" });
    await dialog.getByText("History: Hero.uasset").waitFor();
    await dialog
      .locator(`[data-commit="${hash("a")}"]`)
      .getByText("Hero pass")
      .click();
    await dialog.locator('[data-file="../outside.txt"]').getByRole("button", { name: "Get" }).click();
    await banner.getByText("Refused to restore a file outside the workspace: ../outside.txt").waitFor();
    assert.equal(argsOf(calls, "download_file_revision").length, 0);
    await dialog.locator('[data-file="Content/Hero.uasset"]').getByRole("button", { name: "Get" }).click();
    await banner.getByText("r3 of Hero.uasset restored").waitFor();
    assert.deepEqual(argsOf(calls, "download_file_revision"), [
      { path: "Content/Hero.uasset", revision: 3, saveTo: "/home/ada/projects/a/Content/Hero.uasset" },
    ]);

    // A restore cancelled half way: the dialogs go when the command settles,
    // though no last event came.
    await dialog.getByRole("button", { name: "Get all" }).click();
    await nextCall("download_commit_files", { past: true });
    assert.deepEqual(argsOf(calls, "download_commit_files").at(-1), {
      commitHash: hash("a"),
      files: [
        { path: "Content/Hero.uasset", revision: 3 },
        { path: "../outside.txt", revision: 1 },
      ],
      mode: "commit",
    });
    await push("commit-download-progress", { current: 1, total: 2, path: "Content/Hero.uasset", done: false });
    const restoring = page.getByRole("dialog", { name: "Restoring Files..." });
    await restoring.getByText("File 1/2: Hero.uasset").waitFor();
    await restoring.getByText("50%").waitFor();
    await restoring.getByRole("button", { name: "Cancel" }).click();
    await nextCall("cancel_download", { past: true });
    restore.release();
    await restoring.waitFor({ state: "detached" });
    await banner.getByText("Operation cancelled: Download cancelled").waitFor();
    await dialog.getByRole("button", { name: "Close" }).click();

    // The discussion: Enter posts, Shift+Enter does not; a reply's Enter posts.
    await page.locator('[data-subtab="history"]').click();
    await card("a").getByRole("button", { name: "Discuss" }).click();
    const talk = page.getByRole("dialog", { name: "Comments" });
    await talk.getByText("Comments (1)").waitFor();
    assert.match(await talk.locator('[data-comment="1"]').textContent(), /bo · 1h ago/);
    const field = talk.getByPlaceholder("Write a comment…");
    await field.fill("first line");
    await field.press("Shift+Enter");
    assert.equal(argsOf(calls, "create_comment").length, 0);
    await field.press("Enter");
    await talk.getByText("Comments (2)").waitFor();
    assert.equal(await field.inputValue(), "");
    await talk.locator('[data-comment="1"]').getByRole("button", { name: "Reply" }).first().click();
    const reply = talk.getByPlaceholder("Write a reply…");
    await reply.fill("agreed");
    await reply.press("Enter");
    await talk.getByText("Comments (3)").waitFor();
    assert.deepEqual(argsOf(calls, "create_comment"), [
      { repoId: 7, commitHash: hash("a"), body: "first line", filePath: null, parentId: null },
      { repoId: 7, commitHash: hash("a"), body: "agreed", filePath: null, parentId: 1 },
    ]);
    // The reply stands under its comment.
    assert.equal(await talk.locator('[data-comment="1"] [data-comment]').count(), 1);
  });
});
