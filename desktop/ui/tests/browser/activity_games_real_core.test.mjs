// The activity view and the games screen against the real native core and
// the test server, signed in as a lead: commits made with the command-line
// client read back as counters, calendar, latest check-ins, directories and
// the paged, filtered history; a build published to the server is
// downloaded into a temporary folder through the games screen, and one the
// server refuses leaves nothing there; the calendar's member list of
// 1,200 members at the window's sizes.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createHash, randomBytes } from "node:crypto";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { request as httpsRequest } from "node:https";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { openPage } from "./harness.mjs";
import { windowSizes } from "./contrast_checks.mjs";
import { assertInsideWindow, textOutsideBoxes } from "./layout_checks.mjs";
import {
  cliAs,
  control,
  realCoreSkip,
  requestsOf,
  sharedBrowser,
  signInTrusting,
  startCore,
  startServer,
} from "./real_core.mjs";

const skip = realCoreSkip({ cli: true });

const shared = sharedBrowser(skip);

// One call of the server's own API as `token` (its certificate is the
// test server's self-signed one): the parsed reply.
function api(server, method, path, { token, json, bytes } = {}) {
  const body = bytes ?? (json === undefined ? undefined : Buffer.from(JSON.stringify(json)));
  const headers = { "Content-Type": bytes ? "application/octet-stream" : "application/json" };
  if (token) headers.Authorization = `Bearer ${token}`;
  if (body) headers["Content-Length"] = String(body.length);
  return new Promise((resolve, reject) => {
    const req = httpsRequest(`${server.url}${path}`, { method, rejectUnauthorized: false, headers }, (res) => {
      let text = "";
      res.on("data", (d) => (text += d));
      res.on("end", () =>
        res.statusCode < 300 ? resolve(JSON.parse(text || "null")) : reject(new Error(`${path}: ${text}`)),
      );
    });
    req.on("error", reject);
    req.end(body);
  });
}

// Publishes a build as a packaging machine does: each file uploaded and
// finalized by its digest, then the build's file list.
async function publishBuild(server, user, password, repoId, build, files) {
  const { token } = await api(server, "POST", "/api/auth/login", { json: { username: user, password } });
  const listed = [];
  for (const [path, bytes] of Object.entries(files)) {
    const hash = createHash("sha256").update(bytes).digest("hex");
    await api(server, "POST", `/api/builds/${repoId}/upload-chunk?hash=${hash}&offset=0`, { token, bytes });
    await api(server, "POST", `/api/builds/${repoId}/finalize-upload?hash=${hash}`, { token });
    listed.push({ path, hash, size: bytes.length });
  }
  const reply = await api(server, "POST", `/api/builds/${repoId}/publish`, {
    token,
    json: { ...build, files: listed },
  });
  return reply.data;
}

// Every file under `root`, by its path from there.
function filesUnder(root, prefix = "") {
  return readdirSync(join(root, prefix), { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? filesUnder(root, join(prefix, e.name)) : [join(prefix, e.name)],
  );
}

test(
  "commits by the command line in the activity view: counters, calendar, check-ins, paged history",
  { skip },
  async () => {
    const scratch = mkdtempSync(join(tmpdir(), "quarvane-activity-"));
    // Many members besides the two authors: the calendar's list of them
    // scrolls, each keeping its row.
    const members = Array.from({ length: 1200 }, (_, i) => `member${String(i + 1).padStart(4, "0")}`);
    const server = await startServer([
      "--user",
      "lea:secret-pass:lead",
      "--user",
      "bob:other-pass:artist",
      ...members.flatMap((m) => ["--user", `${m}:member-pass:artist`]),
      "--repo",
      "game",
    ]);
    const core = startCore();
    const t = await openPage(shared.browser, (cmd, args) => core.answer(cmd, args));
    try {
      // Twenty-one commits by lea under Content/Maps, then one by bob under Docs.
      const lea = cliAs(scratch, server, "lea", "secret-pass");
      lea(["clone", "game", "lea-ws"]);
      const leaWs = join(scratch, "lea-ws");
      mkdirSync(join(leaWs, "Content", "Maps"), { recursive: true });
      for (let i = 1; i <= 21; i++) {
        writeFileSync(join(leaWs, "Content", "Maps", `Level_${i}.umap`), `level ${i}\n`);
        lea(["checkin", "-m", `level ${i}`, "--all"], leaWs);
      }
      const bob = cliAs(scratch, server, "bob", "other-pass");
      bob(["clone", "game", "bob-ws"]);
      const bobWs = join(scratch, "bob-ws");
      mkdirSync(join(bobWs, "Docs"));
      writeFileSync(join(bobWs, "Docs", "Readme.txt"), "notes\n");
      bob(["checkin", "-m", "bob's notes", "--all"], bobWs);

      const { page } = t;
      await page.setViewportSize({ width: 1600, height: 1000 });
      await page.goto(shared.site.origin + "/");
      await signInTrusting(page, server, "lea", "secret-pass");
      const [repo] = await core.answer("list_repositories", {});
      const repoId = Number(repo.id);
      await page.getByRole("link", { name: "Production" }).click();
      await page.getByRole("tab", { name: "Activity" }).click();

      // The counters: two authors, the ten newest check-ins, the locks the
      // check-ins left.
      const counter = (label) => page.locator(`[data-counter="${label}"] div`).nth(1);
      await counter("Active Users").getByText("2", { exact: true }).waitFor();
      assert.equal(await counter("Checkins (24h)").textContent(), "10");
      const { active_locks: locks } = await core.answer("get_activity_dashboard", { repoId });
      assert.equal(await counter("Active Locks").textContent(), String(locks.length));

      // The calendar holds the day's commits in its cell, everyone's and bob's.
      const calendar = await core.answer("get_activity_calendar", { repoId, user: null });
      assert.deepEqual(
        calendar.map((c) => c.count),
        [22],
      );
      const day = calendar[0].date;
      await page.getByTestId("calendar-total").getByText("22 commits · last 6 months").waitFor();
      assert.equal(await page.locator(`[data-day="${day}"]`).getAttribute("title"), `${day}: 22 commits`);
      await page.getByRole("button", { name: "bob", exact: true }).click();
      await page.getByTestId("calendar-total").getByText("1 commit · last 6 months").waitFor();
      assert.equal(await page.locator(`[data-day="${day}"]`).getAttribute("title"), `${day}: 1 commit`);
      await page.getByRole("button", { name: "Everyone", exact: true }).click();
      await page.getByTestId("calendar-total").getByText("22 commits · last 6 months").waitFor();

      // The latest check-in first, and the directories changed most.
      const recent = page.locator("h3", { hasText: "Recent Checkins" }).locator("..");
      assert.match(await recent.locator("div.text-xs").first().textContent(), /^bob.*1 files - bob's notes$/);
      const directories = page.locator("h3", { hasText: "Most Modified Directories" }).locator("..");
      assert.deepEqual(await directories.locator("span.font-mono").allTextContents(), ["Content", "Docs"]);

      // The history: 20 a page, the second page, then filtered by user and path.
      const commits = page.locator("[data-commit]");
      await page.getByText("22 commits", { exact: true }).waitFor();
      assert.equal(await commits.count(), 20);
      assert.match(await commits.first().textContent(), /bob.*bob's notes$/);
      await page.getByText("Page 1 of 2").waitFor();
      await page.getByRole("button", { name: "Next" }).click();
      await page.getByText("Page 2 of 2").waitFor();
      await page.waitForFunction(() => document.querySelectorAll("[data-commit]").length === 2);
      assert.deepEqual(
        (await commits.allTextContents()).map((text) => text.replace(/^.*level/, "level")),
        ["level 2", "level 1"],
      );
      await page.getByPlaceholder("Filter by user...").fill("bob");
      await page.getByText("1 commits", { exact: true }).waitFor();
      await page.waitForFunction(() => document.querySelectorAll("[data-commit]").length === 1);
      await commits.first().click();
      await commits.first().getByText("Docs/Readme.txt").waitFor();
      await page.getByPlaceholder("Filter by user...").fill("");
      await page.getByPlaceholder("Filter by path...").fill("Content/Maps/Level_1");
      // Level_1, and Level_10 to Level_19: the filter is a prefix of the path.
      await page.getByText("11 commits", { exact: true }).waitFor();
      assert.equal(await page.getByText(/^Page \d+ of \d+$/).count(), 0);

      // The calendar's member list: "Everyone" and every user, each as high
      // as one line, and each can be picked at the window's sizes.
      const list = page.getByRole("button", { name: "Everyone", exact: true }).locator("..");
      const buttons = list.getByRole("button");
      assert.equal(await buttons.count(), 1 + 2 + members.length, "Everyone, lea, bob and every member");
      for (const size of windowSizes) {
        await page.setViewportSize(size);
        const heights = await buttons.evaluateAll((els) => els.map((e) => e.getBoundingClientRect().height));
        assert.ok(heights[0] >= 16, `a member's row is ${heights[0]} px high`);
        assert.deepEqual(
          heights.filter((h) => Math.abs(h - heights[0]) > 0.5),
          [],
          "every member's row is as high as the first",
        );
        for (const who of [members.at(-1), members[600], "Everyone"]) {
          const button = list.getByRole("button", { name: who, exact: true });
          await button.click();
          assert.equal(await button.getAttribute("aria-pressed"), "true");
          await page.getByText(`Activity calendar - ${who === "Everyone" ? "team" : who}`).waitFor();
          const box = await assertInsideWindow(page, button, who);
          const shown = await list.boundingBox();
          assert.ok(
            box.y >= shown.y - 0.5 && box.y + box.height <= shown.y + shown.height + 0.5,
            `${who} at ${JSON.stringify(box)} lies outside the list at ${JSON.stringify(shown)}`,
          );
        }
      }
      assert.deepEqual(t.errors, []);
    } finally {
      await t.context.close();
      await core.stop();
      server.stop();
      rmSync(scratch, { recursive: true, force: true });
    }
  },
);

test(
  "a published build downloaded through the games screen into a temporary folder; a refused one leaves nothing",
  { skip },
  async () => {
    const target = mkdtempSync(join(tmpdir(), "quarvane-games-"));
    const server = await startServer(["--user", "lea:secret-pass:lead", "--repo", "game"]);
    const core = startCore();
    // Only the folder picker is the window's; every other command is the core's.
    const picked = [];
    const t = await openPage(shared.browser, (cmd, args) => {
      if (cmd === "plugin:dialog|open") {
        picked.push(args.options.title);
        return Promise.resolve(target);
      }
      return core.answer(cmd, args);
    });
    const progress = [];
    core.onEvent = (event, payload) => {
      if (event === "download-build-progress") progress.push(payload.phase);
      void t.push(event, payload).catch(() => {});
    };
    try {
      const { page } = t;
      await page.goto(shared.site.origin + "/");
      await signInTrusting(page, server, "lea", "secret-pass");
      const [repo] = await core.answer("list_repositories", {});
      const repoId = Number(repo.id);
      const files = {
        "Game.x86_64": randomBytes(64 * 1024),
        "Game/Content/Paks/Game-Linux.pak": randomBytes(300 * 1024),
        "Game/Binaries/Linux/readme.txt": Buffer.from("play\n"),
      };
      const published = await publishBuild(
        server,
        "lea",
        "secret-pass",
        repoId,
        { version: "1.4-rc 2", config: "Development", platform: "Linux", executable_path: "Game.x86_64" },
        files,
      );

      await page.getByRole("link", { name: "Games" }).click();
      const game = page.locator(`[data-project="${repoId}"]`);
      await game.locator("button").first().click();
      const build = game.locator(`[data-build="${published.build_id}"]`);
      await build.getByRole("button", { name: "Download" }).click();
      const installed = join(target, "game v1.4_rc_2 Development");
      await page.getByText(`Build installed to ${installed}`).waitFor();
      assert.deepEqual(picked, ["Choose where to install this build"]);

      // Every file arrived whole under the build's folder, nothing partial beside it.
      assert.deepEqual(readdirSync(target), ["game v1.4_rc_2 Development"]);
      assert.deepEqual(filesUnder(installed).sort(), Object.keys(files).sort());
      for (const [path, bytes] of Object.entries(files))
        assert.ok(readFileSync(join(installed, path)).equals(bytes), path);
      const fetched = (await requestsOf(server)).filter(
        (r) => r.method === "GET" && r.path === `/api/builds/${repoId}/${published.build_id}/file`,
      );
      assert.equal(fetched.length, 3);
      assert.equal(progress.at(0), "starting");
      assert.equal(progress.at(-1), "done");
      await build.getByRole("button", { name: "Download" }).waitFor();
      assert.equal(await page.getByRole("alert").count(), 0);

      // A build whose every file the server refuses: its error shown, and
      // nothing of it left in the folder.
      const refused = await publishBuild(
        server,
        "lea",
        "secret-pass",
        repoId,
        { version: "2.0", config: "Shipping", platform: "Linux", executable_path: "Game.x86_64" },
        { "Game.x86_64": randomBytes(4096), "Game/Content/Paks/Game.pak": randomBytes(8192) },
      );
      await control(server, "/__test/faults", {
        rules: [
          {
            route: `GET /api/builds/${repoId}/${refused.build_id}/file`,
            fault: "status",
            status: 403,
            always: true,
            message: "You may not download builds of this project",
          },
        ],
      });
      // The project folded and unfolded: its builds read again.
      await game.locator("button").first().click();
      await build.waitFor({ state: "detached" });
      await game.locator("button").first().click();
      const second = game.locator(`[data-build="${refused.build_id}"]`);
      await second.getByRole("button", { name: "Download" }).click();
      const alert = page.getByRole("alert");
      await alert.waitFor();
      await page.setViewportSize(windowSizes.at(-1));
      await assertInsideWindow(page, alert, "the download's error");
      assert.deepEqual(await textOutsideBoxes(page), []);
      await second.getByRole("button", { name: "Download" }).waitFor();
      assert.deepEqual(readdirSync(target), ["game v1.4_rc_2 Development"], "the refused download left nothing");
      assert.deepEqual(t.errors, []);
    } finally {
      await t.context.close();
      await core.stop();
      server.stop();
      rmSync(target, { recursive: true, force: true });
    }
  },
);
