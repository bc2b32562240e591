// The Unreal toolbar against the recording fake of the native core: its
// states through a compile, the output panel and the banner, Stop, the
// editor launch and poll, the menu items by user agent, and the engine-path
// question of the plug-in check asked once per project. Timers run on the
// page's clock.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { launch, pauseClock, reject, serve, withPage as sharedWithPage } from "./harness.mjs";
import { fakeNative } from "./fake_native.mjs";
import { held, workspace, workspaceAnswers } from "./fake_workspace.mjs";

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

const windowsAgent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120";
// A window wide enough for the whole toolbar: narrower ones put controls
// into the more-actions menu (the workspace's real-core test covers those).
const withPage = (overrides, body, { agent = null } = {}) =>
  sharedWithPage(browser, site, fakeNative(overrides), "/workspace", body, async ({ page }) => {
    await page.setViewportSize({ width: 1600, height: 900 });
    if (agent)
      await page.addInitScript((ua) => Object.defineProperty(navigator, "userAgent", { get: () => ua }), agent);
    await page.clock.install();
  });
const argsOf = (calls, cmd) => calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const count = (names, cmd) => names().filter((n) => n === cmd).length;
const roundTrip = (page) => page.evaluate(() => 0);

const project = (extra = {}) => ({
  project_name: "Shooter",
  uproject_path: "/home/ada/projects/a/Shooter.uproject",
  is_cpp: true,
  engine_association: "5.3",
  engine_path: "/opt/UE_5.3",
  ...extra,
});

test("toolbar states through a compile, Stop, the editor and the menu on Windows", async () => {
  const compile = held();
  let stopAnswer = 0;
  let editorUp = false;
  const answers = {
    ...workspaceAnswers({ tabs: [workspace("a")], active: "a" }),
    detect_unreal_project: project(),
    ensure_ue_plugin: {
      action: "up_to_date",
      ue_version: "5.3",
      plugin_version: "1.4.2",
      message: "Plugin is current",
    },
    is_unreal_editor_running: () => editorUp,
    compile_project: () => compile.promise,
    cancel_build: () => stopAnswer,
    launch_unreal_editor: () => {
      editorUp = true;
      return null;
    },
    generate_project_files: () => {
      throw reject({ code: "CONFIG_ERROR", error: "Configuration error: no engine" });
    },
  };
  await withPage(
    answers,
    async ({ page, calls, names, nextCall, push }) => {
      const toolbar = page.getByRole("toolbar", { name: "Unreal" });
      const plugin = page.getByTestId("plugin-status");
      await plugin.getByText("Plugin 1.4.2").waitFor();
      await pauseClock(page);
      assert.equal(await plugin.getAttribute("data-group"), "ok");
      assert.equal(await plugin.getAttribute("title"), "Plugin is current");
      assert.deepEqual(argsOf(calls, "ensure_ue_plugin"), [
        { uprojectPath: project().uproject_path, enginePath: "/opt/UE_5.3", engineAssociation: "5.3", apply: false },
      ]);
      const buttons = await toolbar.getByRole("button").evaluateAll((bs) => bs.map((b) => b.title));
      assert.deepEqual(buttons, [
        "Plugin is current",
        "Open Project Folder",
        "Launch Unreal Editor",
        "Compile Project",
        "Package Game",
        "Publish a packaged build for internal playtesting",
      ]);

      // The editor poll: at once, then every 3 seconds.
      const polls = count(names, "is_unreal_editor_running");
      assert.ok(polls >= 1);
      const polled = nextCall("is_unreal_editor_running");
      await page.clock.runFor(3_000);
      await polled;

      // Compile: building, Stop in the toolbar and the panel, lines coloured.
      await toolbar.getByRole("button", { name: "Compile" }).click();
      await nextCall("compile_project", { past: true });
      const panel = page.getByRole("region", { name: "Build Output" });
      await panel.getByText("Waiting for output...").waitFor();
      await panel.getByTestId("build-state").getByText("Running...").waitFor();
      assert.equal(await toolbar.getByRole("button", { name: "Compile" }).isDisabled(), true);
      assert.equal(await toolbar.getByRole("button", { name: "Open Editor" }).isDisabled(), true);
      for (const data of ["[1/2] Compile Game.cpp", "Game.cpp(4): warning C4996: old", "Game.cpp(9): error C2065: x"])
        await push("ue-build-output", { stream: "stdout", data });
      await page.clock.runFor(20);
      const tones = () => panel.locator("[data-line]").evaluateAll((ls) => ls.map((l) => l.dataset.tone));
      assert.deepEqual(await tones(), ["normal", "warning", "error"]);

      // Stop with nothing left to stop: "Stopping..." clears at once.
      await toolbar.getByRole("button", { name: "Stop" }).click();
      await panel.getByText("--- Nothing to stop, build already finished ---").waitFor();
      await toolbar.getByRole("button", { name: "Stop", exact: true }).waitFor();
      // A second stop that reaches one run: the "cancelled" line ends it.
      stopAnswer = 1;
      await panel.getByRole("button", { name: "Stop" }).click();
      await page.getByRole("button", { name: "Stopping..." }).first().waitFor();
      assert.equal(count(names, "cancel_build"), 2);
      await push("ue-build-output", { stream: "cancelled", data: "" });
      await page.clock.runFor(20);
      const banner = page.getByTestId("build-banner");
      await banner.getByText("Build cancelled").waitFor();
      assert.equal(await banner.getAttribute("role"), "status");
      assert.equal(await toolbar.getByRole("button", { name: /^Stop/ }).count(), 0);
      assert.equal(await panel.getByTestId("build-state").textContent(), "Success");
      compile.release(0);

      // Another run ends with exit 3: red banner, "Build Failed"; the banner
      // goes 10 seconds after it was set.
      await toolbar.getByRole("button", { name: "Compile" }).click();
      await page.clock.runFor(20);
      await banner.waitFor({ state: "detached" });
      await panel.getByText("Waiting for output...").waitFor();
      await push("ue-build-output", { stream: "exit", data: "3" });
      await page.clock.runFor(20);
      await banner.getByText("Build failed (exit code 3)").waitFor();
      assert.equal(await banner.getAttribute("data-type"), "error");
      await panel.getByTestId("build-state").getByText("Build Failed").waitFor();
      assert.match(await panel.textContent(), /--- Process exited with code 3 ---/);
      // Hidden panel: the banner offers it again.
      await panel.getByRole("button", { name: "Close build output" }).click();
      await banner.getByRole("button", { name: "Show output" }).click();
      await panel.waitFor();
      await page.clock.runFor(9_900);
      assert.equal(await banner.count(), 1);
      await page.clock.runFor(100);
      await banner.waitFor({ state: "detached" });

      // The editor: "Opening..." for 30 seconds, then running as the poll
      // says.
      await toolbar.getByRole("button", { name: "Open Editor" }).click();
      await toolbar.getByRole("button", { name: "Opening..." }).waitFor();
      assert.equal(
        await toolbar.getByRole("button", { name: "Opening..." }).getAttribute("title"),
        "Unreal Editor is starting (this can take a while)",
      );
      await page.clock.runFor(30_000);
      const runningButton = toolbar.getByRole("button", { name: "Editor running" });
      await runningButton.waitFor();
      assert.equal(await runningButton.isDisabled(), true);
      assert.equal(count(names, "launch_unreal_editor"), 1);

      // The menu of a C++ project on Windows; a tool that fails at once.
      await page.getByRole("button", { name: "More actions" }).click();
      const menu = page.getByRole("menu");
      await menu.waitFor();
      assert.deepEqual(
        (await menu.getByRole("menuitem").allTextContents()).map((t) => t.trim()),
        [
          "Generate Project Files",
          "Publish Editor Binaries",
          "Force Syncoverwrites local",
          "Set Engine Path.../opt/UE_5.3",
        ],
      );
      await menu.getByRole("menuitem", { name: "Generate Project Files" }).click();
      await banner.getByText("Configuration error: no engine").waitFor();
      assert.match(await panel.textContent(), /Error: Configuration error: no engine/);
      await panel.getByTestId("build-state").getByText("Build Failed").waitFor();
      await roundTrip(page);
    },
    { agent: windowsAgent },
  );
});

test("the plug-in's engine-path question comes once per project; Linux and no engine", async () => {
  let detected = project({ engine_path: "", engine_association: "{4F3A9C1E-0000-4000-8000-000000000001}" });
  let questions = 0;
  let answer = false;
  const answers = {
    ...workspaceAnswers({ tabs: [workspace("a")], active: "a" }),
    detect_unreal_project: () => detected,
    ensure_ue_plugin: ({ enginePath }) =>
      enginePath
        ? { action: "installed", ue_version: "5.4", plugin_version: "1.4.2", message: "" }
        : { action: "needs_engine_path", ue_version: "", plugin_version: null, message: "" },
    is_unreal_editor_running: false,
    "plugin:dialog|ask": () => {
      questions++;
      return answer;
    },
    "plugin:dialog|open": ({ options }) =>
      options.title === "Select Unreal Engine installation folder" ? "/opt/UE_5.4" : null,
    set_unreal_engine_path: ({ enginePath }) => {
      detected = { ...detected, engine_path: enginePath };
      return null;
    },
  };
  await withPage(answers, async ({ page, calls, names, nextCall }) => {
    const plugin = page.getByTestId("plugin-status");
    await plugin.getByText("Set engine path").waitFor();
    await pauseClock(page);
    await nextCall("plugin:dialog|ask", { past: true });
    const [asked] = argsOf(calls, "plugin:dialog|ask");
    assert.deepEqual(asked, {
      message:
        'The Quarvane Unreal plugin must match the engine version of "Shooter", but that version could not be ' +
        "determined automatically (the project uses a source-built engine).\n\n" +
        "Locate your Unreal Engine installation now to install the plugin?",
      title: "Install Quarvane plugin",
      kind: "info",
    });
    assert.equal(await plugin.getAttribute("title"), "Check / install the Quarvane plugin for this project");

    // Without an engine Package is disabled; Linux has no binaries item.
    const toolbar = page.getByRole("toolbar", { name: "Unreal" });
    const pack = toolbar.getByRole("button", { name: "Package" });
    assert.equal(await pack.isDisabled(), true);
    assert.equal(await pack.getAttribute("title"), "Set Engine Path first");
    await page.getByRole("button", { name: "More actions" }).click();
    const menu = page.getByRole("menu");
    await menu.waitFor();
    assert.deepEqual(
      (await menu.getByRole("menuitem").allTextContents()).map((t) => t.trim()),
      ["Generate Project Files", "Force Syncoverwrites local", "Set Engine Path...Not configured"],
    );
    await page.getByRole("button", { name: "More actions" }).click();

    // The 6-hourly check of the same project does not ask again.
    const checks = count(names, "ensure_ue_plugin");
    const rechecked = nextCall("ensure_ue_plugin");
    await page.clock.fastForward(21_600_000);
    await rechecked;
    await roundTrip(page);
    assert.equal(count(names, "ensure_ue_plugin"), checks + 1);
    assert.equal(questions, 1);

    // A click on "Set engine path" asks again; yes, a folder, the path is
    // stored, the project read again and the plug-in checked with it.
    answer = true;
    await plugin.click();
    await plugin.getByText("Plugin installed").waitFor();
    assert.equal(questions, 2);
    assert.deepEqual(argsOf(calls, "set_unreal_engine_path"), [{ enginePath: "/opt/UE_5.4" }]);
    assert.equal(argsOf(calls, "ensure_ue_plugin").at(-1).enginePath, "/opt/UE_5.4");
    assert.equal(await toolbar.getByRole("button", { name: "Package" }).isDisabled(), false);
  });
});

test("the output panel draws the lines in view only and keeps to the end as lines arrive", async () => {
  const compile = held();
  const answers = {
    ...workspaceAnswers({ tabs: [workspace("a")], active: "a" }),
    detect_unreal_project: project(),
    ensure_ue_plugin: { action: "up_to_date", ue_version: "5.3", plugin_version: "1.4.2", message: "" },
    is_unreal_editor_running: false,
    compile_project: () => compile.promise,
  };
  // The page's own clock: the panel's frames and the measured row heights
  // come as the browser draws.
  await sharedWithPage(browser, site, fakeNative(answers), "/workspace", async ({ page, nextCall }) => {
    await page.getByRole("toolbar", { name: "Unreal" }).getByRole("button", { name: "Compile" }).click();
    await nextCall("compile_project", { past: true });
    const lines = page.getByTestId("build-lines");
    await lines.getByText("Waiting for output...").waitFor();
    // Many lines at once, a wrapped one and one of two rows among them.
    const deliver = (from, to) =>
      page.evaluate(
        ([a, b]) => {
          for (let i = a; i < b; i++) {
            const data = i === 30 ? "x".repeat(3000) : i === 40 ? "first row\nsecond row" : `line ${i}`;
            window.__qvDeliver("ue-build-output", { stream: "stdout", data });
          }
        },
        [from, to],
      );
    // Whether the line numbered `n` is drawn and wholly inside the panel's view.
    const inView = (n) =>
      page.waitForFunction((i) => {
        const box = document.querySelector('[data-testid="build-lines"]');
        const row = box.querySelector(`[data-line="${i}"]`);
        if (!row) return false;
        const [r, b] = [row.getBoundingClientRect(), box.getBoundingClientRect()];
        return r.top >= b.top - 0.5 && r.bottom <= b.bottom + 0.5;
      }, n);
    await deliver(0, 5000);
    await inView(4999);
    const drawn = await lines.locator("[data-line]").count();
    assert.ok(drawn < 500, `${drawn} rows drawn`);
    // More lines into the same last block, then a new one.
    await deliver(5000, 5010);
    await inView(5009);
    await deliver(5010, 5100);
    await inView(5099);
    // Back at the top: the first lines, the wrapped one whole.
    await lines.evaluate((box) => (box.scrollTop = 0));
    await inView(0);
    await page.waitForFunction(() => {
      const row = document.querySelector('[data-line="30"]');
      return row && row.getBoundingClientRect().height > 18 * 3;
    });
    assert.deepEqual(await lines.locator('[data-line="40"]').evaluate((row) => [row.textContent, row.dataset.tone]), [
      "first row\nsecond row",
      "normal",
    ]);
    compile.release(0);
  });
});
