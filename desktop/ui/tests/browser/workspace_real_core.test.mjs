// The workspace screen against the real native core and the test server,
// with the command-line client as the other side of every exchange: a clone
// through the open-repository dialog, a file made on disk seen through the
// watch, a checkout, check-ins the command line then syncs, a sync of what
// another user committed, and the folder moved away.
import { test } from "node:test";
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { mkdtempSync, readFileSync, renameSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { openPage } from "./harness.mjs";
import {
  cliAs,
  realCoreSkip,
  requestsOf,
  sharedBrowser,
  signInTrusting,
  startCore,
  startServer,
} from "./real_core.mjs";

const skip = realCoreSkip({ cli: true });

const shared = sharedBrowser(skip);

const writable = (path) => (statSync(path).mode & 0o222) !== 0;

test("workspace on the real core: clone, watch, checkout, check-in, sync, a moved folder", { skip }, async () => {
  const scratch = mkdtempSync(join(tmpdir(), "quarvane-workspace-"));
  const server = await startServer(["--user", "ada:secret-pass:user", "--user", "bo:bo-pass:user", "--repo", "game"]);
  const core = startCore();
  // Only the folder picker is the window's; every other command is the core's.
  const picked = [];
  // The check-ins' native answers, so each banner is read after its own.
  const checkins = [];
  const answer = (cmd, args) => {
    if (cmd === "plugin:dialog|open") {
      picked.push(args.options.title);
      return Promise.resolve(scratch);
    }
    const answered = core.answer(cmd, args);
    if (cmd === "checkin_files") checkins.push(answered);
    return answered;
  };
  const t = await openPage(shared.browser, answer);
  core.onEvent = (event, payload) => void t.push(event, payload).catch(() => {});
  try {
    const ada = cliAs(scratch, server, "ada", "secret-pass");
    ada(["clone", "game", "cli-ws"]);
    const cliWs = join(scratch, "cli-ws");
    const hero = randomBytes(256 * 1024);
    writeFileSync(join(cliWs, "Notes.txt"), "one\n");
    writeFileSync(join(cliWs, "Hero.uasset"), hero);
    ada(["checkin", "-m", "v1", "--all"], cliWs);
    // The server keeps a check-in's locks; the command line lets them go.
    ada(["lock", "release", "Notes.txt", "Hero.uasset"], cliWs);

    const page = t.page;
    await page.goto(shared.site.origin + "/");
    await signInTrusting(page, server, "ada", "secret-pass");
    const row = (path) => page.locator(`[role="row"][data-path="${path}"]`);
    const bar = () => page.getByTestId("selection-bar");
    const banner = page.getByTestId("checkin-result");
    // The file is selected already; the bar's Checkin opens the dialog.
    const checkIn = async (message) => {
      await bar().getByRole("button", { name: "Checkin" }).click();
      const dialog = page.getByRole("dialog", { name: "Checkin Files" });
      await dialog.getByPlaceholder("Enter commit message...").fill(message);
      const sent = t.nextCall("checkin_files");
      await dialog.getByRole("button", { name: "Checkin" }).click();
      await sent;
      await checkins.at(-1);
      await banner.getByText("1 file(s) checked in").waitFor();
    };

    // The clone: the repository's card, the folder picker, the files on disk.
    await page.waitForSelector("text=No repository selected");
    await page.getByRole("button", { name: "Open Repository" }).click();
    const card = page.locator("[data-repo]", { hasText: "game" });
    await card.getByRole("button", { name: "Clone", exact: true }).click();
    await row("Notes.txt").waitFor();
    assert.deepEqual(picked, ["Choose where to clone game"]);
    const ws = join(scratch, "game");
    assert.equal(readFileSync(join(ws, "Notes.txt"), "utf8"), "one\n");
    assert.ok(readFileSync(join(ws, "Hero.uasset")).equals(hero));
    assert.equal(writable(join(ws, "Notes.txt")), false, "a file not checked out is read-only");

    // A file made on disk shows through the watch, and its check-in reaches
    // the command line's sync.
    writeFileSync(join(ws, "New.txt"), "fresh\n");
    await row("New.txt").getByText("untracked").waitFor();
    await row("New.txt").click();
    await bar().getByRole("button", { name: "Add" }).click();
    await checkIn("new file");
    ada(["sync"], cliWs);
    assert.equal(readFileSync(join(cliWs, "New.txt"), "utf8"), "fresh\n");

    // A checkout makes the file writable and locks it on the server; the
    // edit checked in reaches the command line too.
    await row("Notes.txt").click();
    await bar().getByRole("button", { name: "Checkout" }).click();
    await row("Notes.txt").getByText("checked out").waitFor();
    // The checkout ends by clearing the selection: a click before that would be undone.
    await bar().waitFor({ state: "detached" });
    assert.equal(writable(join(ws, "Notes.txt")), true);
    writeFileSync(join(ws, "Notes.txt"), "two\n");
    await row("Notes.txt").click();
    await checkIn("second line");
    assert.equal(writable(join(ws, "Notes.txt")), false, "checked in, read-only again");
    ada(["sync"], cliWs);
    assert.equal(readFileSync(join(cliWs, "Notes.txt"), "utf8"), "two\n");

    // What another user commits shows on the Sync badge and arrives with Sync.
    const bo = cliAs(scratch, server, "bo", "bo-pass");
    bo(["clone", "game", "bo-ws"]);
    const boWs = join(scratch, "bo-ws");
    const hero2 = randomBytes(300 * 1024);
    bo(["checkout", "Hero.uasset"], boWs);
    writeFileSync(join(boWs, "Hero.uasset"), hero2);
    bo(["checkin", "-m", "bo's hero", "--all"], boWs);
    await page.reload();
    await page.getByTestId("sync-badge").getByText("1", { exact: true }).waitFor();
    await page.getByRole("button", { name: /^Sync/ }).click();
    await page.getByTestId("notice").getByText("Sync complete: 1 file updated").waitFor();
    assert.ok(readFileSync(join(ws, "Hero.uasset")).equals(hero2));

    // Each check-in reached the server as one commit: two by the command
    // line, two by the desktop.
    const commits = (await requestsOf(server)).filter(
      (r) => r.method === "POST" && /^\/api\/files\/[^/]+\/commit$/.test(r.path),
    );
    assert.equal(commits.length, 4);

    // The folder moved away: the tab says so and shows nothing of it.
    renameSync(ws, join(scratch, "moved"));
    await page.reload();
    const panel = page.getByTestId("folder-missing");
    await panel.waitFor();
    assert.equal(await panel.locator("pre").textContent(), ws);
    await page.getByRole("button", { name: "Retirer l'onglet" }).click();
    await page.waitForSelector("text=No repository selected");
    assert.deepEqual(t.errors, []);
  } finally {
    await t.context.close();
    await core.stop();
    server.stop();
    rmSync(scratch, { recursive: true, force: true });
  }
});
