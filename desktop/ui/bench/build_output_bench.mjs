// A compile whose tool prints 200,000 lines as fast as it can, through the
// real native core (quarvane-desktop-headless, the test server, the fixture
// engine) into headless Chromium: frame times and long tasks while the lines
// arrive, the JS heap and DOM nodes at the end, first in the built page's
// build output panel, then in the same run the same stream into a plain
// panel (bench/plain_build_output.tsx) that renders every line on every
// line event, for --plain-seconds at most (its work grows with the square of
// the lines). Prints figures and the machine's load; asserts nothing.
//
//   npm run build && QUARVANE_DESKTOP_HEADLESS=… QUARVANE_TEST_SERVER=… \
//     node bench/build_output_bench.mjs [--lines N] [--no-plain] [--plain-seconds S] [--trace FILE]
//
// Events reach the page as the window hands them over: those of one frame
// in one message (the harness's relay, batched as the bridge batches them),
// where each is delivered in turn. The page holding the last line is set beside the tool's
// own time into a pipe, measured in the same run.
import { spawnSync } from "node:child_process";
import { createServer } from "node:http";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { join } from "node:path";
import { parseArgs } from "node:util";
import { build } from "esbuild";
import { dist, launch, openPage, serve } from "../tests/browser/harness.mjs";
import { FixtureEngine, writeProject } from "../tests/browser/fixture_engine.mjs";
import {
  cloneOnlyRepository,
  headlessPath,
  serverPath,
  signInTrusting,
  startCore,
  startServer,
} from "../tests/browser/real_core.mjs";

const { values: options } = parseArgs({
  options: {
    lines: { type: "string", default: "200000" },
    "no-plain": { type: "boolean", default: false },
    "plain-seconds": { type: "string", default: "30" },
    trace: { type: "string" },
  },
});
const count = Number(options.lines);
if (!headlessPath || !serverPath) {
  console.error("set QUARVANE_DESKTOP_HEADLESS and QUARVANE_TEST_SERVER to the built programs");
  process.exit(2);
}

const load = () =>
  `load average ${loadavg()
    .map((l) => l.toFixed(2))
    .join(" ")}`;
const mib = (bytes) => `${(bytes / 2 ** 20).toFixed(1)} MiB`;
const ms = (n) => `${n.toFixed(1)} ms`;
const at = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * q))] ?? NaN;

// The page side: each batch delivered in one task, event by event; frame times,
// long tasks and the heap's peak; when the exit line is in the panel.
function probePage() {
  const probe = {
    lines: 0,
    firstAt: null,
    lastAt: null,
    exitAt: null,
    shownAt: null,
    endedAt: null,
    deadline: Infinity,
    frames: [],
    peakHeap: 0,
    longTasks: [],
    measuring: false,
  };
  window.__probe = probe;
  window.__qvDeliverAll = (events) => {
    for (const [event, payload] of events) {
      if (event === "ue-build-output") {
        const now = performance.now();
        probe.firstAt ??= now;
        probe.lastAt = now;
        probe.lines++;
        if (payload.stream === "exit") probe.exitAt = now;
      }
      window.__qvDeliver?.(event, payload);
    }
  };
  new PerformanceObserver((list) => {
    if (probe.measuring) for (const e of list.getEntries()) probe.longTasks.push([e.startTime, e.duration]);
  }).observe({ type: "longtask" });
  // The deepest last element of the panel's lines: the last row drawn.
  const lastRow = () => {
    let el = document.querySelector('[data-testid="build-lines"]')?.lastElementChild;
    while (el?.lastElementChild) el = el.lastElementChild;
    return el;
  };
  const tick = (now) => {
    if (!probe.measuring) return;
    probe.frames.push(now);
    // Read every 20th frame: the precise figure costs a millisecond.
    if (probe.frames.length % 20 === 1)
      probe.peakHeap = Math.max(probe.peakHeap, performance.memory?.usedJSHeapSize ?? 0);
    if (probe.exitAt !== null && probe.shownAt === null && lastRow()?.textContent.includes("Process exited"))
      probe.shownAt = now;
    if (probe.shownAt === null && now > probe.deadline) probe.endedAt = now;
    if (probe.shownAt !== null || probe.endedAt !== null) probe.measuring = false;
    else requestAnimationFrame(tick);
  };
  // Measures until the exit line is on screen, or for `limit` ms at most.
  window.__measure = (limit = Infinity) => {
    probe.measuring = true;
    probe.startAt = performance.now();
    probe.deadline = probe.startAt + limit;
    requestAnimationFrame(tick);
  };
}

// Sends the core's events to the page of `t` as the window's bridge does,
// one delivery a frame. `stats` counts the core's line events as they came
// out of it.
function relayTo(t, stats = { events: 0, first: null, last: null }) {
  const toPage = t.relay;
  const relay = (event, payload) => {
    if (event === "ue-build-output") {
      stats.events++;
      stats.first ??= performance.now();
      stats.last = performance.now();
    }
    toPage(event, payload);
  };
  relay.stats = stats;
  return relay;
}

const coreReport = ({ stats }) =>
  `  the core wrote ${stats.events} line events over ${ms(stats.last - stats.first)} from the first`;
// The page's last line beside the tool's own time into a pipe.
const againstTool = ({ probe }, toolMs) =>
  `  the page held the last line ${ms(probe.exitAt - probe.firstAt)} after the first: ` +
  `${((probe.exitAt - probe.firstAt) / toolMs).toFixed(2)}x the tool alone (${ms(toolMs)}; target 2x + one frame)`;

// The heap after a collection and the live DOM nodes, as the browser counts them.
async function memoryOf(page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("HeapProfiler.collectGarbage");
  await cdp.send("Performance.enable");
  const { metrics } = await cdp.send("Performance.getMetrics");
  const metric = (name) => metrics.find((m) => m.name === name)?.value ?? NaN;
  const elements = await page.evaluate(() => document.getElementsByTagName("*").length);
  await cdp.detach();
  return { heap: metric("JSHeapUsedSize"), nodes: metric("Nodes"), elements };
}

// Waits for the exit line on screen and reads the figures of the run.
async function figuresOf(page, before) {
  await page.waitForFunction(() => window.__probe.shownAt !== null || window.__probe.endedAt !== null, undefined, {
    polling: 250,
    timeout: 0,
  });
  const probe = await page.evaluate(() => window.__probe);
  const from = probe.firstAt;
  const to = probe.shownAt ?? probe.endedAt;
  const intervals = [];
  for (let i = 1; i < probe.frames.length; i++)
    if (probe.frames[i] > from && probe.frames[i - 1] < to) intervals.push(probe.frames[i] - probe.frames[i - 1]);
  const sorted = [...intervals].sort((a, b) => a - b);
  const longTasks = probe.longTasks.filter(([start, d]) => start + d > from && start < to).map(([, d]) => d);
  const rows = await page.locator('[data-testid="build-lines"] [data-line]').count();
  return { probe, sorted, longTasks, rows, after: await memoryOf(page), before };
}

function report(name, { probe, sorted, longTasks, rows, after, before }) {
  console.log(`${name}:`);
  const end =
    probe.shownAt !== null
      ? `to the exit line on screen ${ms(probe.shownAt - probe.startAt)}`
      : `measuring stopped after ${ms(probe.endedAt - probe.startAt)}, the exit line not yet shown`;
  console.log(
    `  lines delivered ${probe.lines} over ${ms(probe.lastAt - probe.firstAt)} from the first; ` +
      `compile to first line ${ms(probe.firstAt - probe.startAt)}, ${end}`,
  );
  console.log(
    `  frames while lines arrive: ${sorted.length}, p50 ${ms(at(sorted, 0.5))}, p95 ${ms(at(sorted, 0.95))}, ` +
      `max ${ms(sorted.at(-1) ?? NaN)} (target p95 33 ms)`,
  );
  const total = longTasks.reduce((a, b) => a + b, 0);
  console.log(
    `  long tasks: ${longTasks.length}, ${ms(total)} in all, longest ${ms(longTasks.length ? Math.max(...longTasks) : 0)}`,
  );
  console.log(
    `  JS heap after a collection: ${mib(before.heap)} before the compile, ${mib(after.heap)} at the end ` +
      `(peak while lines arrived ${mib(probe.peakHeap)}); DOM nodes ${before.nodes} before, ${after.nodes} at the end ` +
      `(${after.elements} elements, ${rows} line rows)`,
  );
}

const scratch = mkdtempSync(join(tmpdir(), "quarvane-build-output-bench-"));
const engine = new FixtureEngine(join(scratch, "UE_5.3"));
engine.flood(count);
const server = await startServer(["--user", "ada:secret-pass:user", "--repo", "game"]);
// The plug-in endpoint is a closed local port: its check fails at once.
const core = startCore(undefined, ["--plugin-endpoint", "https://127.0.0.1:9"]);
const answer = (cmd, args) => {
  if (cmd === "plugin:dialog|ask") return false;
  if (cmd === "plugin:dialog|open")
    return args.options.title === "Select Unreal Engine installation folder" ? engine.root : null;
  return core.answer(cmd, args);
};
const site = await serve();
const browser = await launch(["--enable-precise-memory-info"]);
let plainSite;
try {
  console.log(load());
  // The tool alone, into a pipe.
  const started = performance.now();
  const alone = spawnSync("sh", ["-c", `. '${engine.behaviourPath}' | wc -l`], { encoding: "utf8" });
  const toolMs = performance.now() - started;
  console.log(`fixture tool alone: ${alone.stdout.trim()} lines into a pipe in ${ms(toolMs)}`);

  // The product: signed in, a workspace with a C++ project and the engine.
  const t = await openPage(browser, answer);
  const { page } = t;
  await page.addInitScript(probePage);
  const productRelay = relayTo(t);
  core.onEvent = productRelay;
  await page.goto(site.origin + "/");
  await signInTrusting(page, server, "ada", "secret-pass");
  const ws = join(scratch, "ws");
  await cloneOnlyRepository(core, ws);
  writeProject(join(ws, "Shooter.uproject"), { association: "5.3", modules: ["Shooter"] });
  await page.reload();
  const toolbar = page.getByRole("toolbar", { name: "Unreal" });
  await toolbar.getByRole("button", { name: "Compile" }).waitFor();
  await page.getByRole("button", { name: "More actions" }).click();
  await page.getByRole("menuitem", { name: /^Set Engine Path\.\.\./ }).click();
  await toolbar.getByRole("button", { name: "Package" }).and(page.locator(":enabled")).waitFor();

  const productBefore = await memoryOf(page);
  if (options.trace)
    await browser.startTracing(page, {
      path: options.trace,
      categories: ["devtools.timeline", "disabled-by-default-devtools.timeline", "v8.execute", "blink", "cc"],
    });
  await page.evaluate(() => window.__measure());
  await toolbar.getByRole("button", { name: "Compile" }).click();
  const product = await figuresOf(page, productBefore);
  if (options.trace) await browser.stopTracing();
  await page.getByTestId("build-banner").getByText("Build succeeded").waitFor();
  report("product build output panel (lines batched per frame, rows virtualised)", product);
  console.log(coreReport(productRelay));
  if (product.probe.exitAt !== null) console.log(againstTool(product, toolMs));
  if (t.errors.length > 0) console.log(`  page errors: ${t.errors.join("; ")}`);
  await t.context.close();

  if (!options["no-plain"]) {
    // The plain panel on a page of its own, with the product's stylesheet.
    const out = join(scratch, "plain");
    await build({
      entryPoints: [new URL("./plain_build_output.tsx", import.meta.url).pathname],
      bundle: true,
      minify: true,
      format: "esm",
      jsx: "automatic",
      define: { "process.env.NODE_ENV": '"production"' },
      outfile: join(out, "plain.js"),
      logLevel: "silent",
    });
    const stylesheet = /href="(\/assets\/[^"]+\.css)"/.exec(readFileSync(join(dist, "index.html"), "utf8"))[1];
    writeFileSync(
      join(out, "index.html"),
      `<!doctype html><html><head><link rel="stylesheet" href="${stylesheet}"></head>` +
        `<body class="bg-canvas text-ink-primary"><div id="root"></div><script type="module" src="/plain.js"></script></body></html>`,
    );
    const plainServer = createServer((req, res) => {
      const path = new URL(req.url, "http://x").pathname;
      const file =
        path === "/" ? join(out, "index.html") : path === "/plain.js" ? join(out, "plain.js") : join(dist, path);
      const type = file.endsWith(".js") ? "text/javascript" : file.endsWith(".css") ? "text/css" : "text/html";
      let body;
      try {
        body = readFileSync(file);
      } catch {
        res.writeHead(404).end();
        return;
      }
      res.writeHead(200, { "Content-Type": type }).end(body);
    });
    plainSite = await new Promise((resolve) =>
      plainServer.listen(0, "127.0.0.1", () =>
        resolve({ server: plainServer, origin: `http://127.0.0.1:${plainServer.address().port}` }),
      ),
    );

    const p = await openPage(browser, answer);
    await p.page.addInitScript(probePage);
    const plainRelay = relayTo(p);
    core.onEvent = plainRelay;
    const listening = p.nextCall("plugin:event|listen", { past: true });
    await p.page.goto(plainSite.origin + "/");
    await listening;
    const plainBefore = await memoryOf(p.page);
    // Bounded: a render of every line per line event grows with the lines
    // shown, so the whole stream would take hours.
    await p.page.evaluate(
      (limit) => {
        window.__measure(limit);
        void window.__QUARVANE_IPC__.invoke("compile_project", {});
      },
      Number(options["plain-seconds"]) * 1000,
    );
    const plain = await figuresOf(p.page, plainBefore);
    core.onEvent = null;
    report(
      `plain panel (a render per line event, every line in the DOM; ${options["plain-seconds"]} s at most)`,
      plain,
    );
    console.log(coreReport(plainRelay));
    if (p.errors.length > 0) console.log(`  page errors: ${p.errors.join("; ")}`);
    await p.context.close();
  }
  console.log(load());
} finally {
  await browser.close();
  site.server.close();
  plainSite?.server.close();
  await core.stop();
  server.stop();
  rmSync(scratch, { recursive: true, force: true });
}
