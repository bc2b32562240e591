// The permission pages in the built page under the content policy: Apply
// against the recording fake, and a rule written and tested through the
// real native core and the test server.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { launch, openPage, reject, serve, withPage } from "./harness.mjs";
import { fakeNative, user } from "./fake_native.mjs";
import { cliPath, realCoreSkip, startCore, startServer } from "./real_core.mjs";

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

async function openPermissions(page) {
  await page.getByRole("link", { name: "Admin" }).click();
  await page.waitForSelector("text=Admin Panel");
  await page.locator('[data-entry="permissions"]').click();
}

const paths = [
  "Content/Maps/A.umap",
  "Content/Maps/Sub/B.umap",
  "Content/Chars/C.uasset",
  "Source/Game/D.cpp",
  "README.md",
];
const repoFile = (path, i) => ({
  id: i + 1,
  path,
  current_revision: 1,
  file_size: 10,
  is_deleted: false,
  created_at: "",
  updated_at: "",
});
const group = { id: 3, name: "Artists", description: null, member_count: 1, created_at: "", updated_at: "" };
const adminUser = (id, username) => ({
  id,
  username,
  email: `${username}@studio.test`,
  role: "user",
  is_active: true,
  created_at: "",
  last_login_at: null,
});

test("a failed Apply keeps the selection; another project empties it", async () => {
  let failCreate = true;
  const overrides = {
    get_current_user: user("admin"),
    admin_list_repositories: [
      { id: 5, name: "Game", description: null, storage_path: "", is_active: true },
      { id: 6, name: "Tools", description: null, storage_path: "", is_active: true },
    ],
    admin_list_groups: [group],
    admin_list_users: [adminUser(1, "ada")],
    admin_list_repository_files: () => paths.map(repoFile),
    admin_list_permissions: [],
    admin_list_repo_admins: [],
    admin_list_build_access: [],
    admin_create_permission: () => {
      if (failCreate) throw reject({ code: "SERVER_ERROR", error: "Server error: rules are locked" });
      return null;
    },
  };
  await withPage(browser, site, fakeNative(overrides), "/", async ({ page, calls }) => {
    await openPermissions(page);
    await page.getByRole("heading", { name: "Project Admins" }).waitFor();
    await page.getByRole("heading", { name: "Build Access" }).waitFor();
    await page.getByLabel("Select Content", { exact: true }).check();
    await page.waitForSelector("text=3 folder(s) selected");
    await page.getByRole("button", { name: "read", exact: true }).click();
    await page.getByRole("button", { name: "Apply" }).click();
    await page.waitForSelector('[role="alert"] >> text=Server error: rules are locked');
    assert.deepEqual(
      calls.filter((c) => c.cmd === "admin_create_permission").map((c) => c.args),
      [
        {
          repoId: 5,
          pathPattern: "Content/**",
          permissionLevel: "read",
          priority: 1,
          userId: null,
          groupId: 3,
          username: null,
        },
      ],
    );
    await page.waitForSelector("text=3 folder(s) selected");
    assert.equal(await page.getByLabel("Select Content", { exact: true }).isChecked(), true);

    failCreate = false;
    await page.getByRole("button", { name: "Apply" }).click();
    await page.waitForSelector('text=Applied "read" to 1 folder(s) (collapsed from 3)');
    assert.equal(await page.locator("text=folder(s) selected").count(), 0);

    // Ticks in one project are not carried into another.
    await page.getByLabel("Select Source", { exact: true }).check();
    await page.waitForSelector("text=2 folder(s) selected");
    await page.getByLabel("Selected project").selectOption("6");
    await page.waitForSelector("text=folder(s) selected", { state: "detached" });
  });
});

const skip = realCoreSkip({ cli: true });

test("on the real core: read on Content for a group is one Content/** rule, and tests as read", { skip }, async () => {
  const scratch = mkdtempSync(join(tmpdir(), "quarvane-admin-perms-"));
  const server = await startServer([
    "--user",
    "root:root-pass-1:admin",
    "--user",
    "ada:ada-pass-1:user",
    "--repo",
    "game",
  ]);
  const core = startCore();
  try {
    const env = { ...process.env, XDG_CONFIG_HOME: join(scratch, "config"), QUARVANE_PASSWORD: "root-pass-1" };
    const cli = (args, cwd = scratch) => execFileSync(cliPath, args, { cwd, env, stdio: ["ignore", "pipe", "pipe"] });
    cli(["trust", server.url, "--yes"]);
    cli(["login", server.url, "-u", "root"]);
    cli(["clone", "game", "ws"]);
    const ws = join(scratch, "ws");
    for (const p of paths) {
      mkdirSync(dirname(join(ws, p)), { recursive: true });
      writeFileSync(join(ws, p), `${p}\n`);
    }
    cli(["checkin", "-m", "layout", "--all"], ws);

    await core.answer("trust_server", { url: server.url, fingerprint: server.fingerprint });
    await core.answer("login", { serverUrl: server.url, username: "root", password: "root-pass-1" });
    const artists = await core.answer("admin_create_group", { name: "Artists", description: null });
    const ada = (await core.answer("admin_list_users", { search: "ada" }))[0];
    await core.answer("admin_add_group_member", { groupId: artists.id, userId: ada.id });
    const [repo] = await core.answer("admin_list_repositories", {});

    const t = await openPage(browser, (cmd, args) => core.answer(cmd, args));
    try {
      const { page } = t;
      await page.goto(site.origin + "/");
      await openPermissions(page);
      // The subject list arrives after the page: wait for its first choice.
      const subject = page.getByLabel("Subject");
      await subject.locator(`option[value="group:${artists.id}"]`).waitFor({ state: "attached" });
      await page.waitForFunction(() => document.querySelector('[aria-label="Subject"]')?.value !== "");
      assert.equal(await subject.inputValue(), `group:${artists.id}`);
      await page.getByLabel("Select Content", { exact: true }).check();
      await page.getByRole("button", { name: "read", exact: true }).click();
      await page.getByRole("button", { name: "Apply" }).click();
      await page.waitForSelector('text=Applied "read" to 1 folder(s) (collapsed from 3)');
      await page.waitForSelector('[data-rule="Content/**"]');
      const rules = await core.answer("admin_list_permissions", { repoId: repo.id });
      assert.deepEqual(
        rules.map((r) => [r.path_pattern, r.permission_level, r.priority, r.group_id]),
        [["Content/**", "read", 1, artists.id]],
      );

      await page.locator("select").filter({ hasText: "Select user..." }).selectOption(String(ada.id));
      await page.getByPlaceholder("/Content/Maps/Level01.umap").fill("Content/Maps/A.umap");
      await page.getByRole("button", { name: "Test", exact: true }).click();
      const result = page.getByTestId("test-result");
      await result.waitFor();
      assert.equal(await result.locator("[data-level]").textContent(), "read");
      assert.match(await result.textContent(), /^ada on Content\/Maps\/A\.umap: read/);
      assert.deepEqual(t.errors, []);
    } finally {
      await t.context.close();
    }
  } finally {
    await core.stop();
    server.stop();
    rmSync(scratch, { recursive: true, force: true });
  }
});
