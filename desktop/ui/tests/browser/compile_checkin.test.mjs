// The compile before a C++ check-in against the recording fake of the native
// core: a partial code check-in, a failed compile and a missing engine that
// keep the selection and message, and a tab switch during the compile.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { launch, serve, withPage } from "./harness.mjs";
import { fakeNative } from "./fake_native.mjs";
import { file, held, workspace, workspaceAnswers } from "./fake_workspace.mjs";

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

const mine = { is_locked: true, locked_by: null, status: "locked", modified: true };
const project = (name, enginePath) => ({
  project_name: name,
  uproject_path: `/home/ada/projects/${name}/${name}.uproject`,
  engine_association: "5.3",
  engine_path: enginePath,
  is_cpp: true,
});
const rowOf = (page, path) => page.locator(`[role="row"][data-path="${path}"]`);
const outputLines = (page) =>
  page.locator('[data-testid="build-lines"] [data-line]').evaluateAll((rows) => rows.map((r) => r.textContent.trim()));
const argsOf = (calls, cmd) => calls.filter((c) => c.cmd === cmd).map((c) => c.args);

test("partial code, a failed compile, no engine, and a tab switch during the compile", async () => {
  const files = {
    a: [file("Source/Game.cpp", mine), file("Source/Other.h", mine), file("Content/Map.umap", mine)],
    b: [file("Source/B.cpp", mine)],
  };
  const base = workspaceAnswers({ tabs: [workspace("a"), workspace("b")], active: "a", files });
  let open = "a";
  let engineB = "";
  const compiles = [];
  const answers = {
    ...base,
    switch_repository: (args) => ((open = args.workspaceId), base.switch_repository(args)),
    detect_unreal_project: () => (open === "a" ? project("Arena", "/opt/UE_5.3") : project("Bravo", engineB)),
    ensure_ue_plugin: { action: "up_to_date", ue_version: "5.3", plugin_version: "1.2.0", message: "" },
    is_unreal_editor_running: false,
    compile_project: () => {
      const run = held();
      compiles.push(run);
      return run.promise;
    },
    checkin_files: null,
    "plugin:dialog|ask": true,
    "plugin:dialog|open": "/opt/UE_5.3",
    set_unreal_engine_path: ({ enginePath }) => ((engineB = enginePath), null),
  };
  await withPage(browser, site, fakeNative(answers), "/workspace", async ({ page, calls, nextCall, push }) => {
    await page.getByRole("toolbar", { name: "Unreal" }).waitFor();
    const result = page.getByTestId("checkin-result");
    const bar = page.getByTestId("selection-bar");
    const dialog = page.getByRole("dialog", { name: "Checkin Files" });
    const checkin = async (message) => {
      await bar.getByRole("button", { name: "Checkin" }).click();
      if (message !== undefined) await dialog.getByPlaceholder("Enter commit message...").fill(message);
      await dialog.getByRole("button", { name: "Checkin" }).click();
    };
    // The compile's run: its lines, its exit line, then its answer.
    const finishCompile = async (code) => {
      await push("ue-build-output", { stream: "stdout", data: "Building ArenaEditor..." });
      await push("ue-build-output", { stream: "exit", data: String(code) });
      compiles.shift().release(code);
    };

    const expand = (folder) => page.locator(`[role="row"][data-folder="${folder}"]`).getByTitle("Expand").click();
    await expand("Source");

    // Game.cpp alone while Other.h is pending too: compiled, no binaries.
    await rowOf(page, "Source/Game.cpp").click();
    let compiling = nextCall("compile_project");
    await checkin("Game tweak");
    await compiling;
    await finishCompile(0);
    await result.getByText("1 file(s) checked in.").waitFor();
    assert.deepEqual(argsOf(calls, "checkin_files"), [
      { paths: ["Source/Game.cpp"], message: "Game tweak", deletePaths: [], compiledOk: false },
    ]);
    assert.deepEqual(await outputLines(page), [
      "--- Compiling before checkin... ---",
      "Building ArenaEditor...",
      "--- Process exited with code 0 ---",
      "--- Compilation OK, proceeding with checkin... ---",
      "--- Partial code checkin: binaries not published ---",
    ]);

    // A failed compile blocks the check-in; selection and message stay.
    await rowOf(page, "Source/Other.h").click();
    compiling = nextCall("compile_project");
    await checkin("Other fix");
    await compiling;
    await finishCompile(6);
    await result.getByText("Compilation failed - checkin blocked. Fix errors and try again.").waitFor();
    assert.match(await bar.textContent(), /^1 file\(s\) selected/);
    await bar.getByRole("button", { name: "Checkin" }).click();
    assert.equal(await dialog.getByPlaceholder("Enter commit message...").inputValue(), "Other fix");

    // The tab changes while the compile runs: nothing is checked in.
    compiling = nextCall("compile_project");
    await dialog.getByRole("button", { name: "Checkin" }).click();
    await compiling;
    await page.locator('[data-tab="b"]').click();
    await page.waitForSelector('[data-tab="b"][aria-selected="true"]');
    await finishCompile(0);
    await page.locator('[data-tab="a"]').click();
    await result.getByText("Workspace tab changed - checkin cancelled.").waitFor();
    assert.equal(argsOf(calls, "checkin_files").length, 1, "no check-in after the switch");

    // Tab b's project has no engine: the question, the path stored, and
    // nothing compiled or checked in until the user submits again.
    await page.locator('[data-tab="b"]').click();
    await expand("Source");
    await rowOf(page, "Source/B.cpp").click();
    await checkin("Bravo code");
    await result.getByText("Engine path set. Submit again to compile and check in.").waitFor();
    assert.deepEqual(argsOf(calls, "set_unreal_engine_path"), [{ enginePath: "/opt/UE_5.3" }]);
    const asked = argsOf(calls, "plugin:dialog|ask");
    assert.match(asked.at(-1).message, /^"Bravo" is a C\+\+ project and must be compiled/);
    assert.equal(compiles.length, 0);
    assert.equal(argsOf(calls, "checkin_files").length, 1);
    assert.match(await bar.textContent(), /^1 file\(s\) selected/);
  });
});
