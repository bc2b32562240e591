import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { FilledRows, type FilledRow } from "./FilledRows";
import { virtualFrom } from "./VirtualRows";

afterEach(cleanup);

const rowHeight = 40;

// A row of a number and a button that acts on it; `context` is appended to its text.
function makeRow(): FilledRow<number, string> {
  const el = document.createElement("tr");
  const text = document.createElement("td");
  const act = document.createElement("td");
  const button = document.createElement("button");
  button.dataset.action = "pick";
  button.textContent = "Pick";
  act.append(button);
  el.append(text, act);
  return {
    el,
    fill(n, context) {
      el.dataset.row = String(n);
      text.textContent = `row ${n}${context}`;
    },
  };
}

function table(count: number, viewHeight = 0) {
  const picked: number[] = [];
  const items = Array.from({ length: count }, (_, i) => i);
  // jsdom lays nothing out: the box's height and offset are given here.
  let scrollTop = 0;
  const restore = Object.getOwnPropertyDescriptor(HTMLElement.prototype, "clientHeight");
  Object.defineProperty(HTMLElement.prototype, "clientHeight", { configurable: true, get: () => viewHeight });
  const view = (context: string) => (
    <FilledRows
      items={items}
      rowKey={(n) => n}
      makeRow={makeRow}
      context={context}
      onAction={(action, n) => action === "pick" && picked.push(n)}
      rowHeight={rowHeight}
      columns={2}
      widths={null}
      icons={null}
      head={
        <tr>
          <th>n</th>
          <th>act</th>
        </tr>
      }
    />
  );
  const result = render(view(""));
  if (restore) Object.defineProperty(HTMLElement.prototype, "clientHeight", restore);
  else delete (HTMLElement.prototype as { clientHeight?: number }).clientHeight;
  const box = result.container.querySelector(".overflow-auto") as HTMLElement;
  Object.defineProperty(box, "scrollTop", { configurable: true, get: () => scrollTop, set: (v) => (scrollTop = v) });
  const rows = () => [...result.container.querySelectorAll<HTMLElement>("[data-row]")];
  const scrollTo = (top: number) =>
    act(() => {
      scrollTop = top;
      box.dispatchEvent(new Event("scroll"));
    });
  const spacers = () =>
    [...result.container.querySelectorAll<HTMLElement>("tr[aria-hidden] td")].map((td) =>
      td.parentElement!.hidden ? 0 : parseFloat(td.style.height),
    );
  return { ...result, picked, rows, scrollTo, spacers, rerenderWith: (c: string) => result.rerender(view(c)) };
}

describe("filled rows", () => {
  it("draws a short list whole, and a click acts on the row's own item", () => {
    const t = table(virtualFrom - 1);
    expect(t.rows().map((r) => r.dataset.row)).toEqual(Array.from({ length: virtualFrom - 1 }, (_, i) => String(i)));
    expect(t.container.querySelector("[data-virtual]")).toBeNull();
    fireEvent.click(t.rows()[7].querySelector("button")!);
    expect(t.picked).toEqual([7]);
    t.rerenderWith(" (busy)");
    expect(t.rows()[7].textContent).toBe("row 7 (busy)Pick");
  });

  it("draws a long list in part in row order, keeps the rows a small step leaves in view, and refills the others where they stand", () => {
    // Ten rows in view, four beyond on each side: 16 places.
    const t = table(10_000, 10 * rowHeight);
    const order = () => t.rows().map((r) => Number(r.dataset.row));
    const run = (first: number, last: number) => Array.from({ length: last - first }, (_, i) => first + i);
    expect(order()).toEqual(run(0, 14));
    expect(t.spacers().reduce((a, b) => a + b, 0) + order().length * rowHeight).toBe(10_000 * rowHeight);

    // Three rows down: rows 7..13 keep their elements, and a focused button in one its focus.
    t.rows()[9].querySelector("button")!.focus();
    const kept = t.rows().slice(7);
    t.scrollTo(10 * rowHeight);
    expect(order()).toEqual(run(6, 24));
    expect(t.rows().slice(1, 8)).toEqual(kept);
    expect(document.activeElement?.closest("tr")?.dataset.row).toBe("9");
    fireEvent.click(t.rows()[10].querySelector("button")!);
    expect(t.picked).toEqual([16]);

    // A long jump: the same elements in the same order, all with new rows,
    // and the focus leaves the row that now shows another.
    const before = t.rows();
    t.scrollTo(5_000 * rowHeight);
    expect(order()).toEqual(run(4_996, 5_014));
    expect(t.rows()).toEqual(before);
    expect(document.activeElement?.closest("tr")).toBeNull();
    expect(t.spacers()[0]).toBe(4_996 * rowHeight);
    fireEvent.click(t.rows()[0].querySelector("button")!);
    expect(t.picked).toEqual([16, 4_996]);
  });
});
