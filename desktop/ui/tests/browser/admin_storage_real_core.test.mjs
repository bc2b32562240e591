// The storage and webhooks pages against the real native core and the test
// server, signed in as a server administrator: a garbage collection
// previewed, then run after its question, over revisions aged by the
// server's clock; a webhook saved, its template text emptied, which the
// update leaves out, so the stored template is still shown after the page
// is loaded anew.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launch, openPage, serve } from "./harness.mjs";
import { cliPath, control, realCoreSkip, requestsOf, startCore, startServer } from "./real_core.mjs";

const skip = realCoreSkip({ cli: true });

let browser;
let site;
before(async () => {
  if (skip) return;
  site = await serve();
  browser = await launch();
});
after(async () => {
  await browser?.close();
  site?.server.close();
});

async function openEntry(page, entry) {
  await page.getByRole("link", { name: "Admin" }).click();
  await page.waitForSelector("text=Admin Panel");
  await page.locator(`[data-entry="${entry}"]`).click();
}

test("garbage collection previewed and run, an emptied webhook template left as stored", { skip }, async () => {
  const scratch = mkdtempSync(join(tmpdir(), "quarvane-storage-"));
  const server = await startServer(["--user", "root:root-pass-1:admin", "--repo", "game"]);
  const core = startCore();
  try {
    // Six revisions of one file by the command line, then 91 days pass.
    const env = { ...process.env, XDG_CONFIG_HOME: join(scratch, "config"), QUARVANE_PASSWORD: "root-pass-1" };
    const cli = (args, cwd = scratch) =>
      execFileSync(cliPath, args, { cwd, env, encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });
    cli(["trust", server.url, "--yes"]);
    cli(["login", server.url, "-u", "root"]);
    cli(["clone", "game", "ws"]);
    const ws = join(scratch, "ws");
    writeFileSync(join(ws, "Notes.txt"), "v1\n");
    cli(["checkin", "-m", "v1", "--all"], ws);
    for (let i = 2; i <= 6; i++) {
      cli(["checkout", "Notes.txt"], ws);
      writeFileSync(join(ws, "Notes.txt"), `v${i}\n`);
      cli(["checkin", "-m", `v${i}`, "--all"], ws);
    }
    await control(server, "/__test/clock", { advance_seconds: 91 * 86400 });

    await core.answer("trust_server", { url: server.url, fingerprint: server.fingerprint });
    await core.answer("login", { serverUrl: server.url, username: "root", password: "root-pass-1" });
    const t = await openPage(browser, (cmd, args) => core.answer(cmd, args));
    try {
      const { page } = t;
      await page.goto(site.origin + "/");
      await openEntry(page, "files");
      await page.getByRole("button", { name: "Storage" }).click();
      await page.waitForSelector("text=Total Size");
      await page.getByLabel("Min revisions to keep").fill("2");
      await page.getByRole("button", { name: "Preview" }).click();
      await page.waitForSelector(
        "text=Preview: 4 revisions would be deleted across 1 files, 0 phantom file entries would be removed",
      );
      await page.getByRole("button", { name: "Run GC" }).click();
      const question = page.getByRole("dialog", { name: "Run Garbage Collection" });
      assert.match(await question.textContent(), /90 days.*at least 2 revisions/);
      await question.getByRole("button", { name: "Run GC" }).click();
      await page.waitForSelector("text=/^GC complete: 4 revisions deleted/");
      const runs = (await requestsOf(server)).filter((r) => r.method === "POST" && /\/gc$/.test(r.path));
      assert.deepEqual(
        runs.map((r) => JSON.parse(r.body)),
        [{ retention_days: 90, min_revisions_to_keep: 2 }],
      );

      await page.locator('[data-entry="webhooks"]').click();
      await page.waitForSelector("text=No webhooks configured");
      await page.getByRole("button", { name: "Add Webhook" }).click();
      const create = page.getByRole("dialog", { name: "Create Webhook" });
      await create.getByLabel("Name").fill("Builds");
      await create.getByLabel("URL").fill("https://127.0.0.1:1/hooks/build?token=s3cret");
      await create.getByLabel("Type").selectOption("custom");
      await create.getByLabel("Custom Template (JSON)").fill('{"text": "{{username}}"}');
      await create.getByRole("button", { name: "Create Webhook" }).click();
      const card = page.locator('[data-webhook="Builds"]');
      await card.waitFor();
      assert.equal(await card.getByTestId("webhook-url").textContent(), "https://127.0.0.1:1/…");

      await card.getByRole("button", { name: "Edit" }).click();
      const edit = page.getByRole("dialog", { name: "Edit Webhook" });
      assert.match(await edit.getByLabel("Custom Template (JSON)").inputValue(), /\{\{username\}\}/);
      await edit.getByLabel("Custom Template (JSON)").fill("");
      await edit.getByRole("button", { name: "Save Changes" }).click();
      await edit.waitFor({ state: "detached" });
      const [repo] = await core.answer("admin_list_repositories", {});
      const [stored] = await core.answer("admin_list_webhooks", { repoId: repo.id });
      assert.deepEqual(stored.template, { text: "{{username}}" });
      const updates = (await requestsOf(server)).filter((r) => r.method === "PUT" && /\/webhooks\/\d+$/.test(r.path));
      assert.equal(updates.length, 1);
      assert.equal("template" in JSON.parse(updates[0].body), false);

      await page.reload();
      await openEntry(page, "webhooks");
      await card.getByRole("button", { name: "Edit" }).click();
      assert.match(await edit.getByLabel("Custom Template (JSON)").inputValue(), /\{\{username\}\}/);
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
