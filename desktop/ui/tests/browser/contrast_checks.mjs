// What a user can read and reach, measured in the page as it is painted:
// every visible text against the background it is painted on, and every
// control against the window's edges and the boxes that clip it. Shared by
// the screens' browser tests; `checkEverySize` runs both checks at the
// window's sizes in both looks.
import assert from "node:assert/strict";

export const minContrast = 4.5;

// The window at its start size and its minimum, and a common wider one.
export const windowSizes = [
  { width: 1280, height: 800 },
  { width: 1200, height: 800 },
  { width: 800, height: 600 },
];
export const themes = ["dark", "light"];

// Runs in the page. Every colour goes through a canvas so any CSS colour
// form (rgb, oklch, color-mix results) reads the same; layers are painted
// there in their order, so what the check compares is what the screen shows.
function measureTexts(min) {
  const canvas = document.createElement("canvas");
  canvas.width = 1;
  canvas.height = 1;
  const ctx = canvas.getContext("2d", { willReadFrequently: true });
  const paint = (layers) => {
    ctx.globalAlpha = 1;
    ctx.fillStyle = "#fff";
    ctx.fillRect(0, 0, 1, 1);
    for (const { color, alpha } of layers) {
      ctx.globalAlpha = alpha;
      ctx.fillStyle = "#000";
      ctx.fillStyle = color;
      ctx.fillRect(0, 0, 1, 1);
    }
    const [r, g, b] = ctx.getImageData(0, 0, 1, 1).data;
    return [r, g, b];
  };
  const channel = (c) => {
    const s = c / 255;
    return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  const luminance = ([r, g, b]) => 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
  const ratio = (a, b) => {
    const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return (hi + 0.05) / (lo + 0.05);
  };
  const transparent = (color) =>
    paint([
      { color: "#000", alpha: 1 },
      { color, alpha: 1 },
    ]).join() === "0,0,0" && paint([{ color, alpha: 1 }]).join() === "255,255,255";
  const opacityOf = (el) => {
    let o = 1;
    for (let e = el; e && e.nodeType === 1; e = e.parentElement) o *= Number(getComputedStyle(e).opacity);
    return o;
  };
  // The colours a gradient may put behind the text: each of its stops.
  const gradientStops = (image) =>
    image.match(/(?:rgba?|oklch|oklab|lab|lch|hsla?|color)\([^()]*(?:\([^()]*\)[^()]*)*\)|#[0-9a-f]{3,8}\b/gi) ?? [];
  const describe = (el) => {
    const parts = [];
    for (let e = el; e && e !== document.body && parts.length < 4; e = e.parentElement) {
      const name = e.getAttribute("data-testid") ?? e.getAttribute("aria-label") ?? e.getAttribute("role");
      parts.unshift(e.tagName.toLowerCase() + (name ? `[${name}]` : ""));
    }
    return parts.join(" > ");
  };
  // Elements hidden from the pointer are painted all the same.
  const unpointed = document.createElement("style");
  unpointed.textContent = "* { pointer-events: auto !important; }";
  document.head.append(unpointed);
  const seen = new Set();
  const failures = [];
  const vw = document.documentElement.clientWidth;
  const vh = document.documentElement.clientHeight;
  try {
    const check = (el, text, x, y, color) => {
      const stack = document.elementsFromPoint(x, y);
      const at = stack.indexOf(el);
      // Covered by something else (a dialog's backdrop) or clipped away.
      if (at < 0) return;
      const above = stack.slice(0, at).filter((e) => !el.contains(e));
      if (above.some((e) => !transparent(getComputedStyle(e).backgroundColor))) return;
      // Every way the layers from the page up to the text may be painted
      // there: a gradient's colour at the point lies between its stops.
      let backgrounds = [[]];
      for (const layer of stack.slice(at).reverse()) {
        const style = getComputedStyle(layer);
        const own = { color: style.backgroundColor, alpha: opacityOf(layer) };
        const stops = style.backgroundImage.includes("gradient") ? gradientStops(style.backgroundImage) : [];
        const paints = stops.length ? stops.map((color) => [own, { color, alpha: own.alpha }]) : [[own]];
        backgrounds = backgrounds.flatMap((below) => paints.map((p) => [...below, ...p]));
      }
      for (const layers of backgrounds) {
        const background = paint(layers);
        const ink = paint([...layers, { color, alpha: opacityOf(el) }]);
        const r = ratio(ink, background);
        if (r < min) {
          failures.push({
            text: text.trim().slice(0, 60),
            where: describe(el),
            color: `rgb(${ink.join(", ")})`,
            background: `rgb(${background.join(", ")})`,
            ratio: Math.round(r * 100) / 100,
          });
          return;
        }
      }
    };
    const inView = (r) => r.width > 0 && r.height > 0 && r.right > 0 && r.bottom > 0 && r.left < vw && r.top < vh;
    const centre = (r) => [
      Math.min(Math.max((r.left + r.right) / 2, 0), vw - 1),
      Math.min(Math.max((r.top + r.bottom) / 2, 0), vh - 1),
    ];
    // Text of a control nobody can use is exempt, as it is for readers.
    const inert = (el) => el.closest(":disabled, [aria-disabled='true']") !== null;
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const el = node.parentElement;
      if (!node.data.trim() || !el || seen.has(el) || inert(el)) continue;
      if (el.closest("svg, script, style, option, select, textarea")) continue;
      if (!el.checkVisibility({ opacityProperty: true, visibilityProperty: true })) continue;
      const range = document.createRange();
      range.selectNodeContents(node);
      const rect = [...range.getClientRects()].find(inView);
      if (!rect) continue;
      seen.add(el);
      check(el, node.data, ...centre(rect), getComputedStyle(el).color);
    }
    // What is typed in a field, and a field's placeholder while it is empty.
    for (const el of document.querySelectorAll("input, textarea, select")) {
      if (["checkbox", "radio", "range", "color", "file", "hidden"].includes(el.type) || inert(el)) continue;
      if (!el.checkVisibility({ opacityProperty: true, visibilityProperty: true })) continue;
      const rect = el.getBoundingClientRect();
      if (!inView(rect)) continue;
      const empty = el.tagName !== "SELECT" && el.value === "";
      if (empty && !el.placeholder) continue;
      const text = empty ? el.placeholder : el.tagName === "SELECT" ? (el.selectedOptions[0]?.text ?? "") : el.value;
      const color = getComputedStyle(el, empty ? "::placeholder" : null).color;
      check(el, `${empty ? "placeholder " : ""}${text}`, ...centre(rect), color);
    }
  } finally {
    unpointed.remove();
  }
  return failures;
}

// Every visible text below `min` against what is painted behind it:
// [{text, where, color, background, ratio}].
export const lowContrastTexts = (page, min = minContrast) => page.evaluate(measureTexts, min);

// Runs in the page: controls a user cannot bring into the window. A control
// may sit below the fold of a box that scrolls up and down; it may not stick
// out of the window's sides, be cut off by a box that clips it, or need a
// box to be scrolled sideways.
function measureControls() {
  const vw = document.documentElement.clientWidth;
  const vh = document.documentElement.clientHeight;
  const out = [];
  const name = (el) =>
    (el.getAttribute("aria-label") ?? el.textContent ?? el.getAttribute("placeholder") ?? "").trim().slice(0, 40) ||
    el.tagName.toLowerCase();
  // While a modal dialog is open, only its controls can be used.
  const modals = document.querySelectorAll("[aria-modal='true']");
  const scope = modals.length > 0 ? modals[modals.length - 1] : document;
  const controls = scope.querySelectorAll(
    "button, a[href], input, select, textarea, [role='button'], [role='tab'], [role='menuitem'], [role='checkbox']",
  );
  const slack = 0.5;
  for (const el of controls) {
    if (el.type === "hidden" || !el.checkVisibility({ visibilityProperty: true })) continue;
    const r = el.getBoundingClientRect();
    if (r.width === 0 || r.height === 0) continue;
    let { left, right, top, bottom } = r;
    let fault = null;
    for (let a = el.parentElement; a && a !== document.documentElement && !fault; a = a.parentElement) {
      const s = getComputedStyle(a);
      if (s.position === "fixed") break;
      const box = a.getBoundingClientRect();
      const clipsX = s.overflowX !== "visible";
      const clipsY = s.overflowY !== "visible";
      if (clipsX && (left < box.left - slack || right > box.right + slack)) {
        fault = s.overflowX === "auto" || s.overflowX === "scroll" ? "needs a sideways scroll" : "cut off at the side";
      } else if (clipsY && (top < box.top - slack || bottom > box.bottom + slack)) {
        if (s.overflowY === "auto" || s.overflowY === "scroll") {
          // Reachable by scrolling this box: from here on it counts as inside it.
          top = Math.max(top, box.top);
          bottom = Math.min(Math.max(bottom, box.top), box.bottom);
        } else fault = "cut off above or below";
      }
    }
    const page = document.scrollingElement;
    if (!fault && (left < -slack || right > vw + slack)) fault = "outside the window's sides";
    if (!fault && page.scrollHeight <= page.clientHeight && (top < -slack || bottom > vh + slack))
      fault = "outside the window's top or bottom";
    if (fault)
      out.push({ control: name(el), fault, box: [r.left, r.top, r.right, r.bottom].map((v) => Math.round(v)) });
  }
  if (document.scrollingElement.scrollWidth > document.documentElement.clientWidth + slack)
    out.push({ control: "the page", fault: "scrolls sideways", box: [0, 0, document.scrollingElement.scrollWidth, 0] });
  return out;
}

// Controls outside the window or its clipping boxes: [{control, fault, box}].
export const controlsOutsideViewport = (page) => page.evaluate(measureControls);

// Runs in the page on a PNG of a control: the colour most of it is painted
// in (its fill), the pixel that stands out most from that (its ink), how far
// the fill is from grey, and the ink's contrast on the fill.
async function measurePixels(png) {
  const bytes = Uint8Array.from(atob(png), (c) => c.charCodeAt(0));
  const bitmap = await createImageBitmap(new Blob([bytes], { type: "image/png" }));
  const canvas = document.createElement("canvas");
  canvas.width = bitmap.width;
  canvas.height = bitmap.height;
  const ctx = canvas.getContext("2d");
  ctx.drawImage(bitmap, 0, 0);
  const { data } = ctx.getImageData(0, 0, bitmap.width, bitmap.height);
  const counts = new Map();
  for (let i = 0; i < data.length; i += 4) {
    const key = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    counts.set(key, (counts.get(key) ?? 0) + 1);
  }
  const rgb = (key) => [key >> 16, (key >> 8) & 255, key & 255];
  const fill = rgb([...counts].sort((a, b) => b[1] - a[1])[0][0]);
  const channel = (c) => {
    const v = c / 255;
    return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
  };
  const luminance = ([r, g, b]) => 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
  const ratio = (a, b) => {
    const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return (hi + 0.05) / (lo + 0.05);
  };
  let ink = fill;
  for (const key of counts.keys()) if (ratio(rgb(key), fill) > ratio(ink, fill)) ink = rgb(key);
  return {
    fill,
    ink,
    chroma: Math.max(...fill) - Math.min(...fill),
    contrast: Math.round(ratio(ink, fill) * 100) / 100,
  };
}

// How `locator`'s control is painted on screen: {fill, ink, chroma, contrast}.
export async function paintedLook(locator) {
  const png = await locator.screenshot({ animations: "disabled" });
  return locator.page().evaluate(measurePixels, png.toString("base64"));
}

// The same of a region of the window ({x, y, width, height}); a region with
// nothing drawn in it has its ink equal to its fill.
export async function paintedRegion(page, clip) {
  const png = await page.screenshot({ clip, animations: "disabled" });
  return page.evaluate(measurePixels, png.toString("base64"));
}

// The look the page shows, switched as the page itself does: the root's
// `dark` class.
export async function showTheme(page, theme) {
  await page.evaluate((dark) => document.documentElement.classList.toggle("dark", dark), theme === "dark");
}

// What a size or look changed, laid out and painted: two frames, then the
// colour transitions it started run to their end.
export const settled = (page) =>
  page.evaluate(async () => {
    await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
    const transitions = document.getAnimations().filter((a) => a instanceof CSSTransition);
    await Promise.all(transitions.map((a) => a.finished.catch(() => {})));
  });

// Both checks on what the page shows now: a list of readable lines, empty
// when everything can be read and reached.
export async function faultsNow(page) {
  const texts = (await lowContrastTexts(page)).map(
    (f) => `"${f.text}" (${f.where}): ${f.color} on ${f.background}, ${f.ratio}:1`,
  );
  const controls = (await controlsOutsideViewport(page)).map((f) => `${f.control}: ${f.fault} at [${f.box}]`);
  return [...texts, ...controls];
}

// Runs both checks at every window size in both looks and fails with every
// fault found, named by size and look. `prepare(size, theme)` may open what
// is to be measured again after a resize; the page is left at its first
// size and its original look.
export async function checkEverySize(page, label, { sizes = windowSizes, prepare = async () => {} } = {}) {
  const start = page.viewportSize();
  const startDark = await page.evaluate(() => document.documentElement.classList.contains("dark"));
  const faults = [];
  try {
    for (const size of sizes) {
      await page.setViewportSize(size);
      for (const theme of themes) {
        await showTheme(page, theme);
        await prepare(size, theme);
        await settled(page);
        for (const f of await faultsNow(page)) faults.push(`${size.width}×${size.height} ${theme}: ${f}`);
      }
    }
  } finally {
    if (start) await page.setViewportSize(start);
    await showTheme(page, startDark ? "dark" : "light");
  }
  assert.deepEqual(faults, [], `${label}: what a user cannot read or reach`);
}
