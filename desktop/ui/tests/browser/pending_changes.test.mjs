// The pending-changes panel against the recording fake: changelist cards,
// drag and drop between them, templates, check-in, reverts, the locks.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { launch, reject, serve, withPage } from "./harness.mjs";
import { fakeNative } from "./fake_native.mjs";
import { file, workspace, workspaceAnswers } from "./fake_workspace.mjs";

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
const mine = { is_locked: true, locked_by: null, status: "locked" };

test("pending: cards, drag and drop, templates, check-in, revert, release requests", async () => {
  let lists = [
    { id: 0, name: "Default", description: "", files: [] },
    { id: 4, name: "Art", description: "Art pass", files: ["Content/Hero.uasset"] },
  ];
  let checkinFails = true;
  const answers = {
    ...workspaceAnswers({
      tabs: [workspace("a")],
      active: "a",
      files: {
        a: [
          file("Content/Hero.uasset", mine),
          file("Content/Door.uasset", mine),
          file("Notes.txt", { status: "untracked", version: 0, file_size: null }),
          file("Content/Theirs.uasset", { is_locked: true, locked_by: "bo" }),
        ],
      },
      get_locks: [
        {
          path: "Content/Theirs.uasset",
          locked_by: "bo",
          acquired_at: "2026-03-05T12:00:00Z",
          expires_at: "",
          is_owned: false,
        },
        {
          path: "Content/Gone.uasset",
          locked_by: "cy",
          acquired_at: "2026-03-05T12:00:00Z",
          expires_at: "",
          is_owned: false,
        },
      ],
    }),
    get_changelists: () => lists,
    move_files_to_changelist: ({ paths, changelistId }) => {
      lists = lists.map((l) => ({
        ...l,
        files: l.id === changelistId ? [...l.files, ...paths] : l.files.filter((p) => !paths.includes(p)),
      }));
      return null;
    },
    delete_changelist: ({ changelistId }) => {
      lists = lists.filter((l) => l.id !== changelistId);
      return null;
    },
    admin_get_templates: [{ name: "Bug fix", template: "Fix: what broke", required: true }],
    list_users_simple: [{ id: 9, username: "bo" }],
    create_task: { id: 31, title: "x" },
    checkin_files: () => {
      if (checkinFails) throw reject({ code: "SERVER_ERROR", error: "Commit refused by rule" });
      return null;
    },
    set_dismissed_paths: null,
  };
  await withPage(browser, site, fakeNative(answers), "/workspace", async ({ page, calls }) => {
    await page.getByRole("button", { name: /^Pending/ }).click();
    await page.getByText("My Pending Changes (3)").waitFor();
    const card = (id) => page.locator(`[data-changelist="${id}"]`);
    const row = (id, path) => card(id).locator(`[data-cl-path="${path}"]`);
    assert.match(await card(0).textContent(), /Default \(2 files\)/);
    assert.match(await card(4).textContent(), /Art \(1 file\)/);
    // The description is the card's first message.
    assert.equal(await card(4).getByPlaceholder("Describe your changes...").inputValue(), "Art pass");

    // Drag a row onto the other card: the paths travel as text, and move.
    await row(0, "Content/Door.uasset").dragTo(card(4));
    await row(4, "Content/Door.uasset").waitFor();
    assert.deepEqual(argsOf(calls, "move_files_to_changelist"), [{ paths: ["Content/Door.uasset"], changelistId: 4 }]);

    // A template replaces the message; the choice goes back.
    const choice = card(4).getByLabel("Use template...");
    assert.deepEqual(await choice.locator("option").allTextContents(), ["Use template...", "Bug fix *"]);
    await choice.selectOption({ label: "Bug fix *" });
    assert.equal(await card(4).getByPlaceholder("Describe your changes...").inputValue(), "Fix: what broke");
    assert.equal(await choice.inputValue(), "");

    // A failed check-in keeps selection and message; a good one clears both.
    await row(4, "Content/Hero.uasset").click();
    await card(4).getByTestId("selected-count").getByText("1 of 2 files selected").waitFor();
    await card(4).getByRole("button", { name: "Checkin Selected" }).click();
    await page
      .getByRole("alert")
      .getByText(/Commit refused by rule/)
      .waitFor();
    assert.equal(await card(4).getByPlaceholder("Describe your changes...").inputValue(), "Fix: what broke");
    assert.equal(await row(4, "Content/Hero.uasset").getAttribute("aria-selected"), "true");
    checkinFails = false;
    await card(4).getByRole("button", { name: "Checkin Selected" }).click();
    await card(4).getByText("0 of 2 files selected").waitFor();
    assert.deepEqual(argsOf(calls, "checkin_files").at(-1), {
      paths: ["Content/Hero.uasset"],
      message: "Fix: what broke",
      deletePaths: [],
      compiledOk: false,
    });

    // "Remove" of an untracked file dismisses it: no native revert.
    await row(0, "Notes.txt").getByRole("button", { name: "Remove" }).click();
    await row(0, "Notes.txt").waitFor({ state: "detached" });
    assert.deepEqual(argsOf(calls, "set_dismissed_paths"), [{ paths: ["Notes.txt"] }]);
    assert.equal(argsOf(calls, "revert_files").length, 0);

    // Deleting a changelist asks first, in the system's words.
    const asked = [];
    page.on("dialog", (d) => {
      asked.push(d.message());
      void d.accept();
    });
    await card(4).getByTitle("Delete changelist").click();
    await card(4).waitFor({ state: "detached" });
    assert.deepEqual(asked, ["Delete this changelist? Files will be moved back to Default."]);
    assert.equal(await card(0).getByTitle("Delete changelist").count(), 0, "the default one stays");

    // Release requests: a task for a known holder; an unknown one is said.
    const locks = page.locator("[data-lock]");
    assert.equal(await locks.count(), 2);
    await page.locator('[data-lock="Content/Theirs.uasset"]').getByRole("button", { name: "Request Release" }).click();
    await page.locator('[data-lock="Content/Theirs.uasset"]').getByText("Requested").waitFor();
    assert.deepEqual(argsOf(calls, "create_task"), [
      {
        repoId: 7,
        title: "Release lock: Theirs.uasset",
        description: "Please release your lock on Content/Theirs.uasset.",
        origin: "request",
        assigneeIds: [9],
        labels: ["request"],
      },
    ]);
    await page.locator('[data-lock="Content/Gone.uasset"]').getByRole("button", { name: "Request Release" }).click();
    await page.getByRole("alert").getByText('User "cy" not found').waitFor();
    assert.equal(argsOf(calls, "create_task").length, 1);
  });
});
