// The timeline's Unreal asset diff against the real native core and the test
// server: two revisions of a binary asset go to the fixture engine's editor.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { readFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { FixtureEngine, writeProject } from "./fixture_engine.mjs";
import { launch, openPage, serve } from "./harness.mjs";
import { cliPath, cloneOnlyRepository, realCoreSkip, startCore, startServer } from "./real_core.mjs";

const skip = realCoreSkip({ cli: true });

let browser;
let site;
before(async () => {
  if (skip) return;
  site = await serve();
  browser = await launch();
});
after(async () => {
  await browser?.close();
  site?.server.close();
});

function cli(scratch, server, user, password) {
  const env = { ...process.env, XDG_CONFIG_HOME: join(scratch, `config-${user}`), QUARVANE_PASSWORD: password };
  const run = (args, cwd = scratch) =>
    execFileSync(cliPath, args, { cwd, env, encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });
  run(["trust", server.url, "--yes"]);
  run(["login", server.url, "-u", user]);
  return run;
}

async function signIn(page, server) {
  await page.waitForSelector("text=Welcome to Quarvane");
  await page.fill('input[name="host"]', "127.0.0.1");
  await page.fill('input[name="port"]', String(server.port));
  await page.fill('input[name="username"]', "ada");
  await page.fill('input[name="password"]', "secret-pass");
  await page.getByRole("button", { name: "Sign in", exact: true }).click();
  await page.getByRole("button", { name: "Trust this server" }).click();
  await page.waitForSelector('nav[aria-label="Main"]');
}

// An asset revision: binary bytes (a NUL among them) that tell revisions apart.
const asset = (n) => Buffer.concat([Buffer.from("\0\0uasset-"), Buffer.from(`revision ${n}`)]);

test("a .uasset diff at r2 → r3 starts the fixture editor with -diff", { skip }, async () => {
  const scratch = mkdtempSync(join(tmpdir(), "quarvane-uasset-"));
  const server = await startServer(["--user", "ada:secret-pass:user", "--repo", "game"]);
  // The engine plug-in check asks a closed local port, never the maker's site.
  const core = startCore(undefined, ["--plugin-endpoint", "https://127.0.0.1:9"]);
  const engine = new FixtureEngine(join(scratch, "UE_5.3"));
  // The editor tells the test it ran through a pipe the test waits on.
  const started = join(scratch, "editor-started");
  execFileSync("mkfifo", [started]);
  engine.behave(`echo started > '${started}'\n`);
  const t = await openPage(browser, core.answer);
  core.onEvent = (event, payload) => void t.push(event, payload).catch(() => {});
  try {
    const ada = cli(scratch, server, "ada", "secret-pass");
    ada(["clone", "game", "cli-ws"]);
    const cliWs = join(scratch, "cli-ws");
    writeProject(join(cliWs, "Game.uproject"), { modules: [] });
    writeFileSync(join(cliWs, "Hero.uasset"), asset(1));
    ada(["checkin", "-m", "v1", "--all"], cliWs);
    for (const n of [2, 3]) {
      ada(["checkout", "Hero.uasset"], cliWs);
      writeFileSync(join(cliWs, "Hero.uasset"), asset(n));
      ada(["checkin", "-m", `v${n}`, "--all"], cliWs);
    }

    await t.page.goto(site.origin + "/");
    await signIn(t.page, server);
    const ws = join(scratch, "desk-ws");
    await cloneOnlyRepository(core, ws);
    await core.answer("set_unreal_engine_path", { enginePath: engine.root });
    await t.page.reload();
    const page = t.page;
    await page.locator('[role="row"][data-path="Hero.uasset"]').waitFor();

    await page.locator('[data-subtab="history"]').click();
    const card = page.locator("[data-commit]", { hasText: "v3" });
    await card.getByText("v3").click();
    await card.getByRole("button", { name: "Diff" }).click();
    const timeline = page.getByRole("dialog", { name: "Timeline & diff" });
    await timeline.getByText("Binary file - no inline text diff.").waitFor();
    await timeline
      .getByText("Opens Unreal's native asset diff (Blueprint graph, etc.). The editor takes a moment to boot.")
      .waitFor();

    const editorRan = readFile(started, "utf8");
    await timeline.getByRole("button", { name: "Open diff in Unreal (r2 → r3)" }).click();
    assert.equal(await editorRan, "started\n");
    const [uproject, flag, from, to] = engine.argvOf("UnrealEditor.exe");
    assert.equal(uproject, join(ws, "Game.uproject"));
    assert.equal(flag, "-diff");
    assert.deepEqual(readFileSync(from), asset(2));
    assert.deepEqual(readFileSync(to), asset(3));
    assert.match(from, /qv-Rev-2-Hero\.uasset$/);
    assert.equal(await timeline.locator(".text-danger").count(), 0);
    assert.deepEqual(t.errors, []);
  } finally {
    await t.context.close();
    await core.stop();
    server.stop();
    rmSync(scratch, { recursive: true, force: true });
  }
});
