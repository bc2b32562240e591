// Frame times while a scroll box is scrolled one step per animation frame,
// shared by the list benches so every list is measured the same way, and
// the same scroll over a static page of plain rows (no script, no React) as
// the floor of this browser on this machine in the same run.
//
// Headless Chromium begins a frame every 16.7 ms; an animation frame's
// timestamp is that frame's start, so the intervals are whole frames (16.7,
// 33.3, ...) give or take the clock's jitter. A frame counts as missed when
// its interval is over one and a half frames. The renderer's main-thread
// CPU per frame (thread time, from a Chromium trace) is printed beside:
// it is the page's own cost and moves far less than wall time when other
// work shares the machine.
import { loadavg } from "node:os";

const vsync = 1000 / 60;
// A top-level task, as this Chromium names it.
const isTask = (e) => e.name === "ThreadControllerImpl::RunTask" || e.name === "ThreadPool_RunTask";
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor((xs.length * p) / 100))];

// Thread time per frame of the page's renderer main thread, and of the
// threads that composite and raster its frames (the renderer's others and
// the GPU process's, where software raster runs). The page's renderer is
// the one whose main thread ran the animation frames.
function cpuPerFrame(trace, frames) {
  const threads = new Map();
  const processes = new Map();
  for (const e of trace.traceEvents) {
    if (e.ph !== "M") continue;
    if (e.name === "thread_name") threads.set(`${e.pid}:${e.tid}`, e.args.name);
    if (e.name === "process_name") processes.set(e.pid, e.args.name);
  }
  const busy = new Map();
  for (const e of trace.traceEvents)
    if (e.ph === "X" && e.name === "FireAnimationFrame") busy.set(e.pid, (busy.get(e.pid) ?? 0) + 1);
  const renderer = [...busy].sort((a, b) => b[1] - a[1])[0]?.[0];
  let main = 0;
  let others = 0;
  let longTasks = 0;
  for (const e of trace.traceEvents) {
    if (e.ph !== "X" || !isTask(e)) continue;
    const thread = threads.get(`${e.pid}:${e.tid}`) ?? "";
    if (e.pid === renderer && thread === "CrRendererMain") {
      main += e.tdur ?? 0;
      if (e.dur > 50_000) longTasks++;
    } else if (e.pid === renderer || processes.get(e.pid) === "GPU Process") others += e.tdur ?? 0;
  }
  return { main: main / 1000 / frames, others: others / 1000 / frames, longTasks };
}

// The trace categories that hold the page's tasks ("RunTask" is in the
// disabled-by-default timeline) beside its frames.
export const taskCategories = ["toplevel", "devtools.timeline", "disabled-by-default-devtools.timeline"];

// Scrolls `selector` in `page` by `step` pixels an animation frame for
// `frames` frames from where it stands; a `step` of "across" crosses the
// box from top to bottom in those frames.
export async function scrollFrames(browser, page, selector, { step, frames = 240 }) {
  await browser.startTracing(page, { categories: taskCategories });
  const deltas = await page.evaluate(
    ([sel, step, count]) =>
      new Promise((resolve) => {
        const el = document.querySelector(sel);
        const by = step === "across" ? (el.scrollHeight - el.clientHeight) / count : step;
        const out = [];
        let last = 0;
        let i = 0;
        const tick = (now) => {
          if (i > 0) out.push(now - last);
          last = now;
          if (i++ < count) {
            el.scrollTop += by;
            requestAnimationFrame(tick);
          } else resolve(out);
        };
        requestAnimationFrame(tick);
      }),
    [selector, step, frames],
  );
  const trace = JSON.parse((await browser.stopTracing()).toString());
  const cpu = cpuPerFrame(trace, deltas.length);
  return {
    p50: pct(deltas, 50),
    p95: pct(deltas, 95),
    max: Math.max(...deltas),
    missed: deltas.filter((d) => d > 1.5 * vsync).length,
    frames: deltas.length,
    mainCpu: cpu.main,
    otherCpu: cpu.others,
    longTasks: cpu.longTasks,
  };
}

// The same scroll over plain rows written once into a static page: a box of
// `width` × `height` holding enough rows of `rowHeight` for the whole scroll.
export async function referenceFrames(browser, { width, height, rowHeight, step, frames = 240 }) {
  const page = await browser.newPage();
  try {
    await page.setViewportSize({ width: width + 100, height: height + 100 });
    const count = Math.ceil((step * (frames + 2) + height) / rowHeight) + 1;
    await page.setContent(
      `<div id="list" style="width:${width}px;height:${height}px;overflow-y:auto;font:14px sans-serif">` +
        Array.from(
          { length: count },
          (_, i) =>
            `<div style="height:${rowHeight}px;display:flex;gap:8px;align-items:center"><span>Content/Set${i % 97}/Asset_${i}.uasset</span><span>synced</span><span>1.5 KB</span><span>v3</span></div>`,
        ).join("") +
        `</div>`,
    );
    return await scrollFrames(browser, page, "#list", { step, frames });
  } finally {
    await page.close();
  }
}

export function frameLine(label, f) {
  const ms = (x) => `${x.toFixed(1)} ms`;
  return (
    `${label}: frames p50 ${ms(f.p50)}, p95 ${ms(f.p95)}, max ${ms(f.max)}; missed ${f.missed}/${f.frames}; ` +
    `main-thread CPU ${ms(f.mainCpu)}/frame, compositing and raster CPU ${ms(f.otherCpu)}/frame; long tasks over 50 ms: ${f.longTasks}`
  );
}

export const loadLine = () =>
  `load average ${loadavg()
    .map((l) => l.toFixed(2))
    .join(" ")}`;

// The complete events of the page's main thread: of the renderers' main
// threads in the trace, the busiest.
export function pageThread(trace) {
  const mains = new Set(
    trace.traceEvents
      .filter((e) => e.name === "thread_name" && e.args.name === "CrRendererMain")
      .map((e) => `${e.pid}:${e.tid}`),
  );
  const busy = new Map();
  for (const e of trace.traceEvents)
    if (e.name === "RunTask" && mains.has(`${e.pid}:${e.tid}`))
      busy.set(`${e.pid}:${e.tid}`, (busy.get(`${e.pid}:${e.tid}`) ?? 0) + e.dur);
  const [main] = [...busy].sort((a, b) => b[1] - a[1])[0] ?? [];
  // A trace without the timeline's tasks says nothing of the page: say so
  // rather than read it as a page that did nothing.
  if (main === undefined) throw new Error("no page task in the trace: trace disabled-by-default-devtools.timeline");
  return trace.traceEvents.filter((e) => e.ph === "X" && `${e.pid}:${e.tid}` === main);
}
