// The pending-changes panel against the recording fake: changelist cards,
// drag and drop between them, templates, check-in, reverts, the locks.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { launch, reject, serve, withPage } from "./harness.mjs";
import { checkEverySize } from "./contrast_checks.mjs";
import { layoutFaults, outsideWindow } from "./layout_checks.mjs";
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
const mine = { is_locked: true, locked_by: null, status: "locked" };

test("pending: cards, drag and drop, templates, check-in, revert, release requests", async () => {
  let lists = [
    { id: 0, name: "Default", description: "", files: [] },
    { id: 4, name: "Art", description: "Art pass", files: ["Content/Hero.uasset"] },
  ];
  let checkinFails = true;
  let moveFails = false;
  let moveHold = null;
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
      if (moveFails) throw reject({ code: "REPOSITORY_NOT_FOUND", error: "No repository open" });
      const moved = moveHold ?? Promise.resolve();
      return moved.then(() => {
        lists = lists.map((l) => ({
          ...l,
          files: l.id === changelistId ? [...l.files, ...paths] : l.files.filter((p) => !paths.includes(p)),
        }));
        return null;
      });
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
  await withPage(browser, site, fakeNative(answers), "/workspace", async ({ page, calls, nextCall }) => {
    await page.getByRole("button", { name: /^Pending/ }).click();
    await page.getByText("My Pending Changes (3)").waitFor();
    const card = (id) => page.locator(`[data-changelist="${id}"]`);
    const row = (id, path) => card(id).locator(`[data-cl-path="${path}"]`);
    assert.match(await card(0).textContent(), /Default \(2 files\)/);
    assert.match(await card(4).textContent(), /Art \(1 file\)/);
    // The description is the card's first message.
    assert.equal(await card(4).getByPlaceholder("Describe your changes...").inputValue(), "Art pass");
    // At the window's sizes, in both looks, every control of the panel is
    // in reach and nothing scrolls sideways.
    const release = page
      .locator('[data-lock="Content/Theirs.uasset"]')
      .getByRole("button", { name: "Request Release" });
    await checkEverySize(page, "the pending panel", {
      also: async () => {
        await release.scrollIntoViewIfNeeded();
        return [...(await layoutFaults(page)), ...(await outsideWindow(page, release, "Request Release"))];
      },
    });

    // Drag a row onto the other card: the paths travel as text, and move.
    await row(0, "Content/Door.uasset").dragTo(card(4));
    await row(4, "Content/Door.uasset").waitFor();
    assert.deepEqual(argsOf(calls, "move_files_to_changelist"), [{ paths: ["Content/Door.uasset"], changelistId: 4 }]);

    // A drop the core refuses is said, and the row stays where it was.
    moveFails = true;
    await row(0, "Notes.txt").dragTo(card(4));
    await page
      .getByRole("alert")
      .getByText(/No repository open/)
      .waitFor();
    assert.equal(await row(0, "Notes.txt").count(), 1);
    assert.equal(await row(4, "Notes.txt").count(), 0);
    moveFails = false;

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

    // "Move to...": the menu closes on the choice, the row moves with the answer.
    const moving = held();
    moveHold = moving.promise;
    await row(4, "Content/Door.uasset").click();
    await card(4).getByRole("button", { name: "Move to..." }).click();
    const sent = nextCall("move_files_to_changelist");
    await card(4).getByRole("menuitem", { name: "Default" }).click();
    await sent;
    assert.equal(await card(4).getByRole("menu").count(), 0, "closed while the move is on its way");
    moving.release();
    await row(0, "Content/Door.uasset").waitFor();
    moveHold = null;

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

test("pending: a check-in stopped before its upload keeps the selection and the message", async () => {
  // A C++ project with no engine: the code must be built first, and the
  // user declines to name an engine.
  const asked = held();
  const answers = {
    ...workspaceAnswers({ tabs: [workspace("a")], active: "a", files: { a: [file("Source/Game.cpp", mine)] } }),
    detect_unreal_project: {
      project_name: "Arena",
      uproject_path: "/home/ada/projects/Arena/Arena.uproject",
      engine_association: "5.3",
      engine_path: "",
      is_cpp: true,
    },
    ensure_ue_plugin: { action: "up_to_date", ue_version: "5.3", plugin_version: "1.2.0", message: "" },
    is_unreal_editor_running: false,
    get_changelists: [{ id: 0, name: "Default", description: "", files: [] }],
    admin_get_templates: [],
    "plugin:dialog|ask": () => asked.promise,
    checkin_files: null,
  };
  await withPage(browser, site, fakeNative(answers), "/workspace", async ({ page, calls, nextCall }) => {
    await page.getByRole("toolbar", { name: "Unreal" }).waitFor();
    await page.getByRole("button", { name: /^Pending/ }).click();
    const card = page.locator('[data-changelist="0"]');
    const row = card.locator('[data-cl-path="Source/Game.cpp"]');
    await row.click();
    await card.getByPlaceholder("Describe your changes...").fill("Game tweak");
    const question = nextCall("plugin:dialog|ask");
    await card.getByRole("button", { name: "Checkin Selected" }).click();
    await question;
    await card.getByRole("button", { name: "Checking in..." }).waitFor();
    asked.release(false);
    await card.getByRole("button", { name: "Checkin Selected" }).waitFor();
    assert.equal(await card.getByPlaceholder("Describe your changes...").inputValue(), "Game tweak");
    assert.equal(await row.getAttribute("aria-selected"), "true");
    assert.equal(await card.getByTestId("selected-count").textContent(), "1 of 1 file selected");
    assert.equal(argsOf(calls, "checkin_files").length, 0);
  });
});

test("pending: dismissals written one at a time, the newest list last", async () => {
  const untracked = { status: "untracked", version: 0, file_size: null };
  const first = held();
  let writes = 0;
  const answers = {
    ...workspaceAnswers({
      tabs: [workspace("a")],
      active: "a",
      files: { a: [file("Notes.txt", untracked), file("Todo.txt", untracked)] },
    }),
    get_changelists: [{ id: 0, name: "Default", description: "", files: [] }],
    admin_get_templates: [],
    // The first write is still on its way when the second file is removed.
    set_dismissed_paths: () => (++writes === 1 ? first.promise.then(() => null) : null),
  };
  await withPage(browser, site, fakeNative(answers), "/workspace", async ({ page, calls, nextCall }) => {
    await page.getByRole("button", { name: /^Pending/ }).click();
    const row = (path) => page.locator(`[data-changelist="0"] [data-cl-path="${path}"]`);
    const sent = nextCall("set_dismissed_paths");
    await row("Notes.txt").getByRole("button", { name: "Remove" }).click();
    await sent;
    await row("Todo.txt").getByRole("button", { name: "Remove" }).click();
    await row("Todo.txt").waitFor({ state: "detached" });
    assert.equal(argsOf(calls, "set_dismissed_paths").length, 1, "the second waits for the first");
    first.release();
    await nextCall("set_dismissed_paths", { past: true, test: (a) => a.paths.length === 2 });
    assert.deepEqual(argsOf(calls, "set_dismissed_paths"), [
      { paths: ["Notes.txt"] },
      { paths: ["Notes.txt", "Todo.txt"] },
    ]);
  });
});
