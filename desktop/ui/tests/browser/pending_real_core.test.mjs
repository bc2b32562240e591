// Pending changes against the real native core and the test server, with
// the command-line client as the other side: changelists made, filled by
// dragging, checked in and deleted, a file dismissed, a release asked of
// another user's lock.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { openPage } from "./harness.mjs";
import {
  cliAs,
  cloneOnlyRepository,
  realCoreSkip,
  requestsOf,
  sharedBrowser,
  signInTrusting,
  startCore,
  startServer,
} from "./real_core.mjs";

const skip = realCoreSkip({ cli: true });

const shared = sharedBrowser(skip);

// The workspace's changelists as the core keeps them on disk.
const changelistsOn = (ws) => {
  const name = readdirSync(join(ws, ".quarvane")).find((f) => /^changelists_.*\.json$/.test(f));
  return JSON.parse(readFileSync(join(ws, ".quarvane", name), "utf8")).changelists;
};
const filesOf = (lists, name) => lists.find((l) => l.name === name)?.files;

test(
  "pending changes on the real core: changelists, a drag, a check-in, a dismissal, a release request",
  { skip },
  async () => {
    const scratch = mkdtempSync(join(tmpdir(), "quarvane-pending-"));
    const server = await startServer(["--user", "ada:secret-pass:user", "--user", "bo:bo-pass:user", "--repo", "game"]);
    const core = startCore();
    // The dismissal's native answers: the page drops the row before it sends
    // the list, so the file is read after its answer.
    const dismissals = [];
    const t = await openPage(shared.browser, (cmd, args) => {
      const answer = core.answer(cmd, args);
      if (cmd === "set_dismissed_paths") dismissals.push(answer);
      return answer;
    });
    core.onEvent = (event, payload) => void t.push(event, payload).catch(() => {});
    try {
      const ada = cliAs(scratch, server, "ada", "secret-pass");
      ada(["clone", "game", "cli-ws"]);
      const cliWs = join(scratch, "cli-ws");
      for (const name of ["A.txt", "B.txt", "C.txt"]) writeFileSync(join(cliWs, name), `${name} one\n`);
      ada(["checkin", "-m", "v1", "--all"], cliWs);
      ada(["lock", "release", "A.txt", "B.txt", "C.txt"], cliWs);
      const bo = cliAs(scratch, server, "bo", "bo-pass");
      bo(["clone", "game", "bo-ws"]);
      bo(["checkout", "C.txt"], join(scratch, "bo-ws"));

      // The desktop's workspace: two files checked out and edited, two new.
      const page = t.page;
      await page.goto(shared.site.origin + "/");
      await signInTrusting(page, server, "ada", "secret-pass");
      const ws = join(scratch, "desk-ws");
      await cloneOnlyRepository(core, ws);
      await core.answer("checkout_files", { paths: ["A.txt", "B.txt"] });
      writeFileSync(join(ws, "A.txt"), "A.txt two\n");
      writeFileSync(join(ws, "B.txt"), "B.txt two\n");
      writeFileSync(join(ws, "D.txt"), "new\n");
      writeFileSync(join(ws, "E.txt"), "scratch notes\n");
      await page.reload();
      await page.locator('[role="row"][data-path="A.txt"]').waitFor();
      await page.getByRole("button", { name: /^Pending/ }).click();
      await page.getByText("My Pending Changes (4)").waitFor();
      // Cards by id: a card's text also holds the names in its "Move to..." menu.
      const card = (id) => page.locator(`[data-changelist="${id}"]`);
      const row = (id, path) => card(id).locator(`[data-cl-path="${path}"]`);

      // A changelist made, and B dragged into it.
      await page.getByRole("button", { name: "New Changelist" }).click();
      await page.getByPlaceholder("Changelist name...").fill("Art");
      await page.getByRole("button", { name: "Create" }).click();
      const made = page.locator('[data-changelist]:not([data-changelist="0"])');
      await made.getByText("Art (0 files)").waitFor();
      const art = await made.getAttribute("data-changelist");
      await row(0, "B.txt").dragTo(card(art));
      await row(art, "B.txt").waitFor();
      assert.deepEqual(filesOf(changelistsOn(ws), "Art"), ["B.txt"], "the move is on disk");

      // The Art changelist checked in: one commit, and B reaches the command line.
      await row(art, "B.txt").click();
      await card(art).getByTestId("selected-count").getByText("1 of 1 file selected").waitFor();
      await card(art).getByPlaceholder("Describe your changes...").fill("art pass");
      await card(art).getByRole("button", { name: "Checkin Selected" }).click();
      await card(art).getByText("Art (0 files)").waitFor();
      const commits = (await requestsOf(server)).filter(
        (r) => r.method === "POST" && /^\/api\/files\/[^/]+\/commit$/.test(r.path),
      );
      assert.equal(commits.length, 2, "v1 by the command line, then the changelist's");
      assert.ok(commits[1].body.includes("art pass"));
      ada(["sync"], cliWs);
      assert.equal(readFileSync(join(cliWs, "B.txt"), "utf8"), "B.txt two\n");

      // E dismissed: gone from the view, kept on disk, recorded.
      await row(0, "E.txt").getByRole("button", { name: "Remove" }).click();
      await row(0, "E.txt").waitFor({ state: "detached" });
      await t.nextCall("set_dismissed_paths", { past: true });
      await Promise.all(dismissals);
      assert.ok(existsSync(join(ws, "E.txt")));
      assert.deepEqual(JSON.parse(readFileSync(join(ws, ".quarvane", "dismissed.json"), "utf8")), ["E.txt"]);

      // A dragged into Art, and Art deleted after its question: A goes back to Default.
      await row(0, "A.txt").dragTo(card(art));
      await row(art, "A.txt").waitFor();
      // The new file D, which nothing checked out, stays where it was put,
      // also once the changelists are read again.
      await row(0, "D.txt").dragTo(card(art));
      await row(art, "D.txt").waitFor();
      assert.deepEqual(filesOf(changelistsOn(ws), "Art"), ["A.txt", "D.txt"]);
      const asked = [];
      page.once("dialog", (d) => {
        asked.push(d.message());
        void d.accept();
      });
      await card(art).getByTitle("Delete changelist").click();
      await card(art).waitFor({ state: "detached" });
      assert.deepEqual(asked, ["Delete this changelist? Files will be moved back to Default."]);
      await row(0, "A.txt").waitFor();
      await row(0, "D.txt").waitFor();
      assert.equal(filesOf(changelistsOn(ws), "Art"), undefined);

      // Bo's lock on C: a release asked of bo as a task.
      const lock = page.locator('[data-lock="C.txt"]');
      await lock.getByRole("button", { name: "Request Release" }).click();
      await lock.getByText("Requested").waitFor();
      const tasks = (await requestsOf(server)).filter((r) => r.method === "POST" && /^\/api\/tasks\//.test(r.path));
      assert.equal(tasks.length, 1);
      assert.ok(tasks[0].body.includes("Release lock: C.txt"));
      assert.deepEqual(t.errors, []);
    } finally {
      await t.context.close();
      await core.stop();
      server.stop();
      rmSync(scratch, { recursive: true, force: true });
    }
  },
);
