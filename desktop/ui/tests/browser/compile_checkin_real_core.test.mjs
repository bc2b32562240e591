// A C++ check-in against the real native core, the test server and the
// fixture engine: it compiles first, commits with compiledOk, and the
// binaries the compile built are published for its commit.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { FixtureEngine, writeProject } from "./fixture_engine.mjs";
import { launch, openPage, serve } from "./harness.mjs";
import { cliPath, cloneOnlyRepository, realCoreSkip, requestsOf, startCore, startServer } from "./real_core.mjs";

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

const quoted = (text) => `'${String(text).replaceAll("'", `'\\''`)}'`;

test("a C++ check-in compiles first, commits with compiledOk and publishes its binaries", { skip }, async () => {
  const scratch = mkdtempSync(join(tmpdir(), "quarvane-compile-checkin-"));
  const server = await startServer(["--user", "ada:secret-pass:user", "--repo", "game"]);
  // The engine plug-in check asks a closed local port, never the maker's site.
  const core = startCore(undefined, ["--plugin-endpoint", "https://127.0.0.1:9"]);
  const engine = new FixtureEngine(join(scratch, "UE_5.3"));
  const ws = join(scratch, "desk-ws");
  // The compile builds the editor module the way the engine lays it out.
  const binaries = join(ws, "Binaries/Win64");
  engine.behave(
    `mkdir -p ${quoted(binaries)}\n` +
      `printf '%s' '{"BuildId": "fixture-1", "Modules": {"Game": "UnrealEditor-Game.dll"}}'` +
      ` > ${quoted(join(binaries, "UnrealEditor.modules"))}\n` +
      `printf 'editor module' > ${quoted(join(binaries, "UnrealEditor-Game.dll"))}\n` +
      "printf '%s\\n' 'Building GameEditor...'\nexit 0\n",
  );
  const checkins = [];
  const answer = (cmd, args) => {
    if (cmd === "checkin_files") checkins.push(args);
    return core.answer(cmd, args);
  };
  const t = await openPage(browser, answer);
  core.onEvent = (event, payload) => void t.push(event, payload).catch(() => {});
  try {
    const ada = cli(scratch, server, "ada", "secret-pass");
    ada(["clone", "game", "cli-ws"]);
    const cliWs = join(scratch, "cli-ws");
    writeProject(join(cliWs, "Game.uproject"));
    mkdirSync(join(cliWs, "Source/Game"), { recursive: true });
    writeFileSync(join(cliWs, "Source/Game/Game.cpp"), "// game\n");
    ada(["checkin", "-m", "project", "--all"], cliWs);

    await t.page.goto(site.origin + "/");
    await signIn(t.page, server);
    await cloneOnlyRepository(core, ws);
    await core.answer("set_unreal_engine_path", { enginePath: engine.root });
    writeFileSync(join(ws, "Source/Game/Extra.cpp"), "// extra\n");
    await t.page.reload();
    const page = t.page;
    await page.getByRole("toolbar", { name: "Unreal" }).getByRole("button", { name: "Compile" }).waitFor();
    for (const folder of ["Source", "Source/Game"])
      await page.locator(`[role="row"][data-folder="${folder}"]`).getByTitle("Expand").click();
    // A new file is added first, then checked in.
    await page.locator('[role="row"][data-path="Source/Game/Extra.cpp"]').click();
    const bar = page.getByTestId("selection-bar");
    await bar.getByRole("button", { name: "Add" }).click();
    await bar.getByRole("button", { name: "Checkin" }).click();
    const dialog = page.getByRole("dialog", { name: "Checkin Files" });
    await dialog.getByPlaceholder("Enter commit message...").fill("Extra module code");
    await dialog.getByRole("button", { name: "Checkin" }).click();

    await page.getByTestId("checkin-result").getByText("1 file(s) checked in.").waitFor();
    assert.deepEqual(checkins, [
      { paths: ["Source/Game/Extra.cpp"], message: "Extra module code", deletePaths: [], compiledOk: true },
    ]);
    assert.ok(engine.ran("Build.bat"), "the compile ran the engine's build tool");

    // The commit's binaries go up in the background; each phase is one line.
    const lines = page.getByTestId("build-lines");
    await lines.getByText("--- Editor binaries: publishing (2 files) ---").waitFor();
    const shown = await lines
      .locator("[data-line]")
      .evaluateAll((rows) => rows.map((r) => r.textContent.trim()).filter((l) => l.startsWith("---")));
    assert.deepEqual(shown, [
      "--- Compiling before checkin... ---",
      "--- Process exited with code 0 ---",
      "--- Compilation OK, proceeding with checkin... ---",
      "--- Editor binaries: scanning ---",
      "--- Editor binaries: uploading (2 files) ---",
      "--- Editor binaries: publishing (2 files) ---",
    ]);
    const sent = await requestsOf(server);
    assert.ok(sent.some((r) => r.method === "POST" && /^\/api\/binaries\/[^/]+\/publish$/.test(r.path)));
    assert.deepEqual(t.errors, []);
  } finally {
    await t.context.close();
    await core.stop();
    server.stop();
    rmSync(scratch, { recursive: true, force: true });
  }
});
