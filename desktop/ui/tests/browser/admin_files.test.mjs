// The repository files page in the built page under the content policy:
// obliterations against the recording fake with pushed progress, and 1,200
// files obliterated through the real native core and the test server.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launch, openPage, reject, serve, withPage } from "./harness.mjs";
import { fakeNative, user } from "./fake_native.mjs";
import { cliPath, realCoreSkip, requestsOf, startCore, startServer } from "./real_core.mjs";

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

async function openFiles(page) {
  await page.getByRole("link", { name: "Admin" }).click();
  await page.waitForSelector("text=Admin Panel");
  await page.locator('[data-entry="files"]').click();
}

const pathOf = (i) => `Content/Area_${Math.floor(i / 100)}/Level_${i}.umap`;
const repoFile = (i, extra = {}) => ({
  id: i + 1,
  path: pathOf(i),
  current_revision: 1,
  file_size: 2048,
  is_deleted: false,
  created_at: "2026-01-01T00:00:00Z",
  updated_at: "2026-01-01T00:00:00Z",
  ...extra,
});
const progress = (batch, processed, deleted) => ({
  batch,
  total_batches: 3,
  files_processed: processed,
  total_files: 1200,
  files_deleted: deleted,
  revisions_deleted: deleted,
  chunks_deleted: deleted * 2,
});

test("1,200 paths obliterated with pushed progress, once, and a failure that says what went", async () => {
  let listing = Array.from({ length: 1200 }, (_, i) => repoFile(i));
  const runs = [];
  const overrides = {
    get_current_user: user("admin"),
    admin_list_repositories: [{ id: 5, name: "Game", description: null, storage_path: "", is_active: true }],
    admin_list_repository_files: () => listing,
    admin_obliterate_files: (args) => new Promise((resolve, fail) => runs.push({ args, resolve, fail })),
  };
  await withPage(browser, site, fakeNative(overrides), "/", async ({ page, calls, nextCall, push }) => {
    await openFiles(page);
    await page.waitForSelector("text=1200 file(s)");
    const button = page.getByRole("button", { name: /Obliterate \(/ });
    await page.getByLabel("Select all").check();
    await page.waitForSelector("text=Obliterate (1200)");
    // A filter drops the paths it hides: nothing unseen is obliterated.
    await page.getByPlaceholder("Filter paths...").fill("area_3/");
    await page.waitForSelector("text=100 file(s) (filtered from 1200)");
    assert.equal(await button.textContent(), " Obliterate (100)");
    await page.getByPlaceholder("Filter paths...").fill("");
    assert.equal(await page.getByLabel("Select all").getAttribute("aria-checked"), "mixed");
    await page.getByLabel("Select all").click();
    await page.waitForSelector("text=Obliterate (1200)");

    await button.click();
    const dialog = page.getByRole("dialog", { name: "Obliterate Files" });
    await dialog.getByText("Permanently delete 1200 file(s)").waitFor();
    await dialog.getByRole("button", { name: "Obliterate" }).click();
    await nextCall("admin_obliterate_files", { past: true });
    const listen = calls.findIndex((c) => c.cmd === "plugin:event|listen" && c.args.event === "obliterate-progress");
    assert.ok(listen >= 0 && listen < calls.findIndex((c) => c.cmd === "admin_obliterate_files"));
    await page.waitForSelector("text=Obliterating 1200 file(s)...");
    await push("obliterate-progress", progress(1, 0, 0));
    await page.waitForSelector("text=Obliterating batch 1/3...");
    await push("obliterate-progress", progress(2, 500, 500));
    await push("obliterate-progress", progress(3, 1000, 1000));
    await page.waitForSelector("text=1000 / 1200 files (83%)");
    await page.waitForSelector("text=1000 files, 1000 revisions deleted");
    // A second click on the running confirmation sends nothing.
    const running = dialog.getByRole("button", { name: "Obliterating..." });
    assert.equal(await running.isDisabled(), true);
    await running.dispatchEvent("click");
    assert.equal(runs.length, 1);
    assert.equal(runs[0].args.repoId, 5);
    assert.deepEqual([...runs[0].args.paths].sort(), listing.map((f) => f.path).sort());

    const listed = calls.filter((c) => c.cmd === "admin_list_repository_files").length;
    listing = listing.slice(0, 600);
    runs[0].resolve({ files_deleted: 1200, revisions_deleted: 1300, chunks_deleted: 2400 });
    await page.waitForSelector("text=Obliterated 1200 file(s), 1300 revision(s), 2400 chunk(s)");
    await page.waitForSelector("text=600 file(s)");
    assert.equal(calls.filter((c) => c.cmd === "admin_list_repository_files").length, listed + 1);
    assert.equal(await dialog.count(), 0);
    assert.equal(await page.locator('[data-testid="obliterate-progress"]').count(), 0);

    // A failure in the second batch: the list is read again and the error
    // adds what the first batch removed.
    await page.getByLabel("Select all").check();
    await button.click();
    await dialog.getByRole("button", { name: "Obliterate" }).click();
    await nextCall("admin_obliterate_files", { past: true, test: (a) => a.paths.length === 600 });
    await push("obliterate-progress", { ...progress(1, 0, 0), total_batches: 2, total_files: 600 });
    await push("obliterate-progress", { ...progress(2, 500, 500), total_batches: 2, total_files: 600 });
    await page.waitForSelector("text=Obliterating batch 2/2...");
    listing = listing.slice(500);
    runs[1].fail(reject({ code: "SERVER_ERROR", error: "Server error: storage offline" }));
    await page.waitForSelector(
      '[role="alert"] >> text=Server error: storage offline (batches 1 to 1 of 2 were already obliterated: 500 file(s), 500 revision(s), 1000 chunk(s))',
    );
    await page.waitForSelector("text=100 file(s)");
    assert.equal(runs.length, 2);
  });
});

const skip = realCoreSkip({ cli: true });

test("on the real core: 1,200 files obliterated in batches of 500, 500 and 200", { skip }, async () => {
  const scratch = mkdtempSync(join(tmpdir(), "quarvane-admin-files-"));
  const server = await startServer(["--user", "root:root-pass-1:admin", "--repo", "game"]);
  const core = startCore();
  try {
    const env = { ...process.env, XDG_CONFIG_HOME: join(scratch, "config"), QUARVANE_PASSWORD: "root-pass-1" };
    const cli = (args, cwd = scratch) => execFileSync(cliPath, args, { cwd, env, stdio: ["ignore", "pipe", "pipe"] });
    cli(["trust", server.url, "--yes"]);
    cli(["login", server.url, "-u", "root"]);
    cli(["clone", "game", "ws"]);
    const ws = join(scratch, "ws");
    for (let i = 0; i < 1200; i++) {
      mkdirSync(join(ws, "Content", `Area_${Math.floor(i / 100)}`), { recursive: true });
      writeFileSync(join(ws, pathOf(i)), `level ${i}\n`);
    }
    cli(["checkin", "-m", "levels", "--all"], ws);

    await core.answer("trust_server", { url: server.url, fingerprint: server.fingerprint });
    await core.answer("login", { serverUrl: server.url, username: "root", password: "root-pass-1" });
    const t = await openPage(browser, (cmd, args) => core.answer(cmd, args));
    const batches = [];
    core.onEvent = (event, payload) => {
      if (event === "obliterate-progress") batches.push(`${payload.batch}/${payload.total_batches}`);
      void t.push(event, payload).catch(() => {});
    };
    try {
      const { page } = t;
      await page.goto(site.origin + "/");
      await openFiles(page);
      await page.waitForSelector("text=1200 file(s)");
      await page.getByLabel("Select all").check();
      await page.getByRole("button", { name: "Obliterate (1200)" }).click();
      await page.getByRole("dialog", { name: "Obliterate Files" }).getByRole("button", { name: "Obliterate" }).click();
      await page.waitForSelector("text=/Obliterated 1200 file\\(s\\)/");
      await page.waitForSelector("text=No files in this repository");
      const sent = (await requestsOf(server)).filter((r) => r.method === "POST" && r.path.endsWith("/obliterate"));
      assert.deepEqual(
        sent.map((r) => JSON.parse(r.body).paths.length),
        [500, 500, 200],
      );
      assert.deepEqual(batches, ["1/3", "2/3", "3/3", "3/3"]);
      assert.deepEqual(t.errors, []);
    } finally {
      await t.context.close();
    }
  } finally {
    await core.stop();
    server.stop();
    rmSync(scratch, { recursive: true, force: true });
  }
});
