// The administration pages against the real native core and the test
// server, signed in as a server administrator: the dashboard's update check
// with the published release out of reach, a repository created, deactivated
// and restored (with the panel's project picker following), and another
// user's lock, made with the command-line client, force-released.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launch, openPage, serve } from "./harness.mjs";
import { cliPath, realCoreSkip, startCore, startServer } from "./real_core.mjs";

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

// The command-line client as `user`, in its own configuration folder.
function cli(scratch, server, user, password) {
  const env = { ...process.env, XDG_CONFIG_HOME: join(scratch, `config-${user}`), QUARVANE_PASSWORD: password };
  const run = (args, cwd = scratch) =>
    execFileSync(cliPath, args, { cwd, env, encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });
  run(["trust", server.url, "--yes"]);
  run(["login", server.url, "-u", user]);
  return run;
}

test("dashboard, repositories and a forced lock release on the real core", { skip }, async () => {
  const scratch = mkdtempSync(join(tmpdir(), "quarvane-admin-"));
  const server = await startServer([
    "--user",
    "root:root-pass-1:admin",
    "--user",
    "bo:bo-pass-1:user",
    "--repo",
    "game",
  ]);
  const core = startCore();
  try {
    // bo holds a lock on a file of his.
    const bo = cli(scratch, server, "bo", "bo-pass-1");
    bo(["clone", "game", "bo-ws"]);
    writeFileSync(join(scratch, "bo-ws", "Hero.bin"), "hero");
    bo(["checkin", "-m", "hero", "--all"], join(scratch, "bo-ws"));
    bo(["checkout", "Hero.bin"], join(scratch, "bo-ws"));

    await core.answer("trust_server", { url: server.url, fingerprint: server.fingerprint });
    await core.answer("login", { serverUrl: server.url, username: "root", password: "root-pass-1" });
    const t = await openPage(browser, (cmd, args) => core.answer(cmd, args));
    try {
      const { page } = t;
      await page.goto(site.origin + "/");
      await page.getByRole("link", { name: "Admin" }).click();
      await page.getByText(/Couldn't reach the update manifest \(server is on v.+\)\./).waitFor();
      await page.getByRole("button", { name: "retry" }).waitFor();

      // The panel reads its list again after the page's: wait for the picker.
      const inPicker = (state) =>
        page.getByLabel("Selected project").locator("option", { hasText: "art" }).waitFor({ state });
      await page.locator('[data-entry="repositories"]').click();
      await page.getByText("Repositories (1 active)").waitFor();
      await page.getByRole("button", { name: "Create Repository" }).click();
      const create = page.getByRole("dialog", { name: "Create Repository" });
      await create.getByLabel("Name").fill("  art  ");
      await create.getByLabel("Description (optional)").fill("Concept art");
      await create.getByRole("button", { name: "Create", exact: true }).click();
      const art = page.locator('[data-repo="art"]');
      await art.getByText("Concept art").waitFor();
      await page.getByText("Repositories (2 active)").waitFor();
      await inPicker("attached");

      await art.getByRole("button", { name: "Delete" }).click();
      await page.getByRole("dialog", { name: "Delete Repository" }).getByRole("button", { name: "Delete" }).click();
      await art.getByText("Inactive").waitFor();
      await page.getByText("Repositories (1 active)").waitFor();
      await inPicker("detached");

      await art.getByRole("button", { name: "Restore" }).click();
      await art.getByText("Active", { exact: true }).waitFor();
      await page.getByText("Repositories (2 active)").waitFor();
      await inPicker("attached");
      assert.deepEqual(await page.getByLabel("Selected project").locator("option").allTextContents(), ["game", "art"]);

      await page.locator('[data-entry="locks"]').click();
      const lock = page.locator('[data-lock="Hero.bin"]');
      assert.match(await lock.textContent(), /Hero\.bingamebo/);
      await lock.getByRole("button", { name: "Force Release" }).click();
      await page.getByRole("dialog", { name: "Force Release Lock" }).getByRole("button", { name: "Release" }).click();
      await page.getByText("No active locks").waitFor();
      assert.deepEqual(await core.answer("admin_list_locks", {}), []);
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
