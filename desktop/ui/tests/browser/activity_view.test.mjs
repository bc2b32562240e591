// The activity tab against the recording fake, on the page's own clock: the
// counters and calendar, the history's pages and filters, the 30-second
// dashboard reload, and a project change that empties the view first.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { launch, reject, serve, withPage } from "./harness.mjs";
import { fakeNative, user } from "./fake_native.mjs";
import { repos } from "./fake_production.mjs";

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

const argsOf = (calls, cmd) => calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const now = new Date(2025, 2, 5, 15, 0); // a Wednesday
const commit = (i, extra = {}) => ({
  commit_hash: `${String(i).padStart(2, "0")}abcdef0123456789`,
  username: "ada",
  message: `change ${i}`,
  file_count: 1,
  created_at: new Date(now.getTime() - 30 * 60_000).toISOString(),
  files: ["Content/A.uasset"],
  ...extra,
});

test("counters, calendar, pages and filters, the 30-second reload, and a project change", async () => {
  let failDashboard = false;
  let holdTools = null;
  let toolsAsked;
  const toolsHeld = new Promise((resolve) => (toolsAsked = resolve));
  const answers = fakeNative({
    get_current_user: user("lead"),
    list_repositories: repos,
    get_board: { columns: [], tasks: [] },
    get_activity_dashboard: ({ repoId }) => {
      if (repoId === 8) {
        toolsAsked();
        return new Promise((resolve) => (holdTools = resolve));
      }
      if (failDashboard) throw reject({ code: "SERVER_ERROR", message: "Activity is resting" });
      return { recent_checkins: [commit(1)], active_locks: [{}, {}], active_users: [{}, {}, {}] };
    },
    get_heatmap: [
      { path_prefix: "Content/Maps", change_count: 8 },
      { path_prefix: "Source", change_count: 2 },
    ],
    list_users_simple: [
      { id: 1, username: "ada" },
      { id: 2, username: "bob" },
    ],
    get_activity_calendar: ({ user }) =>
      user === "bob"
        ? [{ date: "2025-03-04", count: 1 }]
        : [
            { date: "2025-03-03", count: 3 },
            { date: "2025-03-04", count: 6 },
            { date: "2001-01-01", count: 2 },
          ],
    get_timeline: ({ page }) => ({
      commits: [commit(page, { message: "", file_count: 12, files: Array.from({ length: 10 }, (_, i) => `f${i}`) })],
      total: 41,
      page_size: 20,
    }),
  });
  await withPage(
    browser,
    site,
    answers,
    "/",
    async ({ page, calls, names }) => {
      await page.getByRole("link", { name: "Production" }).click();
      await page.getByRole("tab", { name: "Activity" }).click();
      await page.getByText("Most Modified Directories").waitFor();
      const counter = (label) => page.locator(`[data-counter="${label}"]`);
      assert.match(await counter("Active Users").textContent(), /3$/);
      assert.match(await counter("Checkins (24h)").textContent(), /1$/);
      assert.match(await counter("Active Locks").textContent(), /2$/);
      assert.equal(await page.getByTestId("calendar-total").textContent(), "11 commits · last 6 months");
      assert.equal(await page.locator('[data-day="2025-03-03"]').getAttribute("title"), "2025-03-03: 3 commits");
      assert.equal(
        await page.locator('[data-day="2025-03-04"]').evaluate((e) => e.style.background),
        "rgb(var(--accent))",
      );
      assert.equal(await page.locator('[data-day="2025-03-06"]').evaluate((e) => e.style.visibility), "hidden");
      assert.equal(await page.locator('[data-day="2024-09-08"]').count(), 1, "the first Sunday, 25 weeks back");
      assert.match(await page.getByText("Recent Checkins").locator("..").textContent(), /ada30m ago1 files - change 1/);

      await page.getByRole("button", { name: "bob", exact: true }).click();
      await page.getByText("Activity calendar - bob").waitFor();
      await page.getByTestId("calendar-total").getByText("1 commit · last 6 months").waitFor();
      assert.deepEqual(argsOf(calls, "get_activity_calendar").at(-1), { repoId: 7, user: "bob" });

      // History: an empty message shows the count; expanded, the paths and the rest.
      await page.getByText("Page 1 of 3").waitFor();
      const first = page.locator("[data-commit]").first();
      assert.match(await first.textContent(), /12 files/);
      await first.click();
      await first.getByText("+2 more files").waitFor();
      await page.getByRole("button", { name: "Next" }).click();
      await page.getByRole("button", { name: "Next" }).click();
      await page.getByText("Page 3 of 3").waitFor();
      assert.equal(await page.getByRole("button", { name: "Next" }).isDisabled(), true);
      await page.getByPlaceholder("Filter by path...").fill("Content");
      await page.getByText("Page 1 of 3").waitFor();
      assert.deepEqual(argsOf(calls, "get_timeline").at(-1), {
        repoId: 7,
        user: null,
        pathPrefix: "Content",
        page: 1,
        pageSize: 20,
      });

      // The dashboard alone is read again every 30 seconds; a failure keeps
      // the figures and the next success clears it.
      const timelines = argsOf(calls, "get_timeline").length;
      const count = (cmd) => names().filter((n) => n === cmd).length;
      const before = count("get_activity_dashboard");
      failDashboard = true;
      await page.clock.runFor(30_000);
      await page.getByTestId("dashboard-error").getByText("Activity is resting").waitFor();
      assert.equal(count("get_activity_dashboard"), before + 1);
      assert.match(await counter("Active Users").textContent(), /3$/);
      failDashboard = false;
      await page.clock.runFor(30_000);
      await page.getByTestId("dashboard-error").waitFor({ state: "detached" });
      assert.equal(argsOf(calls, "get_timeline").length, timelines);

      // Another project: the view empties before its answers come.
      await page.getByLabel("Project").selectOption("8");
      await page.getByRole("status", { name: "Loading" }).waitFor();
      assert.equal(await counter("Active Users").count(), 0);
      await toolsHeld;
      holdTools({ recent_checkins: [], active_locks: [], active_users: [] });
      await page.getByText("No checkins in the last 24h").waitFor();
      assert.match(await counter("Active Users").textContent(), /0$/);
    },
    ({ page }) => page.clock.install({ time: now }),
  );
});
