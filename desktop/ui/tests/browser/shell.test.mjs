// The shell in Debian's chromium against a recording fake of the native
// core: start states, routes by role, Logout, server trust, the account
// switcher, the update banner, the theme, settings and storage.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { launch, reject, serve, withPage as sharedWithPage } from "./harness.mjs";
import { fakeNative, fingerprint, serverInfo, settings, user } from "./fake_native.mjs";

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

const sidebar = (page) => page.locator('nav[aria-label="Main"] a').allTextContents();
const path = (page) => page.evaluate(() => location.pathname);
const signInButton = (page) => page.getByRole("button", { name: "Sign in", exact: true });

describe("start", () => {
  test("each start state shows its screen", async () => {
    const cases = [
      { name: "signed in", answers: {}, visible: 'nav[aria-label="Main"]', dark: true },
      {
        name: "restored",
        answers: { check_auth: false, try_restore_auth: () => user() },
        visible: 'nav[aria-label="Main"]',
        dark: true,
      },
      { name: "no session", answers: { check_auth: false }, visible: "text=Welcome to Quarvane", dark: true },
      {
        name: "start call fails",
        answers: {
          check_auth: () => {
            throw reject({ code: "INTERNAL_ERROR", error: "x" });
          },
        },
        visible: "text=Welcome to Quarvane",
        dark: true,
      },
      {
        name: "temporary password",
        answers: { get_current_user: () => user("user", { must_change_password: true }) },
        visible: "text=Set a new password",
        dark: true,
      },
      {
        name: "light theme",
        answers: { get_settings: () => settings({ theme: "light" }) },
        visible: 'nav[aria-label="Main"]',
        dark: false,
      },
      {
        name: "settings unreadable",
        answers: {
          get_settings: () => {
            throw reject("boom");
          },
        },
        visible: 'nav[aria-label="Main"]',
        dark: true,
      },
    ];
    for (const c of cases) {
      await withPage(c.answers, "/", async ({ page, calls }) => {
        await page.waitForSelector(c.visible);
        assert.equal(await page.evaluate(() => document.documentElement.classList.contains("dark")), c.dark, c.name);
        assert.deepEqual(
          calls
            .slice(0, 2)
            .map((x) => x.cmd)
            .sort(),
          ["check_auth", "get_settings"],
          c.name,
        );
        if (c.visible.startsWith("text=Welcome"))
          assert.equal(await page.locator('[role="status"]').count(), 0, `${c.name}: no notice`);
      });
    }
  });

  test("the document's own context menu never opens", async () => {
    await withPage({}, "/", async ({ page }) => {
      await page.waitForSelector('nav[aria-label="Main"]');
      const prevented = await page.evaluate(() => {
        const e = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
        document.body.dispatchEvent(e);
        return e.defaultPrevented;
      });
      assert.equal(prevented, true);
    });
  });
});

describe("routes and sidebar", () => {
  test("each role lands on its screen and sees its entries", async () => {
    const cases = [
      ["playtester", "/", "/games", ["Games"]],
      ["playtester", "/workspace", "/games", ["Games"]],
      ["playtester", "/production", "/games", ["Games"]],
      ["user", "/", "/workspace", ["Workspace", "Production", "Games", "Settings"]],
      ["admin", "/", "/workspace", ["Workspace", "Production", "Admin", "Games", "Settings"]],
      ["project_admin", "/", "/workspace", ["Workspace", "Production", "Admin", "Games", "Settings"]],
    ];
    for (const [role, from, to, entries] of cases) {
      await withPage({ get_current_user: () => user(role) }, from, async ({ page }) => {
        await page.waitForSelector('nav[aria-label="Main"] a');
        await page.waitForFunction((p) => location.pathname === p, to);
        assert.deepEqual(await sidebar(page), entries, role);
        // The redirect replaced the entry: the blank start page and this one.
        assert.equal(await page.evaluate(() => history.length), 2, `${role} ${from}`);
      });
    }
  });

  test("a playtester sent to /workspace lands on /games; a viewer on /admin on /workspace", async () => {
    await withPage({ get_current_user: () => user("playtester") }, "/", async ({ page }) => {
      await page.waitForFunction(() => location.pathname === "/games");
      await page.evaluate(() => {
        history.pushState(null, "", "/workspace");
        dispatchEvent(new PopStateEvent("popstate"));
      });
      await page.waitForFunction(() => location.pathname === "/games");
    });
    await withPage({ get_current_user: () => user("viewer") }, "/", async ({ page }) => {
      await page.waitForFunction(() => location.pathname === "/workspace");
      await page.evaluate(() => {
        history.pushState(null, "", "/admin");
        dispatchEvent(new PopStateEvent("popstate"));
      });
      await page.waitForFunction(() => location.pathname === "/workspace");
      assert.equal(await page.locator('a:has-text("Admin")').count(), 0);
    });
  });

  test("an unknown path shows the layout with empty content", async () => {
    await withPage({}, "/", async ({ page }) => {
      await page.waitForFunction(() => location.pathname === "/workspace");
      // The workspace screen is shown first; the unknown path replaces it.
      await page.waitForSelector("text=No repository selected");
      await page.evaluate(() => {
        history.pushState(null, "", "/nowhere");
        dispatchEvent(new PopStateEvent("popstate"));
      });
      await page.waitForSelector('nav[aria-label="Main"]');
      await page.waitForSelector("text=No repository selected", { state: "detached" });
      assert.equal(await page.locator("main").last().innerHTML(), "");
    });
  });
});

describe("Logout", () => {
  test("with no other account, back to sign-in; with one, a reload", async () => {
    for (const other of [false, true]) {
      let authed = true;
      const answers = { check_auth: () => authed, logout: () => ((authed = other), null) };
      await withPage(answers, "/", async ({ page, names }) => {
        await page.waitForSelector('nav[aria-label="Main"]');
        const loads = names().filter((n) => n === "get_settings").length;
        const reloaded = other ? page.waitForEvent("load") : null;
        await page.getByRole("button", { name: "Logout" }).click();
        if (other) {
          await reloaded;
          await page.waitForSelector('nav[aria-label="Main"]');
          assert.ok(names().filter((n) => n === "get_settings").length > loads);
        } else {
          await page.waitForSelector("text=Welcome to Quarvane");
          assert.equal(await path(page), "/");
        }
      });
    }
  });

  test("a failed Logout leaves the user signed in with a console line", async () => {
    const answers = {
      logout: () => {
        throw reject({ code: "INTERNAL_ERROR", error: "Internal error: disk" });
      },
    };
    await withPage(answers, "/", async ({ page, names }) => {
      await page.waitForSelector('nav[aria-label="Main"]');
      const line = page.waitForEvent("console", { predicate: (m) => m.text().startsWith("Logout failed:") });
      await page.getByRole("button", { name: "Logout" }).click();
      assert.equal((await line).text(), "Logout failed: Internal error: disk");
      await page.waitForSelector('nav[aria-label="Main"]');
      assert.ok(!names().slice(names().indexOf("logout")).includes("check_auth"));
    });
  });
});

// Sign-in answers for the trust paths: `login` answers from the list in turn.
function signInScript(logins, extra = {}) {
  let authed = false;
  let n = 0;
  return {
    check_auth: () => authed,
    login: () => {
      const next = logins[Math.min(n++, logins.length - 1)];
      if (next !== "ok") throw reject(next);
      authed = true;
      return user();
    },
    fetch_server_fingerprint: () => serverInfo(),
    trust_server: null,
    untrust_server: true,
    ...extra,
  };
}

async function fillSignIn(page, host = "10.0.0.5") {
  await page.waitForSelector("text=Welcome to Quarvane");
  await page.fill('input[name="host"]', host);
  await page.fill('input[name="username"]', "ada");
  await page.fill('input[name="password"]', "secret");
  await signInButton(page).click();
}

const noPin = "Network error: quarvane-pinning: NO_PIN host=10.0.0.5:8443";
const mismatch = (expected) =>
  `Network error: quarvane-pinning: FINGERPRINT_MISMATCH host=10.0.0.5:8443${expected ? ` expected=${expected}` : ""} got=${fingerprint}`;
const oldPin = "ff:".repeat(31) + "ff";

describe("sign-in and server trust", () => {
  test("first connection and changed identities pin what the handshake showed", async () => {
    const cases = [
      { failure: noPin, title: "Verify server identity", accept: "Trust this server", previous: null, untrust: false },
      {
        failure: mismatch(oldPin),
        title: "Server identity changed",
        accept: "Trust new fingerprint",
        previous: oldPin,
        untrust: true,
      },
      {
        failure: mismatch(""),
        title: "Server identity changed",
        accept: "Trust new fingerprint",
        previous: null,
        untrust: true,
      },
    ];
    for (const c of cases) {
      // The server claims another fingerprint than it showed: ignored.
      const extra = { fetch_server_fingerprint: () => serverInfo({ server_reported_fingerprint: oldPin }) };
      await withPage(signInScript([c.failure, "ok"], extra), "/", async ({ page, calls, names }) => {
        await fillSignIn(page);
        await page.waitForSelector(`[role="dialog"] >> text=${c.title}`);
        assert.equal(await page.getByTestId("new-fingerprint").textContent(), fingerprint);
        assert.equal(await page.getByTestId("previous-fingerprint").count(), c.previous ? 1 : 0, c.failure);
        if (c.previous) assert.equal(await page.getByTestId("previous-fingerprint").textContent(), c.previous);
        assert.match(
          await page.locator('[role="dialog"]').textContent(),
          /Server version: 2\.4\.0 · TLS mode: self_signed/,
        );
        await page.getByRole("button", { name: c.accept }).click();
        await page.waitForSelector('nav[aria-label="Main"]');
        const url = "https://10.0.0.5:8443";
        const trustCalls = calls.filter((x) => ["untrust_server", "trust_server"].includes(x.cmd));
        assert.deepEqual(trustCalls, [
          ...(c.untrust ? [{ cmd: "untrust_server", args: { url } }] : []),
          { cmd: "trust_server", args: { url, fingerprint } },
        ]);
        assert.equal(names().filter((n) => n === "login").length, 2);
      });
    }
  });

  test("cancel, a second refusal, a refused pin and a missing fingerprint", async () => {
    await withPage(signInScript([noPin]), "/", async ({ page, names }) => {
      await fillSignIn(page);
      await page.getByRole("button", { name: "Cancel" }).click();
      await page.waitForSelector("text=Connection cancelled. The server's fingerprint was not trusted.");
      assert.ok(!names().includes("trust_server"));
    });
    await withPage(signInScript([noPin, noPin]), "/", async ({ page }) => {
      await fillSignIn(page);
      await page.getByRole("button", { name: "Trust this server" }).click();
      await page.waitForSelector(`[role="alert"] >> text=${noPin}`);
      assert.equal(await page.locator('[role="dialog"]').count(), 0);
    });
    const refused = {
      trust_server: () => {
        throw reject("fingerprint must be SHA-256 in aa:bb:... form");
      },
    };
    await withPage(signInScript([noPin], refused), "/", async ({ page }) => {
      await fillSignIn(page);
      await page.getByRole("button", { name: "Trust this server" }).click();
      await page.waitForSelector('[role="alert"] >> text=fingerprint must be SHA-256 in aa:bb:... form');
      assert.equal(await page.locator('[role="dialog"]').count(), 1);
    });
    const empty = { fetch_server_fingerprint: () => serverInfo({ fingerprint_from_handshake: "" }) };
    await withPage(signInScript([noPin], empty), "/", async ({ page }) => {
      await fillSignIn(page);
      await page.waitForSelector("text=(no fingerprint reported by /api/server-info)");
      assert.equal(await page.getByRole("button", { name: "Trust this server" }).isDisabled(), true);
    });
  });

  test("fetch failures, plain failures and the address fields", async () => {
    const down = {
      fetch_server_fingerprint: () => {
        throw reject("Network error: refused");
      },
    };
    const cases = [
      [noPin, down, "Could not reach server to fetch its fingerprint: Network error: refused"],
      [
        mismatch(oldPin),
        down,
        "Server identity changed. Cannot verify the new fingerprint -- contact your admin before proceeding.",
      ],
      [
        { code: "AUTH_FAILED", error: "Authentication failed: bad password" },
        {},
        "Authentication failed: bad password",
      ],
    ];
    for (const [failure, extra, text] of cases) {
      await withPage(signInScript([failure], extra), "/", async ({ page }) => {
        await fillSignIn(page);
        await page.waitForSelector(`[role="alert"] >> text=${text}`);
      });
    }
    // A pasted address fills both fields; the prefilled user stays.
    const prefill = {
      get_settings: () => settings({ default_server_url: "https://vcs.local:9000", default_username: "bob" }),
    };
    await withPage(signInScript(["ok"], prefill), "/", async ({ page, nextCall }) => {
      await page.waitForFunction(() => document.querySelector('input[name="username"]')?.value === "bob");
      assert.equal(await page.inputValue('input[name="host"]'), "vcs.local");
      assert.equal(await page.inputValue('input[name="port"]'), "9000");
      await page.fill('input[name="host"]', "HTTPS://10.1.2.3:7443");
      assert.equal(await page.inputValue('input[name="host"]'), "10.1.2.3");
      assert.equal(await page.inputValue('input[name="port"]'), "7443");
      await page.fill('input[name="port"]', "74a43");
      await page.fill('input[name="password"]', "pw");
      const login = nextCall("login");
      await signInButton(page).click();
      assert.deepEqual((await login).args, { serverUrl: "https://10.1.2.3:7443", username: "bob", password: "pw" });
    });
  });
});

describe("new password", () => {
  test("the checks in order, then the sign-in notice", async () => {
    let changed = false;
    const answers = {
      get_current_user: () => user("user", { must_change_password: !changed }),
      change_password: () => ((changed = true), null),
      check_auth: () => !changed,
    };
    await withPage(answers, "/", async ({ page, calls }) => {
      await page.waitForSelector("text=Set a new password");
      const submit = async (current, next, confirm) => {
        await page.fill('input[name="current"]', current);
        await page.fill('input[name="new"]', next);
        await page.fill('input[name="confirm"]', confirm);
        await page.getByRole("button", { name: "Update password" }).click();
      };
      await submit("temporary1", "temporary1", "other-one1");
      await page.waitForSelector('[role="alert"] >> text=New password must differ from the current one.');
      await submit("temporary1", "new-pass1", "new-pass2");
      await page.waitForSelector('[role="alert"] >> text=Passwords do not match.');
      await submit("temporary1", "exactly8", "exactly8");
      await page.waitForSelector("text=Password updated. Please sign in with your new password.");
      assert.deepEqual(
        calls.filter((c) => c.cmd === "change_password").map((c) => c.args),
        [{ currentPassword: "temporary1", newPassword: "exactly8" }],
      );
    });
  });
});

describe("session expiry", () => {
  test("a call that finds the session expired ends at sign-in when renewal fails", async () => {
    let authed = true;
    const answers = {
      check_auth: () => authed,
      save_settings: () => {
        throw reject({ code: "NOT_AUTHENTICATED", error: "Not authenticated" });
      },
      refresh_token: () => {
        throw reject({ code: "NOT_AUTHENTICATED", error: "Not authenticated" });
      },
      logout: () => ((authed = false), null),
    };
    await withPage(answers, "/settings", async ({ page, names }) => {
      await page.waitForSelector('nav[aria-label="Main"]');
      await page.getByRole("link", { name: "Settings" }).click();
      await page.getByRole("button", { name: "Save" }).click();
      await page.waitForSelector("text=Your session has expired. Please sign in again.");
      assert.deepEqual(
        names().filter((n) => ["refresh_token", "logout"].includes(n)),
        ["refresh_token", "logout"],
      );
    });
  });
});
