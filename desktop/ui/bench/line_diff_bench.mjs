// lineDiff at its bound (2,000 × 2,000 lines, mixed edits) in Node and in
// Chromium, beside GNU diff on the same two files, in one run; then the
// five-million-line diff in the built page: time to first rows and frame
// times while scrolling. Run by hand: node bench/line_diff_bench.mjs
// (after `npm run build`). Prints figures and the machine's load.
import { spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { join } from "node:path";
import { build } from "esbuild";
import { dist, launch, serve, withPage } from "../tests/browser/harness.mjs";
import { fakeNative } from "../tests/browser/fake_native.mjs";
import { file, workspace, workspaceAnswers } from "../tests/browser/fake_workspace.mjs";
import { frameLine, referenceFrames, scrollFrames } from "./scroll_frames.mjs";

const dir = mkdtempSync(join(tmpdir(), "quarvane-diff-bench-"));
const rounds = 5;

// A deterministic mixed edit: lines changed, removed and inserted.
function texts() {
  let seed = 7;
  const rand = () => (seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31;
  const base = Array.from({ length: 2000 }, (_, i) => `line ${i} ${Math.floor(rand() * 1e6)}`);
  const target = [];
  for (const line of base) {
    const r = rand();
    if (r < 0.05) continue;
    if (r < 0.1) target.push(`${line} changed`);
    else target.push(line);
    if (target.length < 2000 && rand() < 0.05) target.push(`inserted ${Math.floor(rand() * 1e6)}`);
  }
  while (target.length < 2000) target.push(`tail ${target.length}`);
  // No final line feed: a last empty line would make 2,001 lines a side.
  return [base.join("\n"), target.slice(0, 2000).join("\n")];
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function main() {
  const [a, b] = texts();
  writeFileSync(join(dir, "a.txt"), a);
  writeFileSync(join(dir, "b.txt"), b);
  const bundle = join(dir, "lineDiff.mjs");
  await build({
    entryPoints: [new URL("../src/lib/lineDiff.ts", import.meta.url).pathname],
    bundle: true,
    format: "esm",
    outfile: bundle,
    logLevel: "silent",
  });
  const { lineDiff } = await import(bundle);
  console.log(
    `load average ${loadavg()
      .map((l) => l.toFixed(2))
      .join(" ")}`,
  );

  // Node.
  const nodeTimes = [];
  let rss0 = process.memoryUsage().rss;
  for (let k = 0; k < rounds; k++) {
    const t0 = performance.now();
    const d = lineDiff(a, b);
    nodeTimes.push(performance.now() - t0);
    if (!d) throw new Error("refused");
  }
  const peak = process.resourceUsage().maxRSS * 1024;
  console.log(
    `node lineDiff 2000x2000: median ${median(nodeTimes).toFixed(1)} ms, max ${Math.max(...nodeTimes).toFixed(1)} ms; process peak RSS ${(peak / 2 ** 20).toFixed(1)} MiB (start ${(rss0 / 2 ** 20).toFixed(1)} MiB)`,
  );

  // GNU diff, same files.
  const gnu = [];
  let gnuRss = 0;
  for (let k = 0; k < rounds; k++) {
    const r = spawnSync("/usr/bin/time", ["-f", "%e %M", "diff", join(dir, "a.txt"), join(dir, "b.txt")], {
      encoding: "utf8",
    });
    const [secs, kb] = r.stderr.trim().split("\n").at(-1).split(" ").map(Number);
    gnu.push(secs * 1000);
    gnuRss = Math.max(gnuRss, kb);
  }
  console.log(
    `GNU diff 2000x2000: median ${median(gnu).toFixed(1)} ms (10 ms resolution), peak RSS ${(gnuRss / 1024).toFixed(1)} MiB`,
  );

  // Chromium, and the built page.
  const site = await serve();
  const browser = await launch();
  try {
    const page = await browser.newPage();
    await page.evaluate(
      readFileSync(bundle, "utf8").replace(/export\s*\{[^}]*\};?\s*$/, "window.lineDiff = lineDiff;"),
    );
    const browserTimes = await page.evaluate(
      ([x, y, n]) => {
        const out = [];
        for (let k = 0; k < n; k++) {
          const t0 = performance.now();
          window.lineDiff(x, y);
          out.push(performance.now() - t0);
        }
        return out;
      },
      [a, b, rounds],
    );
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("Performance.enable");
    const metrics = (await cdp.send("Performance.getMetrics")).metrics;
    const heap = metrics.find((m) => m.name === "JSHeapTotalSize").value;
    console.log(
      `chromium lineDiff 2000x2000: median ${median(browserTimes).toFixed(1)} ms, max ${Math.max(...browserTimes).toFixed(1)} ms; JS heap total ${(heap / 2 ** 20).toFixed(1)} MiB (the table is a typed array outside it: ${((2001 * 2001 * 4) / 2 ** 20).toFixed(1)} MiB)`,
    );
    await page.close();

    // Five million lines against an empty base, in the page: a file's first
    // revision, diffed against "(initial)". Two revisions of that many lines
    // are refused by the bound; this one-sided view is what the page draws.
    // The revision is as large as the native core hands over (at most
    // 8,388,608 bytes, else "too large"): 5,000,000 lines of at most one
    // character. It is answered inside the page the way the desktop's
    // bridge answers, one JSON text that the page parses, so the figure
    // holds the parse, the diff and the first draw (with the C++ grammar),
    // not the test bridge's copy of 8 MB through the browser's debugging
    // channel; nor the native side's download and decoding.
    const lineCount = 5_000_000;
    const answers = {
      ...workspaceAnswers({ tabs: [workspace("a")], active: "a", files: { a: [file("Huge.cpp")] } }),
      get_file_history: [
        {
          commit_hash: "c".repeat(40),
          message: "huge",
          author: "ada",
          created_at: "2026-03-05T12:00:00Z",
          files: [{ path: "Huge.cpp", revision_number: 1, file_size: 1 }],
        },
      ],
    };
    const answerInPage = () => {
      const ipc = window.__QUARVANE_IPC__;
      window.__QUARVANE_IPC__ = {
        ...ipc,
        invoke: (cmd, args) =>
          cmd === "get_revision_content" && window.__qvRevisionReply
            ? Promise.resolve().then(() => JSON.parse(window.__qvRevisionReply).body)
            : ipc.invoke(cmd, args),
      };
    };
    const setup = (t) => t.page.addInitScript(answerInPage);
    await withPage(
      browser,
      site,
      fakeNative(answers),
      "/workspace",
      async ({ page: p }) => {
        const bytes = await p.evaluate((n) => {
          const text = Array.from({ length: n }, (_, i) => (i % 3 === 2 ? "" : String(i % 10))).join("\n");
          const size = new TextEncoder().encode(text).length;
          window.__qvRevisionReply = JSON.stringify({
            ok: true,
            body: { text, size, is_binary: false, too_large: false },
          });
          return size;
        }, lineCount);
        if (bytes > 8_388_608) throw new Error(`the revision is ${bytes} bytes, more than the core hands over`);
        await p.locator('[role="row"][data-path="Huge.cpp"]').click({ button: "right" });
        const t0 = await p.evaluate(() => performance.now());
        await p.getByRole("menuitem", { name: "Timeline & diff…" }).click();
        await p.locator('[data-testid="diff-area"] [data-kind]').first().waitFor();
        const t1 = await p.evaluate(() => performance.now());
        const counts = await p.getByTestId("diff-counts").textContent();
        console.log(
          `5,000,000-line diff (${bytes} bytes, against "(initial)"): menu click to first rows ${(t1 - t0).toFixed(0)} ms; counts ${counts}`,
        );
        const area = await p.locator('[data-testid="diff-area"]').boundingBox();
        const frames = await scrollFrames(browser, p, '[data-testid="diff-area"]', { step: 997, frames: 300 });
        console.log(frameLine("scrolling 300 frames, 997 px a frame", frames));
        const reference = await referenceFrames(browser, {
          width: Math.round(area.width),
          height: Math.round(area.height),
          rowHeight: 20,
          step: 997,
          frames: 300,
        });
        console.log(frameLine("the same scroll over static rows in a box of the diff's size (the floor)", reference));
      },
      setup,
    );
  } finally {
    await browser.close();
    site.server.close();
    rmSync(dir, { recursive: true, force: true });
    console.log(
      `load average ${loadavg()
        .map((l) => l.toFixed(2))
        .join(" ")}`,
    );
  }
}

// The part the page figure leaves out, on the real core: the headless native
// core asked for the same revision, committed by the command-line client to
// the test server. From the call to the answer parsed in Node: the download,
// the decoding, the JSON text and the pipe (the window's bridge hands that
// text to the page instead). Needs the build's binaries beside the interface
// and a keyring for the command-line client (scripts/with-keyring).
async function nativeRevision() {
  const build = dist.replace(/\/desktop\/ui\/ui-dist\/?$/, "");
  const binaries = {
    QUARVANE_DESKTOP_HEADLESS: `${build}/desktop/app/quarvane-desktop-headless`,
    QUARVANE_TEST_SERVER: `${build}/tests/server/quarvane-test-server`,
    QUARVANE_CLI: `${build}/cli/quarvane`,
  };
  if (!Object.values(binaries).every((b) => existsSync(b))) {
    console.log(`native get_revision_content: skipped (no binaries under ${build})`);
    return;
  }
  Object.assign(process.env, binaries);
  const { cliAs, startCore, startServer } = await import("../tests/browser/real_core.mjs");
  const scratch = mkdtempSync(join(tmpdir(), "quarvane-diff-native-"));
  const server = await startServer(["--user", "ada:secret-pass:user", "--repo", "game"]);
  const core = startCore();
  try {
    const ada = cliAs(scratch, server, "ada", "secret-pass");
    ada(["clone", "game", "cli-ws"]);
    const text = Array.from({ length: 5_000_000 }, (_, i) => (i % 3 === 2 ? "" : String(i % 10))).join("\n");
    writeFileSync(join(scratch, "cli-ws", "Huge.cpp"), text);
    ada(["checkin", "-m", "huge", "--all"], join(scratch, "cli-ws"));
    await core.answer("trust_server", { url: server.url, fingerprint: server.fingerprint });
    await core.answer("login", { serverUrl: server.url, username: "ada", password: "secret-pass" });
    const repos = await core.answer("list_repositories", {});
    await core.answer("clone_repository", {
      repoId: Number(repos[0].id),
      repoName: "game",
      localPath: join(scratch, "desk-ws"),
      workspaceName: null,
      skipDownload: true,
    });
    const times = [];
    let answer;
    for (let k = 0; k < 3; k++) {
      const t0 = performance.now();
      answer = await core.answer("get_revision_content", { path: "Huge.cpp", revision: 1 });
      times.push(performance.now() - t0);
      if (answer.text?.length !== text.length) throw new Error("the core answered another text");
    }
    // Node's own parse of the reply line is in that figure; in the window
    // the page parses the text instead (the page figure above holds that).
    const line = JSON.stringify({ id: 1, ok: true, result: answer });
    const parses = [];
    for (let k = 0; k < 3; k++) {
      const t0 = performance.now();
      JSON.parse(line);
      parses.push(performance.now() - t0);
    }
    console.log(
      `native get_revision_content of that revision (${text.length} bytes): median ${median(times).toFixed(0)} ms of ${times.map((t) => t.toFixed(0)).join(", ")}; of which Node's parse of the ${line.length}-byte reply line ${median(parses).toFixed(0)} ms`,
    );
  } finally {
    await core.stop();
    server.stop();
    rmSync(scratch, { recursive: true, force: true });
  }
}

await main();
await nativeRevision().catch((e) =>
  console.log(`native get_revision_content: skipped (${String(e?.stderr || e?.message || e).split("\n")[0]})`),
);
