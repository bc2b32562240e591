// The Unreal toolbar against the real native core, the test server and the
// fixture engine: detection and the engine path, a compile's streamed
// output (a long one to its last line), a failing and a hanging tool
// (stopped with its process tree), packaging into Packages/Development/,
// and a build publish with its progress and result card, and one
// cancelled; the header at every window size, what does not fit it reached
// through "More actions".
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launch, openPage, serve } from "./harness.mjs";
import { FixtureEngine, processGone, whenGone, writeProject } from "./fixture_engine.mjs";
import { cloneOnlyRepository, control, realCoreSkip, startCore, startServer } from "./real_core.mjs";
import { checkEverySize, windowSizes } from "./contrast_checks.mjs";
import { layoutFaults, outsideWindow } from "./layout_checks.mjs";

const skip = realCoreSkip();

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

// Holds the server's replies to `route` (after its handler ran) until
// released, and resolves once one is held.
const hold = (server, route) => control(server, "/__test/holds", { points: [{ route, nth: 1, when: "after" }] });
const whenHeld = (server) => control(server, "/__test/holds/wait?count=1&timeout_ms=120000", undefined, "GET");
const releaseHolds = (server) => control(server, "/__test/holds", undefined, "DELETE");

// The header's controls of a C++ project with its engine unknown, as the
// header names them and as the more-actions menu does.
const headerControls = [
  { name: "Sync", button: { name: /^Sync/ }, item: { name: /^Sync/ } },
  { name: "Status", button: { name: "Status", exact: true }, item: { name: "Status", exact: true } },
  { name: "Open Editor", button: { name: "Open Editor", exact: true }, item: { name: "Open Editor", exact: true } },
  { name: "the plug-in", testId: "plugin-status", item: { name: /^Plugin/ } },
  { name: "Compile", button: { name: "Compile", exact: true }, item: { name: "Compile", exact: true } },
  { name: "Package", button: { name: "Package", exact: true }, item: { name: "Package", exact: true } },
  ...["Open Project Folder", "Publish Build"].map((name) => ({
    name,
    button: { name, exact: true },
    item: { name, exact: true },
  })),
];

// Each header control in the header inside the window, or else an item of
// the more-actions menu inside the window: the faults, and the controls
// found in the menu.
async function headerReach(page) {
  const faults = [];
  const inMenu = [];
  for (const control of headerControls) {
    const inline = control.testId ? page.getByTestId(control.testId) : page.getByRole("button", control.button);
    if ((await inline.count()) > 0 && (await inline.isVisible()))
      faults.push(...(await outsideWindow(page, inline, `${control.name} in the header`)));
    else inMenu.push(control);
  }
  const more = page.getByRole("button", { name: "More actions" });
  faults.push(...(await outsideWindow(page, more, "More actions")));
  await more.click();
  const menu = page.getByRole("menu");
  await menu.waitFor();
  faults.push(...(await outsideWindow(page, menu, "the more-actions menu")));
  for (const control of inMenu) {
    const item = menu.getByRole("menuitem", control.item);
    if ((await item.count()) !== 1) faults.push(`${control.name} is neither in the header nor in the menu`);
    else faults.push(...(await outsideWindow(page, item, `${control.name} in the menu`)));
  }
  for (const name of [/^Force Sync/, /^Set Engine Path/])
    faults.push(...(await outsideWindow(page, menu.getByRole("menuitem", { name }), `${name} in the menu`)));
  await more.click();
  await menu.waitFor({ state: "detached" });
  return { faults, inMenu: inMenu.map((c) => c.name) };
}

test("toolbar, tool runs, packaging and publishing on the real core", { skip }, async () => {
  const scratch = mkdtempSync(join(tmpdir(), "quarvane-unreal-"));
  const engine = new FixtureEngine(join(scratch, "UE_5.3"));
  const server = await startServer(["--user", "ada:secret-pass:user", "--repo", "game"]);
  // The plug-in endpoint is a closed local port: the check fails at once
  // and nothing leaves the machine.
  const core = startCore(undefined, ["--plugin-endpoint", "https://127.0.0.1:9"]);
  const questions = [];
  const answer = (cmd, args) => {
    if (cmd === "plugin:dialog|ask") {
      questions.push(args);
      return false;
    }
    if (cmd === "plugin:dialog|open")
      return args.options.title === "Select Unreal Engine installation folder" ? engine.root : null;
    return core.answer(cmd, args);
  };
  const t = await openPage(browser, answer);
  core.onEvent = t.relay;
  const { page } = t;
  try {
    // A window wide enough for the whole toolbar: narrower ones put
    // controls into the more-actions menu.
    await page.setViewportSize({ width: 1600, height: 900 });
    await page.goto(site.origin + "/");
    await signIn(page, server);
    const ws = join(scratch, "ws");
    await cloneOnlyRepository(core, ws);
    writeProject(join(ws, "Shooter.uproject"), { association: "5.3", modules: ["Shooter"] });
    await page.reload();

    // Detection on the first load: the toolbar, no engine yet.
    const toolbar = page.getByRole("toolbar", { name: "Unreal" });
    await toolbar.getByRole("button", { name: "Compile" }).waitFor();
    assert.equal(await toolbar.getByRole("button", { name: "Package" }).isDisabled(), true);
    const more = page.getByRole("button", { name: "More actions" });

    // The header at every size from 800×600 up, in both looks.
    await page.getByTestId("plugin-status").and(page.locator(":enabled")).waitFor();
    const putAway = new Map();
    await checkEverySize(page, "the header of a C++ project", {
      sizes: [...windowSizes, { width: 1100, height: 800 }],
      also: async (size) => {
        const { faults, inMenu } = await headerReach(page);
        putAway.set(size.width, inMenu);
        return [...faults, ...(await layoutFaults(page))];
      },
    });
    assert.ok(putAway.get(800).includes("Publish Build"), `put away at 800×600: ${putAway.get(800)}`);
    // A control put away does what its header button does.
    await page.setViewportSize(windowSizes.at(-1));
    await more.click();
    await page.getByRole("menu").getByRole("menuitem", { name: "Publish Build", exact: true }).click();
    const publishDialog = page.getByRole("dialog", { name: "Publish Build" });
    assert.deepEqual(await outsideWindow(page, publishDialog, "the publish dialog"), []);
    await publishDialog.getByRole("button", { name: "Cancel" }).click();
    await publishDialog.waitFor({ state: "detached" });
    await page.setViewportSize({ width: 1600, height: 900 });

    await more.click();
    const setPath = page.getByRole("menuitem", { name: /^Set Engine Path\.\.\./ });
    assert.match(await setPath.textContent(), /Not configured$/);
    await setPath.click();
    await page.getByRole("menuitem").first().waitFor({ state: "detached" });
    // The chosen folder is stored and the project read again.
    await toolbar.getByRole("button", { name: "Package" }).and(page.locator(":enabled")).waitFor();
    await more.click();
    assert.equal(await setPath.textContent(), `Set Engine Path...${engine.root}`);
    await more.click();
    assert.match(readFileSync(join(ws, ".quarvane/config.toml"), "utf8"), /engine_path/);

    // A compile: its lines streamed to the panel, then the banner.
    const panel = page.getByRole("region", { name: "Build Output" });
    const banner = page.getByTestId("build-banner");
    const lines = () =>
      panel.locator("[data-line]").evaluateAll((ls) => ls.map((l) => [l.textContent, l.dataset.tone]));
    engine.print(["[1/2] Compile Shooter.cpp", "Shooter.cpp(3): warning C4996: old call", "Compilation OK"]);
    await toolbar.getByRole("button", { name: "Compile" }).click();
    await banner.getByText("Build succeeded").waitFor();
    assert.deepEqual(await lines(), [
      ["[1/2] Compile Shooter.cpp", "normal"],
      ["Shooter.cpp(3): warning C4996: old call", "warning"],
      ["Compilation OK", "success"],
      ["\n--- Process exited with code 0 ---", "normal"],
    ]);
    assert.deepEqual(engine.argvOf("Build.bat").slice(0, 3), ["ShooterEditor", "Win64", "Development"]);

    // A long run: the tool's lines come far faster than one a frame, and the
    // panel ends on its last line and the exit, scrolled into view.
    const long = 59_999;
    engine.flood(long);
    await toolbar.getByRole("button", { name: "Compile" }).click();
    await banner.getByText("Build succeeded").waitFor();
    const scroller = panel.getByTestId("build-lines");
    await scroller.getByText("--- Process exited with code 0 ---").waitFor();
    const tail = await scroller.evaluate((box) => {
      const rows = [...box.querySelectorAll("[data-line]")];
      const inside = (el) => {
        const r = el.getBoundingClientRect();
        const b = box.getBoundingClientRect();
        return r.height > 0 && r.top >= b.top - 0.5 && r.bottom <= b.bottom + 0.5;
      };
      return rows.slice(-2).map((row) => [row.textContent, inside(row)]);
    });
    assert.deepEqual(tail, [
      [`[${long}/${long}] Compile Module.gen.${long}.cpp`, true],
      ["\n--- Process exited with code 0 ---", true],
    ]);

    // Exit 3.
    engine.print(["Shooter.cpp(9): error C2065: undeclared"], { code: 3 });
    await toolbar.getByRole("button", { name: "Compile" }).click();
    await banner.getByText("Build failed (exit code 3)").waitFor();
    await panel.getByTestId("build-state").getByText("Build Failed").waitFor();
    assert.equal((await lines())[0][1], "error");

    // A hanging tool: Stop ends it and every process it started.
    engine.hang();
    await toolbar.getByRole("button", { name: "Compile" }).click();
    await panel.getByText("ready", { exact: true }).waitFor();
    const pids = engine.recordedPids();
    assert.equal(pids.length, 3);
    await toolbar.getByRole("button", { name: "Stop" }).click();
    await banner.getByText("Build cancelled").waitFor();
    await Promise.all(pids.map(whenGone));
    assert.deepEqual(pids.map(processGone), [true, true, true]);
    assert.match(await panel.textContent(), /--- Stop requested ---.*--- Build cancelled ---/s);

    // Packaging into Packages/Development/ for this machine's platform.
    engine.packages();
    await toolbar.getByRole("button", { name: "Package" }).click();
    const packageDialog = page.getByRole("dialog", { name: "Package Game" });
    await packageDialog.getByText("Packages/Development/").waitFor();
    await packageDialog.getByRole("button", { name: "Package" }).click();
    await banner.getByText("Build succeeded").waitFor();
    assert.ok(existsSync(join(ws, "Packages/Development/Windows/Game.exe")));
    const uat = engine.argvOf("RunUAT.bat");
    assert.ok(uat.includes("-platform=Linux") && uat.includes("-pak") && uat.includes("-compressed"), uat.join(" "));
    assert.ok(!uat.includes("-clean"));

    // Publishing: the only packaged configuration is chosen; the publish is
    // held at its end so its progress can be read.
    const publish = async (version) => {
      await toolbar.getByRole("button", { name: "Publish Build" }).click();
      const dialog = page.getByRole("dialog", { name: "Publish Build" });
      await dialog.getByRole("combobox", { name: "Configuration" }).waitFor();
      assert.equal(await dialog.getByRole("combobox", { name: "Configuration" }).inputValue(), "Development");
      await page.getByPlaceholder("e.g. 0.1.0 or 2026-04-25-rc1").fill(version);
      await page.getByPlaceholder("What's in this build?").fill("   ");
      await dialog.getByRole("button", { name: "Publish" }).click();
      return page.getByRole("dialog", { name: "Publishing Build..." });
    };
    const card = page.getByTestId("publish-result");
    await hold(server, "POST /api/builds/*/publish");
    const publishing = await publish(" 0.1.0 ");
    await whenHeld(server);
    await publishing.getByTestId("publish-phase").getByText("Publishing").waitFor();
    await publishing.getByText("21 B / 21 B 100%").waitFor();
    await releaseHolds(server);
    await card.getByText("Published 0.1.0 (Win64/Development) - 2 files, 21 B").waitFor();
    assert.equal(await card.getAttribute("data-type"), "success");
    await card.getByRole("button", { name: "Close publish result" }).click();

    // Cancelled after its first file: the user's Cancel, the native cancel.
    await hold(server, "POST /api/builds/*/finalize-upload");
    const second = await publish("0.1.1");
    await whenHeld(server);
    await second.getByRole("button", { name: "Cancel" }).click();
    await second.getByRole("button", { name: "Cancelling…" }).waitFor();
    await releaseHolds(server);
    await card.getByText("Publish cancelled", { exact: true }).waitFor();
    assert.equal(await card.getAttribute("data-type"), "error");

    // The plug-in check could not read the engine version without a path:
    // its question came once and was declined.
    assert.ok(questions.length <= 1, JSON.stringify(questions));
    assert.deepEqual(t.errors, []);
  } finally {
    await t.context.close();
    await core.stop();
    server.stop();
    rmSync(scratch, { recursive: true, force: true });
  }
});
