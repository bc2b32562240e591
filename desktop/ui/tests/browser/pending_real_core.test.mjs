// Pending changes against the real native core and the test server, with
// the command-line client as the other side: changelists made, filled by
// dragging, checked in and deleted, a file dismissed, a release asked of
// another user's lock, a lock a check-in kept told from one taken in
// another workspace; and the panel at every window size, with long paths
// and a long changelist name.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { openPage } from "./harness.mjs";
import { checkEverySize } from "./contrast_checks.mjs";
import { layoutFaults, outsideWindow } from "./layout_checks.mjs";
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
  "pending changes on the real core: changelists, a drag, a check-in keeping its lock, a dismissal, a release request, every size",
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
      const deep = "Content/Characters/Heroes/Paladin/Animations/Locomotion";
      const boFile = `${deep}/Paladin_Run_Forward_Loop_Root_Motion_Retargeted.uasset`;
      mkdirSync(join(cliWs, deep), { recursive: true });
      const names = ["A.txt", "B.txt", "C.txt", "Elsewhere.txt", boFile];
      for (const name of names) writeFileSync(join(cliWs, name), `${name} one\n`);
      ada(["checkin", "-m", "v1", "--all"], cliWs);
      ada(["lock", "release", ...names], cliWs);
      // Ada's other workspace, the command line's, holds a lock of hers.
      ada(["checkout", "Elsewhere.txt"], cliWs);
      const bo = cliAs(scratch, server, "bo", "bo-pass");
      bo(["clone", "game", "bo-ws"]);
      bo(["checkout", "C.txt", boFile], join(scratch, "bo-ws"));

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

      // The check-in kept B's lock, still ada's on the server; the panel
      // does not offer it as one of another workspace's, as it does the
      // command line's lock.
      assert.match(ada(["lock", "list"], cliWs), /B\.txt.*ada/);
      await page.getByRole("button", { name: "Status", exact: true }).click();
      const elsewhere = page.locator("[data-own-lock]");
      await page.locator('[data-own-lock="Elsewhere.txt"]').waitFor();
      assert.deepEqual(await elsewhere.evaluateAll((els) => els.map((e) => e.dataset.ownLock)), ["Elsewhere.txt"]);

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

      // At every size, in both looks: a long path's lock can be asked for,
      // the other workspace's lock let go, and a long changelist name read.
      const longName = "Warehouse level lighting and prop pass";
      await page.getByRole("button", { name: "New Changelist" }).click();
      await page.getByPlaceholder("Changelist name...").fill(longName);
      await page.getByRole("button", { name: "Create" }).click();
      await page.getByText(`${longName} (0 files)`).waitFor();
      const release = page.locator(`[data-lock="${boFile}"]`).getByRole("button", { name: "Request Release" });
      const unlock = page.locator('[data-own-lock="Elsewhere.txt"]').getByRole("button", { name: "Force Unlock" });
      const listName = page.locator(`[data-changelist] [title="${longName}"]`);
      await checkEverySize(page, "the pending panel", {
        also: async () => {
          const faults = await layoutFaults(page, "main");
          for (const [control, what] of [
            [release, "Request Release"],
            [unlock, "Force Unlock"],
            [listName, "the changelist's name"],
          ]) {
            await control.scrollIntoViewIfNeeded();
            faults.push(...(await outsideWindow(page, control, what)));
          }
          const { width } = await listName.boundingBox();
          if (width < 150) faults.push(`the changelist's name is cut to ${width} px`);
          return faults;
        },
      });
      assert.deepEqual(t.errors, []);
    } finally {
      await t.context.close();
      await core.stop();
      server.stop();
      rmSync(scratch, { recursive: true, force: true });
    }
  },
);
