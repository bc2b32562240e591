// History, restores, the timeline and comments against the real native core
// and the test server; the command-line client makes the server's history.
import { test } from "node:test";
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync, unlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { openPage } from "./harness.mjs";
import {
  cliAs,
  cloneOnlyRepository,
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

const r1 = "alpha\nbeta\n";
const r2 = "alpha\nbeta\ngamma\n";
const r3 = "alpha\nBETA\ngamma\n";

test("history, timeline, restores and comments on the real core", { skip }, async () => {
  const scratch = mkdtempSync(join(tmpdir(), "quarvane-history-"));
  const server = await startServer(["--user", "ada:secret-pass:user", "--user", "bo:bo-pass:user", "--repo", "game"]);
  const core = startCore();
  // The check-in is the one command still stood in for.
  const checkins = [];
  const answer = (cmd, args) => {
    if (cmd === "checkin_files") {
      checkins.push(args);
      return Promise.resolve(null);
    }
    return core.answer(cmd, args);
  };
  const t = await openPage(shared.browser, answer);
  core.onEvent = (event, payload) => void t.push(event, payload).catch(() => {});
  try {
    // Three revisions of a text file and a binary, by the command line; bo
    // holds a lock on the binary.
    const ada = cliAs(scratch, server, "ada", "secret-pass");
    ada(["clone", "game", "cli-ws"]);
    const cliWs = join(scratch, "cli-ws");
    const big = randomBytes(3 * 1024 * 1024);
    writeFileSync(join(cliWs, "Notes.txt"), r1);
    writeFileSync(join(cliWs, "Big.bin"), big);
    ada(["checkin", "-m", "v1", "--all"], cliWs);
    for (const [text, message] of [
      [r2, "v2"],
      [r3, "v3"],
    ]) {
      ada(["checkout", "Notes.txt"], cliWs);
      writeFileSync(join(cliWs, "Notes.txt"), text);
      ada(["checkin", "-m", message, "--all"], cliWs);
    }
    // A check-in keeps its locks: ada lets the binary go for bo to take.
    ada(["lock", "release", "Big.bin"], cliWs);
    const bo = cliAs(scratch, server, "bo", "bo-pass");
    bo(["clone", "game", "bo-ws"]);
    bo(["checkout", "Big.bin"], join(scratch, "bo-ws"));

    // The desktop signs in and clones its own workspace.
    await t.page.goto(shared.site.origin + "/");
    await signInTrusting(t.page, server, "ada", "secret-pass");
    const ws = join(scratch, "desk-ws");
    await cloneOnlyRepository(core, ws);
    await t.page.reload();
    const page = t.page;
    await page.locator('[role="row"][data-path="Notes.txt"]').waitFor();
    const banner = page.getByTestId("checkin-result");
    const card = (message) => page.locator("[data-commit]", { hasText: message });
    const openHistory = async () => {
      await page.locator('[data-subtab="history"]').click();
      await card("v1").waitFor();
    };
    const restored = async (text) => {
      await page.locator('[data-subtab="files"]').click();
      await banner.getByText(text).waitFor();
    };

    // The History sub-tab: three commits, newest first.
    await openHistory();
    assert.deepEqual(await page.locator("[data-commit] .truncate.text-sm").allTextContents(), ["v3", "v2", "v1"]);

    // The timeline diff of r2 → r3.
    await card("v3").getByText("v3").click();
    await card("v3").getByRole("button", { name: "Diff" }).click();
    const timeline = page.getByRole("dialog", { name: "Timeline & diff" });
    await timeline.getByTestId("diff-counts").waitFor();
    assert.equal(await timeline.getByLabel("Base").inputValue(), "2");
    assert.deepEqual(
      await timeline
        .locator("[data-kind]")
        .evaluateAll((rows) => rows.map((r) => `${r.dataset.kind}:${r.lastElementChild.textContent}`)),
      ["ctx:alpha", "del:beta", "add:BETA", "ctx:gamma", "ctx:\u00a0"],
    );
    await timeline.getByRole("button", { name: "Close" }).click();

    // r1 restored: the bytes of r1, read-only like every file not checked out.
    await card("v1").getByText("v1").click();
    await card("v1").locator('[data-file="Notes.txt"]').getByRole("button", { name: "Get" }).click();
    await restored("r1 of Notes.txt restored");
    assert.equal(readFileSync(join(ws, "Notes.txt"), "utf8"), r1);
    assert.equal(statSync(join(ws, "Notes.txt")).mode & 0o222, 0);

    // The commit's files, then the whole project as of v1.
    await openHistory();
    await card("v3").getByTitle("Get commit files").click();
    await page.getByRole("menuitem", { name: /Commit files only/ }).click();
    await restored("1 file(s) restored from commit");
    assert.equal(readFileSync(join(ws, "Notes.txt"), "utf8"), r3);
    await openHistory();
    await card("v1").getByTitle("Get commit files").click();
    await page.getByRole("menuitem", { name: /Full project at this commit/ }).click();
    await restored("2 file(s) restored (full project at");
    assert.equal(readFileSync(join(ws, "Notes.txt"), "utf8"), r1);
    assert.ok(readFileSync(join(ws, "Big.bin")).equals(big));

    // A restore cancelled under a bandwidth limit: the dialogs go.
    unlinkSync(join(ws, "Big.bin"));
    await control(server, "/__test/faults", { bandwidth_bytes_per_sec: 64 * 1024 });
    await openHistory();
    await card("v1").getByTitle("Get commit files").click();
    await page.getByRole("menuitem", { name: /Full project at this commit/ }).click();
    const downloading = page.getByRole("dialog").filter({ has: page.getByRole("button", { name: "Cancel" }) });
    await downloading.getByRole("button", { name: "Cancel" }).click();
    await control(server, "/__test/faults", { bandwidth_bytes_per_sec: 0 });
    await page.locator('[data-subtab="files"]').click();
    await banner.getByText(/cancel/i).waitFor();
    assert.equal(await page.getByRole("dialog").count(), 0);
    // Whatever was cut short is not left in place half written.
    const left = join(ws, "Big.bin");
    assert.ok(!existsSync(left) || readFileSync(left).equals(big), "no half-written file");

    // Comments posted and listed again.
    await openHistory();
    await card("v2").getByRole("button", { name: "Discuss" }).click();
    const talk = page.getByRole("dialog", { name: "Comments" });
    await talk.getByText("No comments yet.").waitFor();
    await talk.getByPlaceholder("Write a comment…").fill("Gamma reads well");
    await talk.getByPlaceholder("Write a comment…").press("Enter");
    await talk.getByText("Comments (1)").waitFor();
    await talk.getByRole("button", { name: "Close" }).click();
    await card("v2").getByRole("button", { name: "Discuss" }).click();
    await talk.getByText("Gamma reads well").waitFor();
    await talk.getByRole("button", { name: "Close" }).click();

    const sent = await requestsOf(server);
    assert.ok(sent.some((r) => r.method === "POST" && /\/api\/comments\/[^/]+\/comments$/.test(r.path)));

    // The native command itself keeps a restore inside the workspace.
    await assert.rejects(
      core.answer("download_file_revision", {
        path: "Notes.txt",
        revision: 1,
        saveTo: join(scratch, "elsewhere.txt"),
      }),
    );
    assert.equal(existsSync(join(scratch, "elsewhere.txt")), false);
    assert.deepEqual(t.errors, []);
  } finally {
    await t.context.close();
    await core.stop();
    server.stop();
    rmSync(scratch, { recursive: true, force: true });
  }
});
