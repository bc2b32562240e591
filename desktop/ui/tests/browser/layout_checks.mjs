// What the user sees of a screen's lines and boxes, beside what
// contrast_checks.mjs measures (readable text, controls in reach): no box
// scrolling sideways, no one-line control broken over two lines, no text
// running out of its box. Each check answers a list of faults, empty when
// the screen is sound, so a failing assertion names what is wrong.
import assert from "node:assert/strict";

const controlSelector = [
  "button",
  "a[href]",
  "input:not([type=hidden])",
  "select",
  "textarea",
  "[role=button]",
  "[role=menuitem]",
  "[role=tab]",
  "[role=checkbox]",
].join(",");

// Runs in the page: a short name for an element in a fault's text.
function pageHelpers() {
  const describe = (el) => {
    const text = (el.getAttribute("aria-label") || el.textContent || el.getAttribute("title") || "")
      .replace(/\s+/g, " ")
      .trim()
      .slice(0, 60);
    const role = el.getAttribute("role") || el.tagName.toLowerCase();
    return `${role} "${text}"`;
  };
  const shown = (el) => {
    if (el.closest("[aria-hidden=true],[inert]")) return false;
    const style = getComputedStyle(el);
    if (style.visibility === "hidden" || style.display === "none") return false;
    const r = el.getBoundingClientRect();
    return r.width > 0 && r.height > 0;
  };
  const scrolls = (value) => value === "auto" || value === "scroll";
  const clips = (value) => value !== "visible";
  const box = (r) => `${Math.round(r.left)},${Math.round(r.top)} ${Math.round(r.width)}×${Math.round(r.height)}`;
  return { describe, shown, scrolls, clips, box };
}

// Boxes that scroll sideways: their content is wider than they are.
export async function sidewaysScrolls(page) {
  return page.evaluate((helpers) => {
    const { describe, shown, scrolls } = new Function(`return (${helpers})()`)();
    const faults = [];
    for (const el of document.body.querySelectorAll("*")) {
      if (!shown(el)) continue;
      if (scrolls(getComputedStyle(el).overflowX) && el.scrollWidth > el.clientWidth + 1)
        faults.push(`${describe(el)} scrolls sideways (${el.scrollWidth} > ${el.clientWidth})`);
    }
    return faults;
  }, pageHelpers.toString());
}

// One-line controls whose own text is broken over more than one line.
export async function wrappedControls(page, root = "body") {
  return page.evaluate(
    ([root, selector, helpers]) => {
      const { describe, shown } = new Function(`return (${helpers})()`)();
      const faults = [];
      for (const scope of document.querySelectorAll(root)) {
        for (const el of scope.querySelectorAll(selector)) {
          if (!shown(el)) continue;
          const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
          for (let node = walker.nextNode(); node; node = walker.nextNode()) {
            if (!node.textContent.trim()) continue;
            const range = document.createRange();
            range.selectNodeContents(node);
            const tops = new Set([...range.getClientRects()].filter((q) => q.width > 0).map((q) => Math.round(q.top)));
            if (tops.size > 1) {
              faults.push(`${describe(el)}: "${node.textContent.trim()}" takes ${tops.size} lines`);
              break;
            }
          }
        }
      }
      return faults;
    },
    [root, controlSelector, pageHelpers.toString()],
  );
}

// Text (in `root`) that runs out of the box it stands in: a line wider than
// its element, where no box clips it on purpose (a text cut with an
// ellipsis stands in a box that hides the rest).
export async function textOutsideBoxes(page, root = "body") {
  return page.evaluate(
    ([root, helpers]) => {
      const { describe, shown, clips } = new Function(`return (${helpers})()`)();
      const faults = [];
      for (const scope of document.querySelectorAll(root)) {
        const walker = document.createTreeWalker(scope, NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          const el = node.parentElement;
          if (!el || !node.textContent.trim() || !shown(el)) continue;
          let clipped = false;
          for (let a = el; a && a !== document.body; a = a.parentElement) {
            if (clips(getComputedStyle(a).overflowX)) clipped = true;
          }
          if (clipped) continue;
          const block = el.closest("div,p,li,td,th,section,main,form,label,h1,h2,h3,h4,span") ?? el;
          const br = block.getBoundingClientRect();
          const range = document.createRange();
          range.selectNodeContents(node);
          for (const q of range.getClientRects()) {
            if (q.width > 0 && (q.left < br.left - 0.5 || q.right > br.right + 0.5)) {
              faults.push(`"${node.textContent.trim().slice(0, 60)}" runs out of ${describe(block)}`);
              break;
            }
          }
        }
      }
      return faults;
    },
    [root, pageHelpers.toString()],
  );
}

// `locator`'s box as the user sees it, against the window's edges: a
// fault when it is not shown or lies outside.
export async function outsideWindow(page, locator, what) {
  const r = await locator.boundingBox();
  if (!r) return [`${what} is not shown`];
  const { width, height } = page.viewportSize();
  const inside = r.x >= -0.5 && r.y >= -0.5 && r.x + r.width <= width + 0.5 && r.y + r.height <= height + 0.5;
  return inside ? [] : [`${what} at ${JSON.stringify(r)} lies outside the ${width}×${height} window`];
}

// The same, asserted; answers the box.
export async function assertInsideWindow(page, locator, what) {
  assert.deepEqual(await outsideWindow(page, locator, what), []);
  return locator.boundingBox();
}

// The checks of this file at once, for `checkEverySize`'s `also`.
export const layoutFaults = async (page, root = "body") => [
  ...(await sidewaysScrolls(page)),
  ...(await wrappedControls(page, root)),
  ...(await textOutsideBoxes(page, root)),
];
