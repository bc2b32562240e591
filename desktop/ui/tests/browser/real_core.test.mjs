// The shell against the real native core and the test server.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { launch, openPage, reject, serve } from "./harness.mjs";
import { fakeNative } from "./fake_native.mjs";
import { file, held, workspace, workspaceAnswers } from "./fake_workspace.mjs";
import { control, headlessPath, serverPath, startCore, startServer } from "./real_core.mjs";

const skip = !headlessPath || !serverPath ? "the native core and test server are not built" : false;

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

async function signIn(page, port, username, password) {
  await page.waitForSelector("text=Welcome to Quarvane");
  await page.fill('input[name="host"]', "127.0.0.1");
  await page.fill('input[name="port"]', String(port));
  await page.fill('input[name="username"]', username);
  await page.fill('input[name="password"]', password);
  await page.getByRole("button", { name: "Sign in", exact: true }).click();
}

test(
  "sign-in through the trust dialog, settings read back from config.toml, a rotated certificate re-pinned",
  { skip },
  async () => {
    const server = await startServer(["--user", "ada:secret-pass:user"]);
    let core = startCore();
    // The page talks to whichever core runs now: the program may restart.
    const t = await openPage(browser, (cmd, args) => core.answer(cmd, args));
    try {
      await t.page.goto(site.origin + "/");
      await signIn(t.page, server.port, "ada", "secret-pass");
      await t.page.waitForSelector('[role="dialog"] >> text=Verify server identity');
      assert.equal(await t.page.getByTestId("new-fingerprint").textContent(), server.fingerprint);
      await t.page.getByRole("button", { name: "Trust this server" }).click();
      await t.page.waitForSelector('nav[aria-label="Main"]');
      assert.equal(await t.page.evaluate(() => location.pathname), "/workspace");

      await t.page.getByRole("link", { name: "Settings" }).click();
      await t.page.waitForSelector("text=Connection");
      await t.page.fill('input[name="default_username"]', "ada.lovelace");
      await t.page.fill('input[name="parallel_uploads"]', "12");
      await t.page.getByRole("button", { name: "Save" }).click();
      await t.page.waitForSelector("text=Settings saved successfully");
      const toml = readFileSync(join(core.configDir, "config.toml"), "utf8");
      assert.match(toml, /ada\.lovelace/);
      assert.match(toml, /12/);

      // The server is reinstalled; the program starts again (a connection
      // kept alive from before would still be the old, verified one).
      await t.page.getByRole("button", { name: "Logout" }).click();
      await t.page.waitForSelector("text=Welcome to Quarvane");
      const rotated = await control(server, "/__test/certificate", { reported_fingerprint: "actual" });
      assert.notEqual(rotated.fingerprint, server.fingerprint);
      await core.stop({ keep: true });
      core = startCore(core.configDir);
      await t.page.reload();
      await signIn(t.page, server.port, "ada", "secret-pass");
      await t.page.waitForSelector('[role="dialog"] >> text=Server identity changed');
      assert.equal(await t.page.getByTestId("previous-fingerprint").textContent(), server.fingerprint);
      assert.equal(await t.page.getByTestId("new-fingerprint").textContent(), rotated.fingerprint);
      await t.page.getByRole("button", { name: "Trust new fingerprint" }).click();
      await t.page.waitForSelector('nav[aria-label="Main"]');

      assert.deepEqual(t.errors, []);
    } finally {
      await t.context.close();
      await core.stop();
      server.stop();
    }
  },
);

// The workspace screen on the real core: its session and transfer commands
// are native; the workspace commands the core does not register yet are
// answered by the fake beside it.
test("workspace screen: the core's user and its upload cancel, the fake's workspace", { skip }, async () => {
  const server = await startServer(["--user", "ada:secret-pass:user"]);
  const core = startCore();
  const registered = new Set(
    execFileSync(headlessPath, ["--list-commands"], { encoding: "utf8" }).split("\n").filter(Boolean),
  );
  let upload = null;
  let withWorkspace = false;
  const fake = fakeNative(
    workspaceAnswers({
      tabs: [workspace("a")],
      active: "a",
      files: { a: [file("Content/Hero.uasset", { is_locked: true, status: "locked" })] },
      checkin_files: async () => {
        upload = held();
        await upload.promise;
        throw reject({ code: "CANCELLED", error: "Operation cancelled: Upload cancelled" });
      },
    }),
  );
  const answer = (cmd, args, page) => {
    if (registered.has(cmd) || !withWorkspace) return core.answer(cmd, args);
    return fake(cmd, args, page);
  };
  const t = await openPage(browser, answer);
  try {
    await t.page.goto(site.origin + "/");
    await signIn(t.page, server.port, "ada", "secret-pass");
    await t.page.getByRole("button", { name: "Trust this server" }).click();
    // The core registers no workspace commands yet: no tabs, the empty state.
    await t.page.waitForSelector("text=No repository selected");

    withWorkspace = true;
    await t.page.reload();
    const row = t.page.locator('[role="row"][data-path="Content/Hero.uasset"]');
    await t.page.locator('[role="row"][data-folder="Content"]').getByTitle("Expand").click();
    assert.equal(await row.locator(":scope > div").nth(3).textContent(), "ada", "the core's user holds the lock");
    await row.click();
    await t.page.getByTestId("selection-bar").getByRole("button", { name: "Checkin" }).click();
    await t.page.getByPlaceholder("Enter commit message...").fill("Hero");
    await t.page.getByRole("dialog", { name: "Checkin Files" }).getByRole("button", { name: "Checkin" }).click();
    await t.nextCall("checkin_files", { past: true });
    const cancelled = t.nextCall("cancel_upload");
    await t.page.getByRole("button", { name: "Cancel", exact: true }).click();
    await cancelled;
    upload.release();
    await t.page.getByTestId("checkin-result").getByText("Upload cancelled by user.").waitFor();
    assert.equal(await t.page.getByRole("dialog").count(), 0);
    assert.ok(registered.has("cancel_upload") && registered.has("get_current_user"));
    assert.deepEqual(t.errors, []);
  } finally {
    await t.context.close();
    await core.stop();
    server.stop();
  }
});
