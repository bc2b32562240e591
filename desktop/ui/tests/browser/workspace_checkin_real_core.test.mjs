// Check-ins from the workspace screen against the real native core and the
// test server, read back from the server's request log: a folder's
// check-in beside files never downloaded, with its progress shown while
// the commit is held, and a check-in the user cancels under a bandwidth
// limit while a chunk upload is held; the dialog names the file being sent
// as 1 of 1 and the commit's file count.
import { test } from "node:test";
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { openPage } from "./harness.mjs";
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

const commitsOf = async (server) =>
  (await requestsOf(server))
    .filter((r) => r.method === "POST" && /^\/api\/files\/[^/]+\/commit$/.test(r.path))
    .map((r) => JSON.parse(r.body));

// Waits until the server holds `count` requests at its hold points.
const held = (server, count = 1) =>
  control(server, `/__test/holds/wait?count=${count}&timeout_ms=120000`, undefined, "GET");

// The repository `game` cloned through the open-repository dialog into
// `scratch`, with ada signed in; `body` gets the page and its helpers.
async function withClonedWorkspace(server, scratch, body) {
  const core = startCore();
  const upload = [];
  const answer = (cmd, args) => {
    if (cmd === "plugin:dialog|open") return Promise.resolve(scratch);
    return core.answer(cmd, args);
  };
  const t = await openPage(shared.browser, answer);
  core.onEvent = (event, payload) => {
    if (event === "upload-progress") upload.push(payload.phase);
    void t.push(event, payload).catch(() => {});
  };
  try {
    const { page } = t;
    await page.goto(shared.site.origin + "/");
    await signInTrusting(page, server, "ada", "secret-pass");
    await page.waitForSelector("text=No repository selected");
    await page.getByRole("button", { name: "Open Repository" }).click();
    await page.locator("[data-repo]", { hasText: "game" }).getByRole("button", { name: "Clone", exact: true }).click();
    const row = (path) => page.locator(`[role="row"][data-path="${path}"]`);
    const folder = (path) => page.locator(`[role="row"][data-folder="${path}"]`);
    await folder("Content").waitFor();
    await body({ t, page, row, folder, ws: join(scratch, "game"), upload });
    assert.deepEqual(t.errors, []);
  } finally {
    await t.context.close();
    await core.stop();
  }
}

test(
  "a folder's check-in beside files never downloaded deletes nothing, with its progress shown",
  { skip },
  async () => {
    const scratch = mkdtempSync(join(tmpdir(), "quarvane-checkin-"));
    const server = await startServer(["--user", "ada:secret-pass:user", "--repo", "game"]);
    try {
      const ada = cliAs(scratch, server, "ada", "secret-pass");
      ada(["clone", "game", "cli-ws"]);
      const cliWs = join(scratch, "cli-ws");
      mkdirSync(join(cliWs, "Content"));
      writeFileSync(join(cliWs, "Content", "Notes.txt"), "one\n");
      writeFileSync(join(cliWs, "Content", "Hero.uasset"), randomBytes(4096));
      ada(["checkin", "-m", "v1", "--all"], cliWs);
      ada(["lock", "release", "Content/Notes.txt", "Content/Hero.uasset"], cliWs);

      await withClonedWorkspace(server, scratch, async ({ page, row, folder, ws, upload }) => {
        // What the command line commits next is on the server only.
        const remote = randomBytes(8192);
        writeFileSync(join(cliWs, "Content", "Remote.uasset"), remote);
        ada(["checkin", "-m", "remote", "--all"], cliWs);
        ada(["lock", "release", "Content/Remote.uasset"], cliWs);
        await page.reload();
        await folder("Content").getByTitle("Expand").click();
        await row("Content/Remote.uasset").getByTestId("status-icon").waitFor();
        assert.equal(
          await row("Content/Remote.uasset").getByTestId("status-icon").getAttribute("title"),
          "On server only - not downloaded",
        );

        // A checkout, an edit on disk the watch brings in, then the whole folder.
        await row("Content/Notes.txt").click();
        const bar = page.getByTestId("selection-bar");
        await bar.getByRole("button", { name: "Checkout" }).click();
        await row("Content/Notes.txt").getByText("checked out").waitFor();
        await bar.waitFor({ state: "detached" });
        writeFileSync(join(ws, "Content", "Notes.txt"), "two\n".repeat(512));
        await row("Content/Notes.txt").getByText("2 KB").waitFor();
        await folder("Content").click();
        assert.match(await bar.textContent(), /^3 file\(s\) selected/);
        await bar.getByRole("button", { name: "Checkin" }).click();
        const dialog = page.getByRole("dialog", { name: "Checkin Files" });
        await dialog.getByPlaceholder("Enter commit message...").fill("notes");

        // The commit's answer is held once it has run: the progress stays on screen.
        await control(server, "/__test/requests", undefined, "DELETE");
        await control(server, "/__test/holds", { points: [{ route: "POST /api/files/*/commit", when: "after" }] });
        await dialog.getByRole("button", { name: "Checkin" }).click();
        await held(server);
        // The commit's own step is announced before its request leaves.
        const committing = page.getByRole("dialog", { name: "Committing Files..." });
        await committing.getByRole("button", { name: "Cancel Upload" }).waitFor();
        // Nothing committed yet: the dialog says how many files the commit holds.
        assert.equal(await committing.getByText(/file\(s\)/).textContent(), "Committing 1 file(s)...");
        assert.deepEqual([...new Set(upload)], ["chunking", "checking", "uploading", "committing"]);
        await control(server, "/__test/holds", undefined, "DELETE");
        await page.getByTestId("checkin-result").getByText("1 file(s) checked in.").waitFor();
        assert.equal(await page.getByRole("dialog").count(), 0);

        // One commit: the edited file alone, nothing deleted.
        const commits = await commitsOf(server);
        assert.deepEqual(
          commits.map((c) => c.files.map((f) => [f.action, f.path])),
          [[["add", "Content/Notes.txt"]]],
        );
        assert.equal(await row("Content/Remote.uasset").count(), 1);
      });

      // The server still has every file: a fresh clone holds them all.
      ada(["clone", "game", "check-ws"]);
      const check = join(scratch, "check-ws", "Content");
      assert.equal(readFileSync(join(check, "Notes.txt"), "utf8"), "two\n".repeat(512));
      assert.equal(readFileSync(join(check, "Hero.uasset")).length, 4096);
      assert.equal(readFileSync(join(check, "Remote.uasset")).length, 8192);
    } finally {
      server.stop();
      rmSync(scratch, { recursive: true, force: true });
    }
  },
);

test("a check-in cancelled under a bandwidth limit: the user's text, no dialog, no commit", { skip }, async () => {
  const scratch = mkdtempSync(join(tmpdir(), "quarvane-cancel-"));
  const server = await startServer(["--user", "ada:secret-pass:user", "--repo", "game"]);
  try {
    const ada = cliAs(scratch, server, "ada", "secret-pass");
    ada(["clone", "game", "cli-ws"]);
    const cliWs = join(scratch, "cli-ws");
    mkdirSync(join(cliWs, "Content"));
    writeFileSync(join(cliWs, "Content", "Notes.txt"), "one\n");
    ada(["checkin", "-m", "v1", "--all"], cliWs);

    await withClonedWorkspace(server, scratch, async ({ t, page, row, folder, ws }) => {
      writeFileSync(join(ws, "Content", "Big.bin"), randomBytes(6 * 1024 * 1024));
      await folder("Content").getByTitle("Expand").click();
      await row("Content/Big.bin").getByText("untracked").waitFor();
      await row("Content/Big.bin").click();
      const bar = page.getByTestId("selection-bar");
      await bar.getByRole("button", { name: "Add" }).click();
      await bar.getByRole("button", { name: "Checkin" }).click();
      const dialog = page.getByRole("dialog", { name: "Checkin Files" });
      await dialog.getByPlaceholder("Enter commit message...").fill("big");

      // Uploads crawl, and the first chunk's answer waits until the cancel is in.
      await control(server, "/__test/requests", undefined, "DELETE");
      await control(server, "/__test/faults", { bandwidth_bytes_per_sec: 1024 * 1024 });
      await control(server, "/__test/holds", { points: [{ route: "PUT /api/files/*/chunks/*", when: "after" }] });
      await dialog.getByRole("button", { name: "Checkin" }).click();
      await held(server);
      // The one file being sent is file 1 of 1.
      const sending = page.getByRole("dialog", { name: "Uploading Files..." }).getByText(/^File \d+\/1:/);
      assert.equal(await sending.textContent(), "File 1/1: Content/Big.bin");
      const cancelled = t.nextCall("cancel_upload");
      // "Cancel" until the first progress shows, "Cancel Upload" after.
      await page
        .getByRole("dialog", { name: /Files\.\.\.$|Chunks\.\.\.$/ })
        .getByRole("button", { name: /^Cancel( Upload)?$/ })
        .click();
      await cancelled;
      await control(server, "/__test/holds", undefined, "DELETE");
      await page.getByTestId("checkin-result").getByText("Upload cancelled by user.").waitFor();
      assert.equal(await page.getByRole("dialog").count(), 0);
      await control(server, "/__test/faults", undefined, "DELETE");

      // Nothing was committed; the file, added and so checked out, still waits
      // to be checked in.
      assert.deepEqual(await commitsOf(server), []);
      await page.reload();
      await folder("Content").getByTitle("Expand").click();
      await row("Content/Big.bin").getByText("checked out").waitFor();
      await row("Content/Big.bin").click();
      await bar.getByRole("button", { name: "Checkin" }).waitFor();
    });
  } finally {
    server.stop();
    rmSync(scratch, { recursive: true, force: true });
  }
});
