// The administration dashboard in the built page under the content policy,
// against the recording fake, on the page's own clock: a server update
// followed from the trigger to the server on its new version.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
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

const updateCheck = (extra = {}) => ({
  current: "1.4.0",
  latest: "1.5.0",
  update_available: true,
  status: null,
  check_failed: false,
  ...extra,
});

// Moves the page's clock on in small steps until `reached` holds: the page
// sets its next timer only once an answer has come back, and the test
// cannot see that moment, only what follows it.
async function runUntil(page, reached) {
  for (let i = 0; i < 4000; i++) {
    if (await reached()) return;
    await page.clock.runFor(250);
  }
  throw new Error("the page never got there");
}

test("an update followed through the restart to Done, then the counters read again", async () => {
  // The server's answers while it updates: a download, the install, two
  // silences while it restarts, then the new version.
  const polls = [
    updateCheck({ status: "downloading" }),
    updateCheck({ status: "installing" }),
    null,
    null,
    updateCheck({ current: "1.5.0", update_available: false }),
  ];
  let checks = 0;
  let statsRead = 0;
  const overrides = {
    get_current_user: user("admin"),
    admin_list_repositories: [],
    admin_get_stats: () => {
      statsRead++;
      return { users: { active: statsRead === 1 ? 4 : 5, total: 6, admins: 1 } };
    },
    admin_list_audit_log: {
      items: [
        {
          id: 1,
          user_id: null,
          username: null,
          action: "server_start",
          entity_type: "server",
          entity_id: null,
          details: null,
          created_at: "2026-03-01T10:00:00Z",
        },
      ],
      total: 1,
      page: 1,
      per_page: 10,
    },
    check_server_update: () => {
      const n = checks++;
      if (n === 0) return updateCheck();
      const answer = polls[Math.min(n - 1, polls.length - 1)];
      if (answer === null) throw reject({ code: "NETWORK_ERROR", error: "Connection refused" });
      return answer;
    },
    trigger_server_update: "Update started",
  };
  await withPage(
    browser,
    site,
    fakeNative(overrides),
    "/",
    async ({ page, names }) => {
      await page.getByRole("link", { name: "Admin" }).click();
      const block = page.getByRole("region", { name: "Server update" });
      await block.getByText("Server update available - 1.5.0").waitFor();
      assert.equal(await page.getByRole("region", { name: "Users" }).locator("[data-value]").textContent(), "4");
      assert.match(await page.getByText("Recent Activity").locator("..").textContent(), /Systemserver_startserver/);

      await block.getByRole("button", { name: "Update now" }).click();
      await block.getByText("Restart the server now? (brief downtime for everyone)").waitFor();
      await block.getByRole("button", { name: "Confirm update" }).click();
      assert.equal(names().filter((n) => n === "trigger_server_update").length, 1);

      const stepState = (label) =>
        block.getByRole("list", { name: "Update steps" }).locator("li", { hasText: label }).getAttribute("data-state");
      await runUntil(page, () => block.getByText("Downloading…").isVisible());
      assert.equal(await stepState("Preparing"), "current");
      await runUntil(page, () => block.getByText("Installing…").isVisible());
      assert.deepEqual([await stepState("Preparing"), await stepState("Installing")], ["done", "current"]);
      await runUntil(page, async () => (await stepState("Restarting")) === "current");
      assert.equal(await block.getByText("Installing…").count(), 0);
      await runUntil(page, async () => (await stepState("Done")) === "done");
      assert.equal(statsRead, 1);

      // The hold on "Done" ends with the counters read again and the new
      // version up to date.
      await runUntil(page, () => page.getByText("Server v1.5.0, up to date").isVisible());
      await page.getByRole("region", { name: "Users" }).locator("[data-value]", { hasText: "5" }).waitFor();
      assert.equal(statsRead, 2);
      assert.equal(await block.count(), 0);
      assert.equal(checks, 6);
    },
    ({ page }) => page.clock.install(),
  );
});
