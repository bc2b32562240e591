// The workspace screen against the recording fake of the native core: the
// open-repository dialog, tabs and the one open repository, the file list,
// sync and check-in with their dialogs. Timers run on the page's clock.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { launch, reject, serve, withPage as sharedWithPage } from "./harness.mjs";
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
      // Nothing for a goes before the switch has answered.
      await roundTrip(page);
      const sinceSwitch = () => names().slice(names().lastIndexOf("switch_repository") + 1);
      assert.deepEqual(
        sinceSwitch().filter((n) => n !== "check_pending_sync" && n !== "plugin:event|listen"),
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
