// The games screen against the recording fake: projects and builds for this
// platform, a build's files, and downloads with progress, the user's cancel
// and a real failure.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { launch, reject, serve, withPage } from "./harness.mjs";
import { fakeNative, user } from "./fake_native.mjs";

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

const argsOf = (calls, cmd) => calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const hour = 3_600_000;

const project = (repo_id, repo_name, extra = {}) => ({
  repo_id,
  repo_name,
  latest_version: "1.4-rc 2",
  latest_platform: "Linux",
  latest_config: "Development",
  total_size: 3 * 1024 ** 3,
  release_notes: "Night build",
  published_at: new Date(Date.now() - 2 * hour).toISOString(),
  ...extra,
});
const build = (id, extra = {}) => ({
  id,
  version: "1.4-rc 2",
  config: "Development",
  platform: "Linux",
  total_size: 1536,
  file_count: 2,
  release_notes: null,
  created_at: new Date(Date.now() - 5 * 60_000).toISOString(),
  ...extra,
});

test("builds, files, a download's progress, the user's cancel, a failure that mentions cancel, success", async () => {
  // Each download waits until the test settles it.
  const downloads = [];
  const answers = fakeNative({
    get_current_user: user("playtester"),
    list_projects_with_builds: [project(7, "My Game!"), project(8, "Tools")],
    list_builds: ({ repoId }) => (repoId === 7 ? [build(70), build(71, { config: "../../evil" })] : []),
    get_build_manifest: {
      files: [
        { path: "Game.exe", size: 2048 },
        { path: "Data/PAK0.pak", size: 1024 ** 3 },
      ],
      executable_path: "Game.exe",
    },
    "plugin:dialog|open": ({ options }) =>
      options.title === "Choose where to install this build" ? (downloads.length === 3 ? null : "/tmp/games") : null,
    download_build: (args) => new Promise((resolve, fail) => downloads.push({ args, resolve, fail })),
    cancel_download_build: null,
  });
  await withPage(browser, site, answers, "/", async ({ page, calls, nextCall, push }) => {
    await page.getByRole("heading", { name: "Internal Playtesting" }).waitFor();
    assert.match(await page.locator("main header").textContent(), /Download and launch game builds · Linux/);
    const game = page.locator('[data-project="7"]');
    assert.match(await game.textContent(), /My Game!v1\.4-rc 2Night build3 GB2h agoLinux · Development/);

    // One project open at a time; its header closes it again.
    await page.locator('[data-project="8"] button').first().click();
    await page.getByText("No builds available for Linux").waitFor();
    await game.locator("button").first().click();
    await game.locator('[data-build="70"]').waitFor();
    assert.equal(await page.getByText("No builds available for Linux").count(), 0);
    assert.deepEqual(argsOf(calls, "list_builds"), [
      { repoId: 8, platform: "Linux" },
      { repoId: 7, platform: "Linux" },
    ]);
    assert.match(await game.locator('[data-build="70"]').textContent(), /1\.5 KB · 2 files · 5m ago/);

    await game.locator('[data-build="70"]').getByRole("button", { name: "Files" }).click();
    const files = page.getByRole("dialog", { name: "Build files" });
    await files.getByText("Build files · v1.4-rc 2 (Linux · Development)").waitFor();
    await files.getByText("2 files · 1.5 KB · exe: Game.exe").waitFor();
    await files.getByPlaceholder("Filter files...").fill(" PAK ");
    assert.deepEqual(await files.locator("tbody tr").allTextContents(), ["Data/PAK0.pak1 GB"]);
    await files.getByPlaceholder("Filter files...").fill("nothing");
    await files.getByText("No files match your filter").waitFor();
    await files.getByRole("button", { name: "Close" }).click();

    // The user's cancel: nothing is shown when the download then fails.
    await game.locator('[data-build="70"]').getByRole("button", { name: "Download" }).click();
    await game.getByTestId("download-bytes").getByText("starting").waitFor();
    assert.equal(await game.locator('[data-build="71"]').getByRole("button", { name: "Download" }).isDisabled(), true);
    await push("download-build-progress", { bytes_processed: 512, total_bytes: 1024, current_file: "Game.exe" });
    await game.getByTestId("download-percent").getByText("50%").waitFor();
    assert.equal(await game.getByTestId("download-bytes").textContent(), "512 B / 1 KB");
    await push("download-build-progress", { bytes_processed: 0, total_bytes: 0 });
    await game.getByTestId("download-bytes").getByText("0 B / 0 B").waitFor();
    assert.equal(await game.getByTestId("download-percent").textContent(), "...");
    const cancelled = nextCall("cancel_download_build");
    await game.getByRole("button", { name: "Cancel" }).click();
    await cancelled;
    downloads[0].fail(reject({ code: "CANCELLED", message: "Download cancelled" }));
    await game.locator('[data-build="70"]').getByRole("button", { name: "Download" }).waitFor();
    assert.equal(await page.getByRole("alert").count(), 0);
    // Every part of the folder name is made safe, the configuration too.
    assert.deepEqual(downloads[0].args, {
      repoId: 7,
      buildId: 70,
      destDir: "/tmp/games",
      subfolder: "My_Game v1.4_rc_2 Development",
    });

    // A failure the user did not ask for shows, whatever its words.
    let started = nextCall("download_build");
    await game.locator('[data-build="71"]').getByRole("button", { name: "Download" }).click();
    await started;
    assert.equal(downloads[1].args.subfolder, "My_Game v1.4_rc_2 .._.._evil");
    downloads[1].fail(reject({ code: "NETWORK_ERROR", message: "The server cancelled the transfer" }));
    await page.getByRole("alert").getByText("The server cancelled the transfer").waitFor();

    started = nextCall("download_build");
    await game.locator('[data-build="70"]').getByRole("button", { name: "Download" }).click();
    await started;
    // The call leaves inside the click's handler, before the cleared failure is drawn.
    await page.getByRole("alert").waitFor({ state: "detached" });
    downloads[2].resolve("/tmp/games/My_Game v1.4_rc_2 Development");
    await page.getByText("Build installed to /tmp/games/My_Game v1.4_rc_2 Development").waitFor();

    // A dismissed folder choice starts nothing and leaves the banner.
    const asked = nextCall("plugin:dialog|open");
    await game.locator('[data-build="70"]').getByRole("button", { name: "Download" }).click();
    await asked;
    await page.evaluate(() => 0);
    assert.equal(downloads.length, 3);
    assert.equal(await page.getByText("Build installed to").count(), 1);
  });
});

test("no builds, and a failed list", async () => {
  let fail = false;
  const answers = fakeNative({
    get_current_user: user("playtester"),
    list_projects_with_builds: () => {
      if (fail) throw reject({ code: "SERVER_ERROR", message: "Builds are offline" });
      return [];
    },
  });
  await withPage(browser, site, answers, "/", async ({ page }) => {
    await page.getByText("No builds available", { exact: true }).waitFor();
    await page.getByText("Published builds will appear here when they are available for your platform.").waitFor();
    fail = true;
    await page.getByTitle("Refresh").click();
    await page.getByRole("alert").getByText("Builds are offline").waitFor();
  });
});
