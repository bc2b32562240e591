// Every administration page and dialog against the real native core and the
// test server, as a server administrator sees them at the window's sizes in
// both looks: each text readable on what is painted behind it, each control
// inside the window. The server holds something for every page to show:
// files and a lock, a group, a rule, a project administrator, build access,
// a webhook and a distribution link.
import { test } from "node:test";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { openPage } from "./harness.mjs";
import { cliAs, realCoreSkip, sharedBrowser, startCore, startServer } from "./real_core.mjs";
import { checkEverySize } from "./contrast_checks.mjs";

const skip = realCoreSkip({ cli: true });
const shared = sharedBrowser(skip);

// What the server holds before the page opens: the command line's files and
// lock, and the rest through the core's own administration commands.
async function fill(core, scratch, server) {
  const root = cliAs(scratch, server, "root", "root-pass-1");
  root(["clone", "game", "ws"]);
  const ws = join(scratch, "ws");
  mkdirSync(join(ws, "Content", "Maps"), { recursive: true });
  writeFileSync(join(ws, "Notes.txt"), "one\n");
  writeFileSync(join(ws, "Content", "Hero.uasset"), "hero");
  writeFileSync(join(ws, "Content", "Maps", "Level01.umap"), "map");
  root(["checkin", "-m", "first", "--all"], ws);
  // The hero stays locked: the locks page has a row.
  root(["lock", "release", "Notes.txt", "Content/Maps/Level01.umap"], ws);

  const repos = await core.answer("admin_list_repositories", {});
  const game = repos.find((r) => r.name === "game").id;
  const art = repos.find((r) => r.name === "art").id;
  const ada = (await core.answer("admin_list_users", { search: "ada" }))[0].id;
  const group = await core.answer("admin_create_group", { name: "Artists", description: "Art team" });
  await core.answer("admin_add_group_member", { groupId: group.id, userId: ada });
  await core.answer("admin_create_permission", {
    repoId: game,
    userId: null,
    groupId: group.id,
    username: null,
    pathPattern: "/Content/**",
    permissionLevel: "write",
    priority: 10,
  });
  await core.answer("admin_grant_repo_admin", { repoId: game, userId: ada });
  await core.answer("admin_grant_build_access", { repoId: game, userId: ada, groupId: null, username: null });
  await core.answer("admin_create_webhook", {
    repoId: game,
    name: "Builds",
    url: "https://127.0.0.1:1/hooks/build",
    webhookType: "discord",
    events: ["commit"],
    headers: null,
    template: null,
  });
  await core.answer("create_distribution_link", {
    sourceRepoId: game,
    targetRepoId: art,
    pathPatterns: ["/Content/**"],
  });
}

const button = (scope, name) => scope.getByRole("button", { name, exact: true });
const dialogNamed = (page, name) => page.getByRole("dialog", { name });

// Each page by its entry, with what marks it loaded and the dialogs it opens:
// [title, how to open it].
const pages = [
  { entry: "dashboard", ready: "text=Recent Activity" },
  {
    entry: "repositories",
    ready: "text=No description",
    dialogs: [
      ["Create Repository", (page) => button(page, "Create Repository").click()],
      [
        "Edit Repository",
        (page) => page.getByRole("row", { name: /game/ }).getByRole("button", { name: "Edit" }).click(),
      ],
      [
        "Notifications — game",
        (page) => page.getByRole("row", { name: /game/ }).getByRole("button", { name: "Notifications" }).click(),
      ],
      [
        "Delete Repository",
        (page) => page.getByRole("row", { name: /art/ }).getByRole("button", { name: "Delete" }).click(),
      ],
    ],
  },
  {
    entry: "users",
    ready: '[data-user="ada"]',
    dialogs: [
      ["Create User", (page) => button(page, "Create User").click()],
      ["Edit User: ada", (page) => page.locator('[data-user="ada"]').getByRole("button", { name: "Edit" }).click()],
      [
        "Reset Password: ada",
        (page) => page.locator('[data-user="ada"]').getByRole("button", { name: "Reset Password" }).click(),
      ],
      [
        "Deactivate User",
        (page) => page.locator('[data-user="ada"]').getByRole("button", { name: "Deactivate" }).click(),
      ],
    ],
  },
  {
    entry: "groups",
    ready: '[data-group="Artists"]',
    prepare: (page) => page.locator('[data-group="Artists"]').click(),
    dialogs: [
      ["Create Group", (page) => button(page, "Create Group").click()],
      ["Edit Group", (page) => button(page, "Edit group").click()],
      ["Delete Group", (page) => button(page, "Delete group").click()],
    ],
  },
  {
    entry: "locks",
    ready: "text=Content/Hero.uasset",
    dialogs: [["Force Release Lock", (page) => button(page, "Force Release").click()]],
  },
  { entry: "audit", ready: "text=Export JSON" },
  {
    entry: "distribution",
    ready: "text=Content/**",
    dialogs: [
      ["New Distribution Link", (page) => button(page, "New Link").click()],
      ["Delete Distribution Link", (page) => button(page, "Delete link").click()],
    ],
  },
  {
    // The same page with a link's pending files and history open.
    entry: "distribution",
    ready: "text=Content/**",
    prepare: async (page) => {
      await button(page, "Show pending files").click();
      await page.waitForSelector("text=Pending Files (");
      await button(page, "Publish history").click();
      await page.waitForSelector("text=Publish History");
    },
  },
  { entry: "activity", ready: "text=Files Modified" },
  {
    entry: "permissions",
    ready: "text=Active rules for Artists",
    dialogs: [
      ["Revoke project admin", (page) => page.getByRole("button", { name: "Revoke" }).first().click()],
      ["Revoke build access", (page) => page.getByRole("button", { name: "Revoke" }).last().click()],
      ["Delete Rule", (page) => button(page, "Delete rule").click()],
    ],
  },
  {
    entry: "rules",
    ready: "text=Reset to Defaults",
    dialogs: [["Reset Rules to Defaults", (page) => button(page, "Reset to Defaults").click()]],
  },
  {
    entry: "webhooks",
    ready: '[data-webhook="Builds"]',
    dialogs: [
      ["Create Webhook", (page) => button(page, "Add Webhook").click()],
      ["Edit Webhook", (page) => page.locator('[data-webhook="Builds"]').getByRole("button", { name: "Edit" }).click()],
      [
        "Delete Webhook",
        (page) => page.locator('[data-webhook="Builds"]').getByRole("button", { name: "Delete" }).click(),
      ],
    ],
  },
  {
    entry: "files",
    ready: "text=Notes.txt",
    prepare: (page) => page.getByLabel(/^Select \/?Notes\.txt$/).click(),
    dialogs: [["Obliterate Files", (page) => page.getByRole("button", { name: /^Obliterate/ }).click()]],
  },
  {
    entry: "files",
    view: "Storage",
    ready: "text=Total Size",
    dialogs: [["Run Garbage Collection", (page) => button(page, "Run GC").click()]],
  },
];

test("every administration page and dialog can be read and reached at every size", { skip }, async () => {
  const scratch = mkdtempSync(join(tmpdir(), "quarvane-admin-readable-"));
  const server = await startServer([
    "--user",
    "root:root-pass-1:admin",
    "--user",
    "ada:ada-pass-1:user",
    "--repo",
    "game",
    "--repo",
    "art",
  ]);
  const core = startCore();
  try {
    await core.answer("trust_server", { url: server.url, fingerprint: server.fingerprint });
    await core.answer("login", { serverUrl: server.url, username: "root", password: "root-pass-1" });
    await fill(core, scratch, server);
    const t = await openPage(shared.browser, (cmd, args) => core.answer(cmd, args));
    try {
      const { page } = t;
      await page.setViewportSize({ width: 1200, height: 800 });
      await page.goto(shared.site.origin + "/");
      await page.getByRole("link", { name: "Admin" }).click();
      await page.waitForSelector("text=Admin Panel");
      for (const { entry, view, ready, prepare, dialogs = [] } of pages) {
        const label = view ?? entry;
        await page.locator(`[data-entry="${entry}"]`).click();
        if (view) await button(page, view).click();
        await page.waitForSelector(ready);
        await prepare?.(page);
        await checkEverySize(page, `the ${label} page`);
        for (const [title, open] of dialogs) {
          await open(page);
          const dialog = dialogNamed(page, title);
          await dialog.waitFor();
          await checkEverySize(page, `the ${label} page's "${title}" dialog`);
          await dialog.getByRole("button", { name: "Close" }).first().click();
          await dialog.waitFor({ state: "detached" });
        }
      }
    } finally {
      await t.context.close();
    }
  } finally {
    await core.stop();
    server.stop();
    rmSync(scratch, { recursive: true, force: true });
  }
});
