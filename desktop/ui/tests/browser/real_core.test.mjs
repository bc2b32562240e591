// The shell against the real native core and the test server.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { launch, openPage, serve } from "./harness.mjs";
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
