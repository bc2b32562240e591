// The administration panel in the built page under the content policy:
// against the recording fake, and against the real native core and the
// test server signed in as a server administrator.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { launch, openPage, reject, serve, withPage } from "./harness.mjs";
import { fakeNative, user } from "./fake_native.mjs";
import { realCoreSkip, startCore, startServer } from "./real_core.mjs";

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

// The app opens on its home screen; the sidebar leads to the panel.
async function openAdmin(page) {
  await page.getByRole("link", { name: "Admin" }).click();
  await page.waitForSelector("text=Admin Panel");
}

const adminUser = (id, username, extra = {}) => ({
  id,
  username,
  email: `${username}@studio.test`,
  role: "user",
  is_active: true,
  created_at: "2026-01-01T00:00:00Z",
  last_login_at: null,
  ...extra,
});

test("a project administrator's entries, and a failed deactivation keeping its question", async () => {
  const overrides = {
    get_current_user: user("project_admin"),
    admin_list_repositories: [{ id: 5, name: "Game", description: null, storage_path: "", is_active: true }],
    admin_list_users: [adminUser(1, "ada"), adminUser(2, "bob")],
    admin_delete_user: () => {
      throw reject({ code: "SERVER_ERROR", error: "Cannot deactivate the last administrator" });
    },
  };
  await withPage(browser, site, fakeNative(overrides), "/", async ({ page }) => {
    await openAdmin(page);
    const labels = await page.locator("[data-entry]").allTextContents();
    assert.deepEqual(labels, ["Users", "Locks", "Activity", "Permissions", "Rules", "Webhooks", "Files"]);
    assert.equal(await page.locator('[data-entry="activity"]').getAttribute("aria-pressed"), "true");
    assert.equal(await page.getByLabel("Selected project").inputValue(), "5");
    // A project administrator lists users without row actions.
    await page.locator('[data-entry="users"]').click();
    await page.waitForSelector('[data-user="bob"]');
    assert.equal(await page.locator('[data-user="bob"] button').count(), 0);
  });

  await withPage(
    browser,
    site,
    fakeNative({ ...overrides, get_current_user: user("admin") }),
    "/",
    async ({ page, nextCall }) => {
      await openAdmin(page);
      await page.locator('[data-entry="users"]').click();
      await page.locator('[data-user="bob"]').getByRole("button", { name: "Deactivate" }).click();
      const dialog = page.getByRole("dialog", { name: "Deactivate User" });
      await dialog.getByRole("button", { name: "Deactivate" }).click();
      await nextCall("admin_delete_user", { past: true });
      await page.waitForSelector('[role="alert"] >> text=Cannot deactivate the last administrator');
      assert.equal(await dialog.count(), 1);
    },
  );
});

test("the audit page's report downloads under its period's name; an emptied date sends nothing", async () => {
  const report = { from: "2026-02-12", to: "2026-03-14", users: [{ username: "ada", commits: 4 }] };
  const overrides = {
    get_current_user: user("admin"),
    admin_list_repositories: [{ id: 5, name: "Game", description: null, storage_path: "", is_active: true }],
    admin_list_audit_log: { items: [], total: 0, page: 1, per_page: 30 },
    admin_get_activity_report: report,
  };
  // The page's clock late on a UTC day: the period is the UTC calendar's.
  const setup = ({ page }) => page.clock.setFixedTime(new Date("2026-03-14T23:30:00Z"));
  await withPage(
    browser,
    site,
    fakeNative(overrides),
    "/",
    async ({ page, calls }) => {
      await openAdmin(page);
      await page.locator('[data-entry="audit"]').click();
      const exportButton = page.getByRole("button", { name: "Export JSON" });
      const [from, to] = [page.getByLabel("From"), page.getByLabel("To")];
      assert.deepEqual([await from.inputValue(), await to.inputValue()], ["2026-02-12", "2026-03-14"]);

      await to.fill("");
      assert.equal(await exportButton.isDisabled(), true);
      await to.fill("2026-03-14");
      const [download] = await Promise.all([page.waitForEvent("download"), exportButton.click()]);
      assert.equal(download.suggestedFilename(), "activity-report-2026-02-12-to-2026-03-14.json");
      assert.deepEqual(JSON.parse(await readFile(await download.path(), "utf8")), report);
      assert.deepEqual(
        calls.filter((c) => c.cmd === "admin_get_activity_report").map((c) => c.args),
        [{ repoId: 5, from: "2026-02-12", to: "2026-03-14" }],
      );
    },
    setup,
  );
});

const skip = realCoreSkip();

test(
  "as a server administrator on the real core: a user made, deactivated, reactivated, put in a group",
  { skip },
  async () => {
    const server = await startServer(["--user", "root:root-pass-1:admin", "--user", "ada:ada-pass-1:user"]);
    const core = startCore();
    try {
      await core.answer("trust_server", { url: server.url, fingerprint: server.fingerprint });
      await core.answer("login", { serverUrl: server.url, username: "root", password: "root-pass-1" });
      const t = await openPage(browser, (cmd, args) => core.answer(cmd, args));
      try {
        const { page } = t;
        await page.goto(site.origin + "/");
        await openAdmin(page);
        await page.waitForSelector('[data-entry="dashboard"][aria-pressed="true"]');
        await page.locator('[data-entry="users"]').click();
        await page.waitForSelector('[data-user="ada"]');

        await page.getByRole("button", { name: "Create User" }).click();
        const create = page.getByRole("dialog", { name: "Create User" });
        await create.getByLabel("Username").fill("cleo");
        await create.getByLabel("Email").fill("cleo@studio.test");
        await create.getByLabel("Password").fill("cleo-pass-1");
        await create.getByLabel("Role").selectOption("artist");
        await create.getByRole("button", { name: "Create", exact: true }).click();
        const cleo = page.locator('[data-user="cleo"]');
        await cleo.waitFor();
        assert.match(await cleo.textContent(), /cleo@studio\.testArtistActiveNever/);

        await cleo.getByRole("button", { name: "Deactivate" }).click();
        await page.getByRole("dialog", { name: "Deactivate User" }).getByRole("button", { name: "Deactivate" }).click();
        await page.waitForSelector('[data-user="cleo"] >> text=Inactive');
        await cleo.getByRole("button", { name: "Reactivate" }).click();
        // Exact: a plain text match would take "Inactive" for it.
        await cleo.getByText("Active", { exact: true }).waitFor();
        // A reactivation sends the flag alone: e-mail and role are kept.
        assert.match(await cleo.textContent(), /cleo@studio\.testArtistActive/);

        await page.locator('[data-entry="groups"]').click();
        await page.waitForSelector("text=No groups yet");
        await page.getByRole("button", { name: "Create Group" }).click();
        const dialog = page.getByRole("dialog", { name: "Create Group" });
        await dialog.getByLabel("Name").fill("Artists");
        await dialog.getByRole("button", { name: "Create", exact: true }).click();
        await page.waitForSelector("text=Artists - Members");
        const cleoId = (await core.answer("admin_list_users", { search: "cleo" }))[0].id;
        await page.getByLabel("User to add").selectOption(String(cleoId));
        await page.getByRole("button", { name: "Add", exact: true }).click();
        await page.waitForSelector('[data-member="cleo"]');
        await page.waitForSelector('[data-group="Artists"] >> text=1 members');
        assert.deepEqual(
          (
            await core.answer("admin_list_group_members", {
              groupId: (await core.answer("admin_list_groups", {}))[0].id,
            })
          ).map((m) => m.username),
          ["cleo"],
        );
        assert.deepEqual(t.errors, []);
      } finally {
        await t.context.close();
      }
    } finally {
      await core.stop();
      server.stop();
    }
  },
);
