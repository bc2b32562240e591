// The sidebar's account switcher and update banner, the theme and the
// settings screen, against the recording fake of the native core.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { launch, reject, serve, withPage as sharedWithPage } from "./harness.mjs";
import { fakeNative, settings, user } from "./fake_native.mjs";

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

const withPage = (overrides, path, body, setup) =>
  sharedWithPage(browser, site, fakeNative(overrides), path, body, setup);

const account = (name, extra = {}) => ({
  key: `https://vcs.local:8443|${name}`,
  server_url: "https://vcs.local:8443",
  username: name,
  display_name: "",
  signed_in: true,
  active: false,
  open_tabs: 0,
  ...extra,
});
const row = (page, name) => page.locator(`[data-account="https://vcs.local:8443|${name}"]`);
const loads = (names) => names().filter((n) => n === "get_settings").length;

describe("account switcher", () => {
  test("rows: names, tab counts, tooltips and the active account", async () => {
    const accounts = [
      account("ada", { active: true, open_tabs: 1, display_name: "Ada L." }),
      account("bob", { open_tabs: 3 }),
      account("cy", { signed_in: false }),
    ];
    await withPage({ list_accounts: accounts }, "/", async ({ page }) => {
      await row(page, "cy").waitFor();
      const labels = await page.locator("[data-account] span.block.truncate:first-child").allTextContents();
      assert.deepEqual(labels, ["Ada L. 1 tab", "bob 3 tabs", "cy"]);
      assert.equal(await row(page, "cy").getAttribute("title"), "cy @ vcs.local:8443 (signed out)");
      assert.equal(await row(page, "bob").getAttribute("title"), "bob @ vcs.local:8443");
      assert.equal(await row(page, "ada").getAttribute("aria-current"), "true");
    });
  });

  test("clicks: the active row, a signed-out row, a switch and a switch that needs a password", async () => {
    const reauth = {
      code: "ACCOUNT_REAUTH_REQUIRED",
      error: "x",
      server_url: "https://vcs.local:8443",
      username: "bob",
    };
    let refuse = false;
    const answers = {
      list_accounts: [account("ada", { active: true }), account("bob"), account("cy", { signed_in: false })],
      activate_account: () => {
        if (refuse) throw reject(reauth);
        return null;
      },
    };
    // The workspace screen behind the sidebar makes its own start-up calls.
    const screenStart = new Set(["get_current_user", "get_open_tabs", "plugin:event|listen"]);
    await withPage(answers, "/", async ({ page, names }) => {
      await row(page, "cy").waitFor();
      const before = names().length;
      await row(page, "ada").click();
      await row(page, "cy").click();
      await page.waitForSelector('[role="dialog"] >> text=Add account');
      assert.equal(await page.inputValue('[role="dialog"] input[name="host"]'), "vcs.local");
      assert.equal(await page.inputValue('[role="dialog"] input[name="username"]'), "cy");
      assert.deepEqual(
        names()
          .slice(before)
          .filter((n) => !screenStart.has(n)),
        [],
        "no command before Sign in",
      );
      await page.getByRole("button", { name: "Cancel" }).click();

      const n = loads(names);
      const reloaded = page.waitForEvent("load");
      await row(page, "bob").click();
      await reloaded;
      await row(page, "bob").waitFor();
      assert.ok(loads(names) > n);

      refuse = true;
      await row(page, "bob").click();
      await page.waitForSelector('[role="dialog"] >> text=Add account');
      assert.equal(await page.inputValue('[role="dialog"] input[name="username"]'), "bob");
    });
  });

  test("signing out the last account, one of two, and forgetting", async () => {
    for (const other of [false, true]) {
      let authed = true;
      const answers = {
        check_auth: () => authed,
        list_accounts: [account("ada", { active: true }), account("cy", { signed_in: false })],
        sign_out_account: () => ((authed = other), null),
        forget_account: null,
      };
      await withPage(answers, "/", async ({ page, calls, names, nextCall }) => {
        await row(page, "cy").waitFor();
        await row(page, "cy").hover();
        const reread = nextCall("list_accounts");
        await page.getByRole("button", { name: "Forget this account" }).click();
        await reread;
        const n = loads(names);
        const reloaded = other ? page.waitForEvent("load") : null;
        await row(page, "ada").hover();
        await page.getByRole("button", { name: "Sign out this account" }).click();
        if (other) {
          await reloaded;
          await row(page, "ada").waitFor();
          assert.ok(loads(names) > n);
        } else {
          await page.waitForSelector("text=Welcome to Quarvane");
        }
        const keyed = calls.filter((c) => c.cmd.endsWith("_account")).map((c) => [c.cmd, c.args.key]);
        assert.deepEqual(keyed.slice(0, 2), [
          ["forget_account", "https://vcs.local:8443|cy"],
          ["sign_out_account", "https://vcs.local:8443|ada"],
        ]);
      });
    }
  });

  test("Add account signs in through the switcher's trust question, then reloads", async () => {
    let trusted = false;
    const handshake = "aa:".repeat(31) + "aa";
    const answers = {
      list_accounts: [account("ada", { active: true })],
      login: () => {
        if (trusted) return user();
        throw reject("Network error: quarvane-pinning: NO_PIN host=10.0.0.9:9443");
      },
      fetch_server_fingerprint: () => ({
        host: "10.0.0.9:9443",
        fingerprint_from_handshake: handshake,
        server_version: "2.4.0",
        server_tls_mode: "self_signed",
        server_reported_fingerprint: "",
      }),
      trust_server: () => ((trusted = true), null),
    };
    await withPage(answers, "/", async ({ page, calls, names }) => {
      await row(page, "ada").waitFor();
      await page.getByRole("button", { name: "Add account" }).click();
      assert.equal(await page.inputValue('[role="dialog"] input[name="port"]'), "8443");
      await page.fill('[role="dialog"] input[name="host"]', "10.0.0.9:9443");
      await page.fill('[role="dialog"] input[name="username"]', "eve");
      await page.fill('[role="dialog"] input[name="password"]', "pw");
      await page.locator('[role="dialog"]').getByRole("button", { name: "Sign in" }).click();
      await page.waitForSelector(
        "text=First connection to 10.0.0.9:9443. Compare the fingerprint below with the value your admin gave you.",
      );
      const n = loads(names);
      const reloaded = page.waitForEvent("load");
      await page.getByRole("button", { name: "Trust this server" }).click();
      await reloaded;
      await row(page, "ada").waitFor();
      assert.ok(loads(names) > n);
      const url = "https://10.0.0.9:9443";
      const road = calls.filter((c) => ["login", "trust_server", "restore_open_tabs"].includes(c.cmd));
      // After the frame's own restore at start; before the one after the reload.
      assert.deepEqual(road.slice(1, 5), [
        { cmd: "login", args: { serverUrl: url, username: "eve", password: "pw" } },
        { cmd: "trust_server", args: { url, fingerprint: handshake } },
        { cmd: "login", args: { serverUrl: url, username: "eve", password: "pw" } },
        { cmd: "restore_open_tabs", args: {} },
      ]);
    });
  });
});

const sixHours = 6 * 60 * 60 * 1000;
const offer = (version) => ({ rid: 7, currentVersion: "1.6.86", version, date: null, body: null, rawJson: {} });

describe("update banner", () => {
  test("checks at once and every 6 hours; a dismissed notice shows again", async () => {
    const answers = ["plugin:updater|check"];
    const results = [offer("1.7.0"), offer("1.7.1"), null];
    let n = 0;
    const fake = { "plugin:updater|check": () => results[Math.min(n++, results.length - 1)] };
    await withPage(
      fake,
      "/",
      async ({ page, calls, nextCall, consoleLines }) => {
        await page.waitForSelector("text=v1.7.0 available");
        assert.deepEqual(calls.find((c) => c.cmd === answers[0]).args, { timeout: 30000 });
        await page.getByRole("button", { name: "Dismiss" }).click();
        await page.waitForSelector("text=v1.6.86");
        const second = nextCall("plugin:updater|check");
        await page.clock.runFor(sixHours);
        await second;
        await page.waitForSelector("text=v1.7.1 available");
        // A check that finds nothing keeps the offer.
        const none = page.waitForEvent("console", { predicate: (m) => m.text() === "[Updater] No update available" });
        await page.clock.runFor(sixHours);
        await none;
        assert.equal(await page.locator("text=v1.7.1 available").count(), 1);
        assert.ok(consoleLines.includes("[Updater] Checking for updates..."));
        assert.ok(consoleLines.some((l) => l.startsWith("[Updater] Update available: 1.7.0")));
        assert.ok(consoleLines.includes("[Updater] No update available"));
      },
      ({ page }) => page.clock.install(),
    );
  });

  test("a failed check offers Retry; an install shows its progress, never past 100 %, then restarts", async () => {
    let fail = true;
    let finishInstall;
    const fake = {
      "plugin:updater|check": () => {
        if (fail) throw reject("error sending request");
        return offer("1.7.0");
      },
      "plugin:updater|download_and_install": (args) =>
        new Promise((resolve) => (finishInstall = () => resolve({ channel: args.onEvent }))),
      "plugin:process|restart": null,
    };
    await withPage(fake, "/", async ({ page, push, nextCall, consoleLines }) => {
      await page.waitForSelector("text=Update check failed: error sending request");
      assert.ok(consoleLines.some((l) => l.startsWith("[Updater] Check failed: error sending request")));
      fail = false;
      await page.getByRole("button", { name: "Retry" }).click();
      const started = nextCall("plugin:updater|download_and_install");
      await page.getByRole("button", { name: "Update & Restart" }).click();
      const { args } = await started;
      assert.equal(args.rid, 7);
      assert.match(args.onEvent, /^__CHANNEL__:\d+$/);
      await page.waitForSelector("text=Starting...");
      await push(args.onEvent, { event: "Started", data: { contentLength: 1000 } });
      await push(args.onEvent, { event: "Progress", data: { chunkLength: 250 } });
      await page.waitForSelector("text=25%");
      await push(args.onEvent, { event: "Progress", data: { chunkLength: 1250 } });
      await page.waitForSelector("text=100%");
      const restart = nextCall("plugin:process|restart");
      finishInstall();
      await restart;
    });
  });
});

describe("theme", () => {
  test("the system theme is followed while the setting says so", async () => {
    await withPage(
      { get_settings: () => settings({ theme: "system" }) },
      "/",
      async ({ page }) => {
        const dark = () => page.evaluate(() => document.documentElement.classList.contains("dark"));
        await page.waitForFunction(() => !document.documentElement.classList.contains("dark"));
        await page.emulateMedia({ colorScheme: "dark" });
        await page.waitForFunction(() => document.documentElement.classList.contains("dark"));
        await page.emulateMedia({ colorScheme: "light" });
        await page.waitForFunction(() => !document.documentElement.classList.contains("dark"));
        assert.equal(await dark(), false);
      },
      ({ page }) => page.emulateMedia({ colorScheme: "light" }),
    );
  });
});

describe("settings", () => {
  test("fields follow their rules and Save sends the whole record", async () => {
    const stored = settings({ default_server_url: "https://vcs.local:9000", default_username: "ada" });
    const fake = {
      get_settings: () => stored,
      save_settings: null,
      "plugin:dialog|open": "/srv/projects",
    };
    await withPage(fake, "/", async ({ page, nextCall, calls }) => {
      await page.getByRole("link", { name: "Settings" }).click();
      await page.waitForSelector("text=Connection");
      assert.equal(await page.inputValue('input[name="host"]'), "vcs.local");
      await page.fill('input[name="port"]', "7443");
      await page.fill('input[name="auto_sync_interval"]', "-60");
      await page.fill('input[name="parallel_uploads"]', "100");
      await page.getByRole("button", { name: "Select Default Repository Folder" }).click();
      await page.waitForFunction(
        () => document.querySelector('input[name="default_repos_path"]').value === "/srv/projects",
      );
      await page.selectOption('select[name="theme"]', "light");
      assert.equal(await page.evaluate(() => document.documentElement.classList.contains("dark")), false);
      const saved = nextCall("save_settings");
      await page.getByRole("button", { name: "Save" }).click();
      assert.deepEqual((await saved).args, {
        settings: {
          ...stored,
          default_server_url: "https://vcs.local:7443",
          auto_sync_interval: 0,
          parallel_uploads: 32,
          default_repos_path: "/srv/projects",
          theme: "light",
        },
      });
      await page.waitForSelector("text=Settings saved successfully");
      assert.deepEqual(calls.find((c) => c.cmd === "plugin:dialog|open").args, {
        options: { directory: true, multiple: false, title: "Select Default Repository Folder" },
      });
      // Clearing the host empties the address; a port then typed keeps it empty.
      await page.fill('input[name="host"]', "");
      await page.fill('input[name="port"]', "9000");
      assert.equal(await page.inputValue('input[name="port"]'), "8443");
    });
  });

  test("a default server address naming a user is not saved", async () => {
    const fake = { get_settings: settings({ default_server_url: "https://vcs.local:9000" }), save_settings: null };
    await withPage(fake, "/", async ({ page, names }) => {
      await page.getByRole("link", { name: "Settings" }).click();
      await page.waitForSelector("text=Connection");
      await page.fill('input[name="host"]', "evil.com@127.0.0.1");
      await page.getByRole("button", { name: "Save" }).click();
      // The save's answer, whichever it is.
      const said = page.getByText(/^Settings saved successfully$|^A server address cannot contain "@"/);
      await said.waitFor();
      assert.match(await said.textContent(), /^A server address cannot contain "@"/);
      assert.equal(names().filter((n) => n === "save_settings").length, 0);
    });
  });
});
