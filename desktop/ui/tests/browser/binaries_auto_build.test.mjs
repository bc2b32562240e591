// Editor binaries against the recording fake of the native core: the
// automatic build after a clone, the binaries waiting for the editor to close
// shown only on their tab, and the binaries upload's progress and failure.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { clickUntil, launch, serve, withPage } from "./harness.mjs";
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

const project = (name) => ({
  project_name: name,
  uproject_path: `/home/ada/projects/${name}/${name}.uproject`,
  engine_association: "5.3",
  engine_path: "/opt/UE_5.3",
  is_cpp: true,
});
const install = (status, message = null) => ({ status, commit_hash: "0123456789abcdef0123", message });
// The output panel's lines, without the line breaks some of them start with.
const outputLines = (page) =>
  page.locator('[data-testid="build-lines"] [data-line]').evaluateAll((rows) => rows.map((r) => r.textContent.trim()));
const tab = (page, id) => page.locator(`[data-tab="${id}"]`);

test("a clone builds once, binaries wait on their tab, and the upload's progress shows once per phase", async () => {
  const cloned = workspace("w1", { id: "8", name: "shooter", local_path: "/home/ada/projects/shooter" });
  const base = workspaceAnswers({ tabs: [workspace("a")], active: "a", files: { a: [], w1: [] } });
  let open = "a";
  const installs = [install("stale", "built for 9f8e7d6c")];
  let installHeld = null;
  let generate = held();
  const answers = {
    ...base,
    switch_repository: (args) => {
      open = args.workspaceId;
      return args.workspaceId === "w1" ? null : base.switch_repository(args);
    },
    list_repositories: [{ id: "8", name: "shooter", description: null, created_at: "" }],
    "plugin:dialog|open": "/home/ada/projects",
    clone_repository: () => ((open = "w1"), cloned),
    detect_unreal_project: () => project(open === "a" ? "Arena" : "Shooter"),
    ensure_ue_plugin: { action: "up_to_date", ue_version: "5.3", plugin_version: "1.2.0", message: "" },
    is_unreal_editor_running: false,
    try_install_editor_binaries: async () => {
      if (installHeld) await installHeld.promise;
      return installs.shift();
    },
    unreal_needs_compile: true,
    generate_project_files: async () => {
      await generate.promise;
      return 0;
    },
    compile_project: 0,
    sync_files: {
      downloaded: 2,
      skipped: 0,
      total_server_files: 2,
      downloaded_paths: ["Source/Shooter/Shooter.Build.cs", "Content/Map.umap"],
      removed: 0,
      failed: 0,
      failures: [],
    },
  };
  await withPage(
    browser,
    site,
    fakeNative(answers),
    "/workspace",
    async ({ page, names, nextCall, push, consoleLines }) => {
      const toolbar = page.getByRole("toolbar", { name: "Unreal" });
      await toolbar.waitFor();

      // The clone: binaries first; stale ones, stale modules, so generate,
      // then compile. The tools' exit lines end nothing until both have run.
      await page.getByRole("button", { name: "Open repository" }).click();
      await page.locator('[data-repo="8"]').getByRole("button", { name: "Clone" }).click();
      await tab(page, "w1").waitFor();
      await nextCall("generate_project_files", { past: true });
      await push("ue-build-output", { stream: "stdout", data: "Generating project files..." });
      await push("ue-build-output", { stream: "exit", data: "0" });
      generate.release();
      await page.getByTestId("build-banner").getByText("Build succeeded").waitFor();
      const sent = names().filter((n) =>
        [
          "clone_repository",
          "try_install_editor_binaries",
          "unreal_needs_compile",
          "generate_project_files",
          "compile_project",
        ].includes(n),
      );
      assert.deepEqual(sent, [
        "clone_repository",
        "try_install_editor_binaries",
        "unreal_needs_compile",
        "generate_project_files",
        "compile_project",
      ]);
      assert.deepEqual(await outputLines(page), [
        "--- First launch: generating project files for the cloned C++ project... ---",
        "Generating project files...",
        "--- Process exited with code 0 ---",
        "--- Project files generated, compiling... ---",
      ]);
      assert.equal(await page.getByTestId("build-state").textContent(), "Success");

      // A sync that wrote code: binaries installed by the time the editor
      // closes; the tab changes while the install is asked for.
      installHeld = held();
      installs.push(install("needs_ue_closed"), install("installed"));
      const compiles = names().filter((n) => n === "compile_project").length;
      const asked = nextCall("try_install_editor_binaries");
      await page.getByRole("button", { name: /^Sync/ }).click();
      await asked;
      await tab(page, "a").click();
      await page.waitForSelector('[data-tab="a"][aria-selected="true"]');
      installHeld.release();
      installHeld = null;
      await page.getByText("--- Editor binaries ready - close Unreal Editor to apply (compile skipped) ---").waitFor();
      assert.equal(await page.getByTestId("binaries-ready").count(), 0, "not on the other tab");
      assert.equal(names().filter((n) => n === "compile_project").length, compiles, "nothing built");

      await tab(page, "w1").click();
      const ready = page.getByTestId("binaries-ready");
      await ready.getByText("Editor binaries ready - close Unreal Editor to apply").waitFor();
      await clickUntil(ready.getByRole("button", { name: "Retry" }), nextCall("try_install_editor_binaries"));
      await page.getByTestId("notice").getByText("Editor binaries 01234567 installed.").waitFor();
      assert.equal(await ready.count(), 0);

      // A compiled check-in's binaries upload, reported by the native side.
      for (const [phase, total] of [
        ["scanning", 0],
        ["scanning", 0],
        ["uploading", 3],
        ["uploading", 3],
      ])
        await push("binaries-upload-progress", { phase, current: 1, total });
      await push("binaries-install-progress", { phase: "downloading", current: 0, total: 4 });
      await page.getByText("--- Editor binaries install: downloading (4 files) ---").waitFor();
      const lines = await outputLines(page);
      assert.deepEqual(lines.slice(-3), [
        "--- Editor binaries: scanning ---",
        "--- Editor binaries: uploading (3 files) ---",
        "--- Editor binaries install: downloading (4 files) ---",
      ]);
      await push("binaries-upload-failed", { message: "server refused the manifest" });
      await page
        .getByTestId("notice")
        .getByText("Binaries upload failed: artists will compile locally for this commit")
        .waitFor();
      assert.ok(consoleLines.includes("binaries-upload-failed: server refused the manifest"));

      // The end of a download may have brought the project: it is read again.
      const detected = nextCall("detect_unreal_project");
      await push("download-progress", {
        phase: "done",
        current_file: "",
        current_file_index: 2,
        total_files: 2,
        bytes_downloaded: 10,
        total_bytes: 10,
        speed_bytes_per_sec: 0,
        eta_seconds: 0,
      });
      await detected;
    },
  );
});
