// The shell against the real native core and the test server.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { openPage, reject } from "./harness.mjs";
import { fakeNative } from "./fake_native.mjs";
import { file, held, workspace, workspaceAnswers } from "./fake_workspace.mjs";
import {
  control,
  headlessPath,
  realCoreSkip,
  requestsOf,
  sharedBrowser,
  startCore,
  startServer,
  tokenUser,
} from "./real_core.mjs";
import { checkEverySize } from "./contrast_checks.mjs";

const skip = realCoreSkip();

const shared = sharedBrowser(skip);

async function signIn(page, port, username, password, host = "127.0.0.1") {
  await page.waitForSelector("text=Welcome to Quarvane");
  await page.fill('input[name="host"]', host);
  await page.fill('input[name="port"]', String(port));
  await page.fill('input[name="username"]', username);
  await page.fill('input[name="password"]', password);
  await page.getByRole("button", { name: "Sign in", exact: true }).click();
}

// Accepts the first-connection question (either variant).
async function trustFirstConnection(page, server) {
  await page.waitForSelector('[role="dialog"] >> text=Verify server identity');
  assert.equal(await page.getByTestId("new-fingerprint").textContent(), server.fingerprint);
  await page.getByRole("button", { name: "Trust this server" }).click();
}

const signedIn = (page) => page.waitForSelector('nav[aria-label="Main"]');

// The switcher's row of `user`, and whether it is the active one.
const accountRow = (page, user) => page.locator(`[data-account$="|${user}"]`);
const activeRow = (page, user) => page.waitForSelector(`[data-account$="|${user}"][aria-current="true"]`);

// A page joined to whichever core runs now (the program may restart), with
// the core and the servers stopped at the end.
async function withCore(servers, body) {
  const run = { core: startCore() };
  const t = await openPage(shared.browser, (cmd, args) => run.core.answer(cmd, args));
  try {
    await t.page.goto(shared.site.origin + "/");
    await body(t, run);
    assert.deepEqual(t.errors, []);
  } finally {
    await t.context.close();
    await run.core.stop();
    for (const s of servers) s.stop();
  }
}

test(
  "sign-in through the trust dialog, settings read back from config.toml, a rotated certificate re-pinned",
  { skip },
  async () => {
    const server = await startServer(["--user", "ada:secret-pass:user"]);
    let core = startCore();
    // The page talks to whichever core runs now: the program may restart.
    const t = await openPage(shared.browser, (cmd, args) => core.answer(cmd, args));
    try {
      await t.page.goto(shared.site.origin + "/");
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

test("a temporary password is replaced, then the new one signs in", { skip }, async () => {
  const server = await startServer([]);
  await control(server, "/__test/users", { username: "cy", password: "temporary", must_change_password: true });
  await withCore([server], async ({ page, names: namesOf }) => {
    await signIn(page, server.port, "cy", "temporary");
    await trustFirstConnection(page, server);
    await page.waitForSelector("text=Set a new password");
    assert.match(await page.locator("main").textContent(), /Your account cy is using a temporary password/);

    // Too short: the screen says so in its own words, not in the browser's
    // bubble (a field the screen does not take over is one the browser
    // reports), and nothing is sent.
    await page.evaluate(() => {
      window.__bubbles = [];
      document.addEventListener(
        "invalid",
        (e) => setTimeout(() => e.defaultPrevented || window.__bubbles.push(e.target.name)),
        true,
      );
    });
    await page.fill('input[name="current"]', "temporary");
    await page.fill('input[name="new"]', "seven-7");
    await page.fill('input[name="confirm"]', "seven-7");
    await page.getByRole("button", { name: "Update password" }).click();
    await page.evaluate(() => new Promise((done) => setTimeout(done)));
    assert.deepEqual(await page.evaluate(() => window.__bubbles), []);
    await page.waitForSelector('[role="alert"] >> text=New password must be at least 8 characters.');
    await checkEverySize(page, "the new password screen with its error");

    await page.fill('input[name="current"]', "temporary");
    await page.fill('input[name="new"]', "lasting-pass");
    await page.fill('input[name="confirm"]', "lasting-pass");
    await page.getByRole("button", { name: "Update password" }).click();
    await page.waitForSelector('[role="status"] >> text=Password updated. Please sign in with your new password.');
    await checkEverySize(page, "the sign-in screen with its notice");

    // The old password no longer signs in; the new one does, with nothing
    // left to change. (The pin stays: no second question.)
    // A refused password is said as such: no session had expired.
    await signIn(page, server.port, "cy", "temporary");
    await page.waitForSelector('[role="alert"] >> text=Authentication failed: Invalid username or password');
    assert.equal(namesOf().filter((n) => n === "refresh_token").length, 0);
    await signIn(page, server.port, "cy", "lasting-pass");
    await signedIn(page);
    assert.equal(await page.locator("text=Set a new password").count(), 0);
    const changes = (await requestsOf(server)).filter((r) => r.path === "/api/auth/change-password");
    assert.deepEqual(
      changes.map((r) => [r.status, JSON.parse(r.body)]),
      [[200, { username: "cy", current_password: "temporary", new_password: "lasting-pass" }]],
    );
  });
});

test("an expired session whose renewal fails goes back to sign-in with the notice", { skip }, async () => {
  const server = await startServer([]);
  await control(server, "/__test/users", { username: "cy", password: "temporary", must_change_password: true });
  await withCore([server], async ({ page, names: namesOf }) => {
    await signIn(page, server.port, "cy", "temporary");
    await trustFirstConnection(page, server);
    await page.waitForSelector("text=Set a new password");
    // Two days on, the server no longer takes the session's token.
    await control(server, "/__test/clock", { advance_seconds: 2 * 86400 });
    await page.fill('input[name="current"]', "temporary");
    await page.fill('input[name="new"]', "lasting-pass");
    await page.fill('input[name="confirm"]', "lasting-pass");
    await page.getByRole("button", { name: "Update password" }).click();
    await page.waitForSelector('[role="status"] >> text=Your session has expired. Please sign in again.');
    assert.equal(await page.locator("text=Welcome to Quarvane").count(), 1);

    const names = namesOf();
    assert.deepEqual(names.slice(names.indexOf("change_password"), names.indexOf("change_password") + 4), [
      "change_password",
      "refresh_token",
      "logout",
      "check_auth",
    ]);
    const sent = (await requestsOf(server)).filter((r) => r.path.startsWith("/api/auth/"));
    assert.deepEqual(
      sent.map((r) => [r.path, r.status]),
      [
        ["/api/auth/login", 200],
        ["/api/auth/change-password", 401],
        ["/api/auth/refresh", 401],
      ],
    );
  });
});

test("two accounts on two servers, switched, restored, each token only to its own server", { skip }, async () => {
  const first = await startServer(["--user", "ada:secret-pass:user"]);
  const second = await startServer(["--user", "bo:other-pass:admin"], "127.0.0.2");
  await withCore([first, second], async ({ page }, run) => {
    await signIn(page, first.port, "ada", "secret-pass");
    await trustFirstConnection(page, first);
    await signedIn(page);

    // A second account through the switcher: its own trust question, then
    // the page starts again with it active.
    await page.getByRole("button", { name: "Add account" }).click();
    const dialog = page.locator('form[role="dialog"]');
    await dialog.locator('input[name="host"]').fill("127.0.0.2");
    await dialog.locator('input[name="port"]').fill(String(second.port));
    await dialog.locator('input[name="username"]').fill("bo");
    await dialog.locator('input[name="password"]').fill("other-pass");
    await dialog.getByRole("button", { name: "Sign in", exact: true }).click();
    await trustFirstConnection(page, second);
    await activeRow(page, "bo");
    assert.deepEqual(await page.locator('nav[aria-label="Main"] a').allTextContents(), [
      "Workspace",
      "Production",
      "Admin",
      "Games",
      "Settings",
    ]);

    // Back to the first account: the page reloads with its role.
    await accountRow(page, "ada").click();
    await activeRow(page, "ada");
    assert.equal(await page.locator('nav[aria-label="Main"] >> text=Admin').count(), 0);

    // The program starts again: both stored sessions are checked, each with
    // its own server, and the switch still works.
    await run.core.stop({ keep: true });
    run.core = startCore(run.core.configDir);
    await page.reload();
    await signedIn(page);
    await activeRow(page, "ada");
    assert.equal(await accountRow(page, "bo").getAttribute("title"), `bo @ 127.0.0.2:${second.port}`);
    await accountRow(page, "bo").click();
    await activeRow(page, "bo");

    for (const [server, user] of [
      [first, "ada"],
      [second, "bo"],
    ]) {
      const bearers = (await requestsOf(server)).filter((r) => r.headers.authorization);
      assert.ok(bearers.length > 0, `${user}'s server saw the stored session checked`);
      assert.deepEqual([...new Set(bearers.map((r) => tokenUser(r.headers.authorization)))], [user]);
    }
  });
});

// The workspace screen on the real core's session and upload cancel; the
// fake beside it holds the workspace, so an upload can be kept in flight
// until the cancel arrives (workspace_real_core runs the whole screen on
// the core).
test("workspace screen: the core's user and its upload cancel, the fake's workspace", { skip }, async () => {
  const server = await startServer(["--user", "ada:secret-pass:user"]);
  const core = startCore();
  const registered = new Set(
    execFileSync(headlessPath, ["--list-commands"], { encoding: "utf8" }).split("\n").filter(Boolean),
  );
  // The fake stands in for the workspace, its listing and its held check-in;
  // the session, the user and the upload cancel stay the core's.
  const fakeWorkspaceCommands = new Set([
    "restore_open_tabs",
    "get_open_tabs",
    "switch_repository",
    "open_repository",
    "close_repository",
    "list_repositories",
    "start_watching",
    "list_files",
    "list_local_files",
    "get_locks",
    "check_pending_sync",
    "get_dismissed_paths",
    "checkin_files",
    "get_changelists",
  ]);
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
    if (!withWorkspace || !fakeWorkspaceCommands.has(cmd)) return core.answer(cmd, args);
    return fake(cmd, args, page);
  };
  const t = await openPage(shared.browser, answer);
  try {
    await t.page.goto(shared.site.origin + "/");
    await signIn(t.page, server.port, "ada", "secret-pass");
    await t.page.getByRole("button", { name: "Trust this server" }).click();
    // The core has no workspace open yet: no tabs, the empty state.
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
