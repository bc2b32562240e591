// The workspace screen against the recording fake of the native core: the
// open-repository dialog, tabs and the one open repository, the file list,
// sync and check-in with their dialogs. Timers run on the page's clock.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { launch, pauseClock, reject, serve, withPage as sharedWithPage } from "./harness.mjs";
import { fakeNative, user } from "./fake_native.mjs";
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

const withPage = (overrides, body, setup) =>
  sharedWithPage(browser, site, fakeNative(overrides), "/workspace", body, setup);
const argsOf = (calls, cmd) => calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const count = (names, cmd) => names().filter((n) => n === cmd).length;
// One round trip to the page: what it sent before has reached the fake.
const roundTrip = (page) => page.evaluate(() => 0);
const tab = (page, id) => page.locator(`[data-tab="${id}"]`);

describe("open-repository dialog", () => {
  test("empty state, cards, clone arguments, a refused folder name, create and open", async () => {
    const repos = [
      { id: "7", name: "game", description: "The game", created_at: "2026-03-05T12:00:00Z" },
      { id: "8", name: "tools", description: null, created_at: "" },
    ];
    const picked = {
      "Choose where to clone game": "/home/ada/projects",
      "Select your project folder to create a new repository": "C:\\",
      "Open Quarvane Repository": "/home/ada/projects/game",
    };
    const cloned = workspace("w1", { id: "7", name: "game", local_path: "/home/ada/projects/game" });
    const answers = {
      ...workspaceAnswers(),
      get_current_user: user("admin"),
      switch_repository: null,
      list_repositories: repos,
      "plugin:dialog|open": ({ options }) => picked[options.title] ?? null,
      clone_repository: cloned,
      create_repository_from_folder: ({ name }) => workspace("w2", { id: "9", name }),
      open_repository: cloned,
    };
    await withPage(answers, async ({ page, calls, names }) => {
      await page.waitForSelector("text=No repository selected");
      await page.getByText("Select or clone a repository to get started.").waitFor();
      await page.getByRole("button", { name: "Open Repository" }).click();
      const card = (id) => page.locator(`[data-repo="${id}"]`);
      await card("8").waitFor();
      assert.match(await card("7").textContent(), /The game.*2026/);
      assert.equal(await card("7").getByRole("button", { name: "Clone", exact: true }).count(), 1);

      // A typed name that is not one folder name stops before the picker.
      await card("7").getByLabel("Workspace name").fill("../elsewhere");
      await card("7").getByRole("button", { name: "Clone" }).click();
      await page.getByRole("alert").getByText("Workspace name must be a single folder name").waitFor();
      assert.equal(count(names, "plugin:dialog|open"), 0);

      // The repository's own name typed sends no workspace name.
      await card("7").getByLabel("Workspace name").fill("game");
      await page.getByLabel("Download files after clone").uncheck();
      await card("7").getByRole("button", { name: "Clone" }).click();
      await tab(page, "w1").waitFor();
      assert.deepEqual(argsOf(calls, "clone_repository"), [
        { repoId: 7, repoName: "game", localPath: "/home/ada/projects/game", workspaceName: null, skipDownload: true },
      ]);
      assert.equal(await page.getByRole("dialog").count(), 0);
      assert.equal(count(names, "switch_repository"), 0, "the clone opened it");

      await page.getByRole("button", { name: "Open repository" }).click();
      await card("7").getByTestId("open-badge").waitFor();
      assert.equal(await card("7").getByTestId("open-badge").textContent(), "Open");
      assert.deepEqual(await card("7").getByRole("button").allTextContents(), ["Switch to Open Tab", "Clone New"]);

      // A folder at a drive root proposes no name; create waits for one.
      await page.getByRole("button", { name: "New Repository from a Project Folder..." }).click();
      const create = page.getByRole("button", { name: "Create & Open" });
      await create.waitFor();
      assert.equal(await page.getByLabel("Repository name").inputValue(), "");
      assert.equal(await create.isDisabled(), true);
      await page.getByLabel("Repository name").fill("  Newgame ");
      await create.click();
      await tab(page, "w2").waitFor();
      assert.deepEqual(argsOf(calls, "create_repository_from_folder"), [{ localPath: "C:\\", name: "Newgame" }]);

      // Opening a workspace that already has a tab switches to it.
      await page.getByRole("button", { name: "Open repository" }).click();
      await page.getByRole("button", { name: "Open Local Repository..." }).click();
      await page.waitForSelector('[data-tab="w1"][aria-selected="true"]');
      assert.deepEqual(argsOf(calls, "open_repository"), [{ localPath: "/home/ada/projects/game" }]);
      assert.deepEqual(argsOf(calls, "switch_repository"), [{ workspaceId: "w1" }]);
      assert.equal(await page.locator("[data-tab]").count(), 2);
    });
  });
});

describe("tabs and the one open repository", () => {
  test("start-up choice, account dots, the switch race, an abandoned first load, rename and close", async () => {
    const tabs = [
      workspace("a"),
      workspace("b", { account_key: "https://other:8443|bob", server_url: "https://other:8443", name: "other" }),
      workspace("c", { workspace_name: "Third" }),
    ];
    let open = null;
    const holds = {};
    const hold = (name) => (holds[name] = held());
    const wait = async (name) => {
      const h = holds[name];
      delete holds[name];
      if (h) await h.promise;
    };
    const files = { a: [file("a.txt")], b: [file("b.txt")], c: [file("c.txt")] };
    const answers = {
      ...workspaceAnswers({ tabs, activeAccount: "https://other:8443|bob" }),
      switch_repository: async ({ workspaceId }) => {
        await wait("switch");
        open = workspaceId;
        return null;
      },
      list_local_files: async () => {
        const mine = open;
        await wait("local");
        return files[mine];
      },
      list_files: () => files[open],
      rename_workspace: null,
      delete_workspace: "Some files could not be removed",
    };
    await withPage(answers, async ({ page, calls, names, nextCall }) => {
      // No active tab: the first of the active account is switched to.
      const scanB = hold("local");
      await nextCall("switch_repository", { past: true });
      assert.deepEqual(argsOf(calls, "switch_repository"), [{ workspaceId: "b" }]);
      await page.waitForSelector('[data-tab="b"][aria-selected="true"]');
      const dots = await page.getByTestId("account-dot").evaluateAll((d) => d.map((e) => e.title));
      assert.deepEqual(dots, [
        "ada @ https://vcs.local:8443",
        "bob @ https://other:8443",
        "ada @ https://vcs.local:8443",
      ]);

      // b's local scan is in flight: a switch to a waits for it.
      await nextCall("list_local_files", { past: true });
      await tab(page, "a").click();
      await roundTrip(page);
      assert.equal(count(names, "switch_repository"), 1, "the switch waits for b's scan");
      const switched = nextCall("switch_repository", { test: (a) => a.workspaceId === "a" });
      const switchA = hold("switch");
      scanB.release();
      await switched;
      // Nothing for a goes before the switch has answered (the bell's count
      // is the user's, whichever repository is open).
      await roundTrip(page);
      const sinceSwitch = () => names().slice(names().lastIndexOf("switch_repository") + 1);
      const userWide = new Set(["check_pending_sync", "plugin:event|listen", "unread_notification_count"]);
      assert.deepEqual(
        sinceSwitch().filter((n) => !userWide.has(n)),
        [],
      );
      const loadA = nextCall("list_local_files");
      switchA.release();
      await loadA;
      await page.getByText("a.txt").waitFor();

      // b's first load was left: back on b it starts again from its scan.
      const again = nextCall("list_local_files");
      await tab(page, "b").click();
      await again;
      await page.getByText("b.txt").waitFor();
      assert.equal(count(names, "list_local_files"), 3);

      // Rename in place: blanks change nothing, a name is stored.
      await tab(page, "c").locator("span.truncate").dblclick();
      await page.getByLabel("Workspace name").fill("   ");
      await page.getByLabel("Workspace name").press("Enter");
      assert.equal(await tab(page, "c").locator("span.truncate").textContent(), "Third");
      await tab(page, "c").locator("span.truncate").dblclick();
      await page.getByLabel("Workspace name").fill(" Art ");
      await page.getByLabel("Workspace name").press("Enter");
      await tab(page, "c").getByText("Art").waitFor();
      assert.deepEqual(argsOf(calls, "rename_workspace"), [{ workspaceId: "c", newName: "Art" }]);
      // The double click's clicks made c the active tab.
      await page.waitForSelector('[data-tab="c"][aria-selected="true"]');

      // Closing another tab keeps the open repository.
      const switches = count(names, "switch_repository");
      await page.getByRole("button", { name: "Close game-a" }).click();
      await page.getByRole("dialog", { name: 'Close "game-a"' }).waitFor();
      await page
        .getByText("Keep the local files on disk, or delete the whole workspace folder?", { exact: false })
        .waitFor();
      await page.getByRole("button", { name: "Keep files" }).click();
      await tab(page, "a").waitFor({ state: "detached" });
      assert.deepEqual(argsOf(calls, "close_repository"), [{ workspaceId: "a" }]);
      assert.equal(count(names, "switch_repository"), switches);

      // Deleting the active tab opens the last one left and shows the warning.
      await page.getByRole("button", { name: "Close Art" }).click();
      await page.getByRole("button", { name: "Delete workspace" }).click();
      await page.getByTestId("notice").getByText("Some files could not be removed").waitFor();
      await page.waitForSelector('[data-tab="b"][aria-selected="true"]');
      assert.deepEqual(argsOf(calls, "delete_workspace"), [{ workspaceId: "c" }]);
      assert.deepEqual(argsOf(calls, "switch_repository").at(-1), { workspaceId: "b" });

      await page.getByRole("button", { name: "Close other" }).click();
      await page.getByRole("button", { name: "Keep files" }).click();
      await page.waitForSelector("text=No repository selected");
    });
  });

  test("the folder-missing panel; a switch that needs a password asks for it", async () => {
    const tabs = [
      workspace("x", { account_key: "https://vcs.local:8443|cy" }),
      workspace("a"),
      workspace("gone", { local_path: "/home/ada/projects/moved" }),
    ];
    const answers = {
      ...workspaceAnswers({ tabs, active: "a", files: { a: [file("a.txt")] } }),
      list_accounts: [],
      switch_repository: ({ workspaceId }) => {
        if (workspaceId !== "x") return null;
        throw reject({
          code: "ACCOUNT_REAUTH_REQUIRED",
          error: "x",
          server_url: "https://vcs.local:8443",
          username: "cy",
        });
      },
      list_files: () => {
        throw reject({
          code: "WORKSPACE_FOLDER_MISSING",
          error: "Workspace folder is missing: /home/ada/projects/moved",
        });
      },
      list_local_files: [],
    };
    await withPage(answers, async ({ page, calls, names }) => {
      await page.waitForSelector('[data-tab="a"][aria-selected="true"]');
      assert.equal(count(names, "switch_repository"), 0, "the native side had it open");
      await tab(page, "gone").click();
      const panel = page.getByTestId("folder-missing");
      await panel.waitFor();
      assert.match(await panel.textContent(), /Dossier du workspace introuvable/);
      assert.match(
        await panel.textContent(),
        /Le dossier local de ce workspace a été déplacé ou supprimé\. Rien n'est affiché tant qu'il n'existe pas :/,
      );
      assert.equal(await panel.locator("pre").textContent(), "/home/ada/projects/moved");
      assert.match(await panel.textContent(), /Pour reprendre le travail, re-clonez le projet via le bouton \+\./);
      await page.getByRole("button", { name: "Retirer l'onglet" }).click();
      await tab(page, "gone").waitFor({ state: "detached" });
      assert.deepEqual(argsOf(calls, "close_repository"), [{ workspaceId: "gone" }]);

      await page.waitForSelector('[data-tab="a"][aria-selected="true"]');

      // x's account must sign in again: the sign-in dialog asks for it and a stays.
      await tab(page, "x").click();
      await page.waitForSelector('[role="dialog"] >> text=Add account');
      assert.equal(await page.inputValue('[role="dialog"] input[name="username"]'), "cy");
      assert.equal(await tab(page, "a").getAttribute("aria-selected"), "true");
    });
  });
});

describe("the files to sync", () => {
  test("the count shown is the open tab's own, never the one asked for the tab before", async () => {
    let open = "a";
    const countB = held();
    const answers = {
      ...workspaceAnswers({ tabs: [workspace("a"), workspace("b")], active: "a" }),
      switch_repository: ({ workspaceId }) => ((open = workspaceId), null),
      check_pending_sync: () => (open === "a" ? 150 : countB.promise.then(() => 3)),
    };
    await withPage(answers, async ({ page, nextCall }) => {
      await page.getByTestId("sync-badge").getByText("99+").waitFor();
      const askedB = nextCall("check_pending_sync");
      await tab(page, "b").click();
      await page.waitForSelector('[data-tab="b"][aria-selected="true"]');
      await askedB;
      await roundTrip(page);
      assert.equal(await page.getByTestId("sync-badge").count(), 0, "a's count is not shown for b");
      countB.release();
      await page.getByTestId("sync-badge").getByText("3").waitFor();
    });
  });
});

const listed = [
  file("Content/Maps/Level.umap", { is_locked: true, locked_by: "bob", status: "locked" }),
  file("Content/Hero.uasset", { is_locked: true, status: "locked" }),
  file("Content/New.txt", { status: "untracked", sync_status: "local_only", version: 0 }),
  file("Content/Remote.uasset", { sync_status: "server_only", file_size: null }),
  file("Source/Game.cpp", { sync_status: "modified", status: "modified", modified: true }),
  file("README.md"),
];
const rowNames = (page) =>
  page
    .locator('[data-testid="file-rows"] [role="row"]')
    .evaluateAll((rows) => rows.map((r) => r.dataset.path ?? `${r.dataset.folder}/`));
const rowOf = (page, path) => page.locator(`[role="row"][data-path="${path}"]`);
const folderOf = (page, path) => page.locator(`[role="row"][data-folder="${path}"]`);

describe("file list, sync and check-in", () => {
  test("tree, chips, search, selection, the bar, a folder check-in and the menu's sync", async () => {
    const answers = {
      ...workspaceAnswers({ tabs: [workspace("a")], active: "a", files: { a: listed } }),
      checkout_files: null,
      checkin_files: null,
      sync_files: ({ paths }) => ({
        downloaded: paths?.length ?? 0,
        skipped: 0,
        total_server_files: 6,
        downloaded_paths: paths ?? [],
        removed: 0,
        failed: 0,
        failures: [],
      }),
    };
    await withPage(answers, async ({ page, calls }) => {
      await folderOf(page, "Content").waitFor();
      assert.deepEqual(await rowNames(page), ["Content/", "Source/", "README.md"]);
      assert.equal(await page.getByTestId("count-text").textContent(), "6 files");
      const chipTexts = await page.locator("[data-chip]").allTextContents();
      assert.deepEqual(chipTexts, ["3 synced", "1 modified", "1 local only", "1 server only", "2 locked"]);

      // A chip shows every folder expanded; clearing brings the user's back.
      await page.locator('[data-chip="locked"]').click();
      assert.deepEqual(await rowNames(page), [
        "Content/",
        "Content/Maps/",
        "Content/Maps/Level.umap",
        "Content/Hero.uasset",
      ]);
      assert.equal(await page.getByTestId("count-text").textContent(), "2 / 6 files");
      await page.locator('[data-chip="synced"]').click();
      assert.equal(await page.getByTestId("count-text").textContent(), "3 / 6 files");
      await page.getByTitle("Clear filters").click();
      await page.getByPlaceholder("Search files...").fill("HERO");
      assert.deepEqual(await rowNames(page), ["Content/", "Content/Hero.uasset"]);
      await page.getByTitle("Clear filters").click();
      assert.deepEqual(await rowNames(page), ["Content/", "Source/", "README.md"]);

      // Columns: the own lock shows the user, no size an empty cell.
      await folderOf(page, "Content").getByTitle("Expand").click();
      await folderOf(page, "Content/Maps").getByTitle("Expand").click();
      const cells = async (path) => (await rowOf(page, path).locator(":scope > div").allTextContents()).slice(1);
      assert.deepEqual(await cells("Content/Hero.uasset"), ["checked out", "1.5 KB", "ada", "v3"]);
      assert.deepEqual(await cells("Content/Remote.uasset"), ["pristine", "", "-", "v3"]);
      assert.equal(
        await rowOf(page, "Content/Maps/Level.umap").getByTestId("status-icon").getAttribute("title"),
        "Locked by bob",
      );

      // A folder's click selects its files; the bar offers what applies.
      await folderOf(page, "Content").click();
      const bar = page.getByTestId("selection-bar");
      assert.match(await bar.textContent(), /^4 file\(s\) selected/);
      assert.deepEqual(await bar.getByRole("button").allTextContents(), [
        "History",
        "Add",
        "Checkin",
        "Revert",
        "Delete",
        "Download",
      ]);
      assert.equal(await folderOf(page, "Content").getAttribute("aria-selected"), "true");

      // Checking the folder in sends only its pending files: never the file
      // that was not downloaded, nor another user's.
      await bar.getByRole("button", { name: "Checkin" }).click();
      const dialog = page.getByRole("dialog", { name: "Checkin Files" });
      await dialog.getByRole("button", { name: "Checkin" }).waitFor();
      assert.equal(await dialog.getByRole("button", { name: "Checkin" }).isDisabled(), true);
      await dialog.getByPlaceholder("Enter commit message...").fill("Hero pass");
      await dialog.getByRole("button", { name: "Checkin" }).click();
      await page.getByTestId("checkin-result").getByText("2 file(s) checked in.").waitFor();
      assert.deepEqual(argsOf(calls, "checkin_files"), [
        { paths: ["Content/Hero.uasset", "Content/New.txt"], message: "Hero pass", deletePaths: [], compiledOk: false },
      ]);
      await bar.waitFor({ state: "detached" });

      // The menu's "Sync" over a checked-out file asks first.
      await rowOf(page, "Content/Hero.uasset").click({ button: "right" });
      const menu = page.getByRole("menu");
      await menu.waitFor();
      assert.deepEqual(await menu.getByRole("menuitem").allTextContents(), [
        "Checkout",
        "Check In…",
        "Sync",
        "Revert",
        "Add to source control",
        "History",
        "Timeline & diff…",
        "Add to task…",
        "Delete",
      ]);
      await menu.getByRole("menuitem", { name: "Sync" }).click();
      const ask = page.getByRole("dialog", { name: "Force Sync (1 file)" });
      await ask.waitFor();
      assert.equal(await page.getByRole("menu").count(), 0);
      await ask.getByRole("button", { name: "Force Sync 1 file" }).click();
      await page.getByTestId("notice").getByText("Force sync complete: 1 file updated").waitFor();
      assert.deepEqual(argsOf(calls, "sync_files"), [{ paths: ["Content/Hero.uasset"], force: true }]);

      // "Download" of a file that is only on the server asks nothing.
      await rowOf(page, "Content/Remote.uasset").click();
      await bar.getByRole("button", { name: "Download" }).click();
      await bar.waitFor({ state: "detached" });
      assert.deepEqual(argsOf(calls, "sync_files").at(-1), { paths: ["Content/Remote.uasset"], force: true });
      assert.equal(await page.getByRole("dialog").count(), 0);

      // Escape closes the menu; a disabled item does nothing.
      await rowOf(page, "README.md").click({ button: "right" });
      await page.getByRole("menu").waitFor();
      await page.keyboard.press("Escape");
      await page.getByRole("menu").waitFor({ state: "detached" });
    });
  });

  test("Sync badge, notices, the file watch, the upload and download dialogs, cancels", async () => {
    let pending = 0;
    let upload = null;
    let download = null;
    const answers = {
      ...workspaceAnswers({
        tabs: [workspace("a"), workspace("b")],
        active: "a",
        files: { a: listed, b: [file("b.txt")] },
      }),
      check_pending_sync: () => pending,
      sync_files: async ({ paths }) => {
        if (download) {
          await download.promise;
          throw reject({ code: "CANCELLED", error: "Operation cancelled: Download cancelled" });
        }
        return {
          downloaded: 1,
          skipped: 0,
          total_server_files: 6,
          downloaded_paths: paths ?? ["x"],
          removed: 0,
          failed: 0,
          failures: [],
        };
      },
      checkin_files: async () => {
        await upload.promise;
        throw reject({ code: "CANCELLED", error: "Operation cancelled: Upload cancelled" });
      },
      cancel_upload: () => (upload.release(), null),
      cancel_download: () => (download.release(), null),
    };
    const setup = ({ page }) => page.clock.install();
    await withPage(
      answers,
      async ({ page, calls, names, nextCall, push }) => {
        await folderOf(page, "Content").waitFor();
        await pauseClock(page);
        const sync = page.getByRole("button", { name: /^Sync/ });
        assert.equal(await sync.getAttribute("title"), "Sync files from server");

        // The count is asked again every 30 seconds.
        pending = 150;
        const asked = nextCall("check_pending_sync");
        await page.clock.runFor(30_000);
        await asked;
        await page.getByTestId("sync-badge").getByText("99+").waitFor();
        assert.equal(await sync.getAttribute("title"), "Sync (150 files available)");

        pending = 0;
        await sync.click();
        await page.getByTestId("notice").getByText("Sync complete: 1 file updated").waitFor();
        assert.deepEqual(argsOf(calls, "sync_files"), [{ paths: null, force: false }]);
        assert.equal(await page.getByTestId("sync-badge").count(), 0);
        await page.clock.runFor(3_999);
        assert.equal(await page.getByTestId("notice").count(), 1);
        await page.clock.runFor(1);
        await page.getByTestId("notice").waitFor({ state: "detached" });

        // A burst of file changes: one listing, 300 ms after the last.
        const before = count(names, "list_files");
        for (let i = 0; i < 3; i++) {
          await push("fs-changed", null);
          await page.clock.runFor(200);
        }
        await page.clock.runFor(99);
        await roundTrip(page);
        assert.equal(count(names, "list_files"), before);
        const listing = nextCall("list_files");
        await page.clock.runFor(1);
        await listing;
        assert.equal(count(names, "list_files"), before + 1);

        // A check-in: the dialog follows the phases; bytes are redrawn at
        // most every 300 ms, a phase change at once.
        upload = held();
        await rowOf(page, "README.md").click();
        await folderOf(page, "Content").click({ modifiers: ["Control"] });
        await page.getByTestId("selection-bar").getByRole("button", { name: "Checkin" }).click();
        await page.getByPlaceholder("Enter commit message...").fill("Ship it");
        await page.getByRole("dialog", { name: "Checkin Files" }).getByRole("button", { name: "Checkin" }).click();
        const dialog = page.getByRole("dialog", { name: /Files\.\.\.$/ });
        await dialog.getByText("Preparing...").waitFor();
        const progress = (extra) => ({
          workspace_id: "a",
          phase: "uploading",
          current_file: "Content/Hero.uasset",
          current_file_index: 1,
          total_files: 2,
          bytes_uploaded: 0,
          total_bytes: 4096,
          speed_bytes_per_sec: 125_000,
          eta_seconds: 75,
          active_uploads: 2,
          current_concurrency: 4,
          ...extra,
        });
        await push("upload-progress", progress({ phase: "chunking", current_file: "Content/New.txt" }));
        await dialog.getByText("Analyzing: Content/New.txt").waitFor();
        assert.equal(await dialog.locator("h2").textContent(), "Analyzing Files...");
        await page.clock.runFor(300);
        await push("upload-progress", progress({ bytes_uploaded: 1024 }));
        await dialog.getByText("1 KB / 4 KB").waitFor();
        assert.match(await dialog.textContent(), /2\/4 slots.*1 Mbit\/s.*25%.*ETA: 1m 15s/);
        await page.clock.runFor(100);
        await push("upload-progress", progress({ bytes_uploaded: 2048 }));
        await push("upload-progress", progress({ phase: "committing", current_file_index: 1, total_files: 2 }));
        await dialog.getByText("1/2 file(s) committed").waitFor();
        assert.equal(await dialog.locator("h2").textContent(), "Committing Files...");

        // 1,000 payloads in one second while bytes flow: at most 4 redraws.
        await page.evaluate(() => {
          window.__redraws = 0;
          new MutationObserver(() => window.__redraws++).observe(document.querySelector('[role="dialog"] h2'), {
            childList: true,
            characterData: true,
            subtree: true,
          });
        });
        await page.clock.runFor(300);
        for (let batch = 0; batch < 10; batch++) {
          await page.evaluate((b) => {
            for (let i = 0; i < 100; i++)
              window.__qvDeliver("upload-progress", {
                phase: "uploading",
                current_file: `f${b * 100 + i}`,
                current_file_index: 2,
                total_files: 2,
                bytes_uploaded: b * 100 + i,
                total_bytes: 4096,
                speed_bytes_per_sec: 0,
                eta_seconds: 0,
                active_uploads: 1,
                current_concurrency: 4,
              });
          }, batch);
          await page.clock.runFor(100);
        }
        const fileLine = await dialog.locator("p.truncate").first().textContent();
        assert.match(fileLine, /^File 2\/2: f\d+$/);
        const kept = await page.evaluate(() => window.__redraws);
        assert.ok(kept >= 1 && kept <= 4, `${kept} redraws`);

        // Closing the uploading tab asks first; declined, the tab stays. (The
        // upload dialog covers the window: the press goes to the button itself.)
        const question = page.waitForEvent("dialog");
        void page.getByRole("button", { name: "Close game-a" }).dispatchEvent("click");
        const box = await question;
        assert.equal(box.message(), "An upload is in progress on this tab. Close anyway?");
        await box.dismiss();
        assert.equal(await page.getByRole("dialog", { name: /^Close/ }).count(), 0);

        await dialog.getByRole("button", { name: "Cancel Upload" }).click();
        await page.getByTestId("checkin-result").getByText("Upload cancelled by user.").waitFor();
        assert.equal(await page.getByRole("dialog").count(), 0);
        assert.match(await page.getByTestId("selection-bar").textContent(), /^5 file\(s\) selected/);
        assert.deepEqual(argsOf(calls, "checkin_files")[0].paths, ["Content/Hero.uasset", "Content/New.txt"]);

        // A cancelled download never sends its end: the dialog goes when
        // the sync settles.
        download = held();
        await page.getByRole("button", { name: "More actions" }).click();
        await page.getByRole("menuitem", { name: /Force Sync/ }).click();
        const ask = page.getByRole("dialog", { name: "Force Sync (5 files)" });
        await ask.getByRole("button", { name: "Force Sync 5 files" }).click();
        await nextCall("sync_files", { past: true, test: (a) => a.force });
        await push("download-progress", {
          phase: "downloading",
          current_file: "README.md",
          current_file_index: 1,
          total_files: 5,
          bytes_downloaded: 0,
          total_bytes: 0,
          speed_bytes_per_sec: 0,
          eta_seconds: 0,
        });
        const downloading = page.getByRole("dialog", { name: "Downloading Files..." });
        await downloading.getByText("1/5 files").waitFor();
        await downloading.getByRole("button", { name: "Cancel" }).click();
        await page.getByTestId("notice").getByText("Operation cancelled: Download cancelled").waitFor();
        assert.equal(await page.getByRole("dialog").count(), 0);
      },
      setup,
    );
  });
});
