// The rules and webhooks pages in the built page under the content policy,
// against the recording fake: an import that stops at the rule the server
// refuses, the export's file, and webhook cards that keep their secrets.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { launch, reject, serve, withPage } from "./harness.mjs";
import { fakeNative, user } from "./fake_native.mjs";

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

const rule = (rule_key, extra = {}) => ({
  id: rule_key.length,
  repository_id: 5,
  rule_key,
  enabled: true,
  severity: "warning",
  config: null,
  description: `${rule_key} rule`,
  created_at: "",
  updated_at: "",
  ...extra,
});
const secret = "https://discord.com/api/webhooks/77/t0ken-s3cret";

test("an import stops at the failing rule and reloads; export and webhook cards", async () => {
  const rules = [rule("max_file_size"), rule("naming_convention"), rule("no_binaries")];
  const overrides = {
    get_current_user: user("project_admin"),
    admin_list_repositories: [{ id: 5, name: "Game", description: null, storage_path: "", is_active: true }],
    admin_get_lead_dashboard: {
      member_count: 1,
      wip_count: 0,
      commits_this_week: 0,
      active_users: 0,
      active_locks: 0,
      per_user: [],
    },
    admin_list_rules: () => rules,
    admin_update_rule: (args) => {
      if (args.ruleKey === "naming_convention") throw reject({ code: "SERVER_ERROR", error: "Server error: busy" });
      return rule(args.ruleKey, { enabled: args.enabled, severity: args.severity, config: args.config });
    },
    admin_list_webhooks: [
      {
        id: 7,
        repository_id: 5,
        name: "Builds",
        url: secret,
        webhook_type: "custom",
        events: ["checkin"],
        enabled: true,
        headers: { "X-Token": "h3ader" },
        template: null,
        created_by: 1,
        created_at: "",
        updated_at: "",
      },
    ],
  };
  await withPage(browser, site, fakeNative(overrides), "/", async ({ page, calls, consoleLines }) => {
    await page.getByRole("link", { name: "Admin" }).click();
    await page.locator('[data-entry="rules"]').click();
    await page.waitForSelector('[data-rule="no_binaries"]');

    const file = {
      rules: {
        max_file_size: { enabled: false },
        naming_convention: { severity: "error" },
        no_binaries: { severity: "info" },
      },
    };
    await page
      .getByLabel("Rules file")
      .setInputFiles({ name: "rules.json", mimeType: "application/json", buffer: Buffer.from(JSON.stringify(file)) });
    await page.waitForSelector('[role="alert"] >> text=Server error: busy');
    const sent = calls.filter((c) => c.cmd === "admin_update_rule").map((c) => [c.args.ruleKey, c.args.severity]);
    assert.deepEqual(sent, [
      ["max_file_size", "warning"],
      ["naming_convention", "error"],
    ]);
    // The list was read again after the failure, so the page shows what now stands.
    assert.equal(calls.filter((c) => c.cmd === "admin_list_rules").length, 2);

    const [download] = await Promise.all([
      page.waitForEvent("download"),
      page.getByRole("button", { name: "Export" }).click(),
    ]);
    assert.equal(download.suggestedFilename(), "rules.json");
    const exported = JSON.parse(await readFile(await download.path(), "utf8"));
    assert.deepEqual(Object.keys(exported.rules), ["max_file_size", "naming_convention", "no_binaries"]);
    assert.deepEqual(exported.rules.max_file_size, { enabled: true, severity: "warning", config: null });

    await page.locator('[data-entry="webhooks"]').click();
    const card = page.locator('[data-webhook="Builds"]');
    await card.waitFor();
    assert.equal(await card.getByTestId("webhook-url").textContent(), "https://discord.com/…");
    assert.doesNotMatch(await card.textContent(), /t0ken|h3ader/);
    await card.getByRole("button", { name: "Edit" }).click();
    const dialog = page.getByRole("dialog", { name: "Edit Webhook" });
    assert.match(await dialog.getByLabel("Custom Headers (JSON)").inputValue(), /h3ader/);
    assert.equal(consoleLines.filter((l) => /t0ken|h3ader/.test(l)).length, 0, "no secret reaches the console");
  });
});
