import { useEffect, useLayoutEffect, useRef, type MouseEvent, type ReactNode } from "react";
import { rowWindow } from "./fixedRows";
import { virtualFrom } from "./VirtualRows";

// Rows beyond the view: a fast scroll passes more rows in a step than the
// view holds, so every row drawn is new in each frame, those unseen too.
const overscanRows = 4;

// One row's elements, made once and refilled with whichever item its place
// in the window now shows.
export interface FilledRow<T, C> {
  el: HTMLTableRowElement;
  fill(item: T, context: C): void;
}

// A table of rows that all have one height, for lists that may hold tens of
// thousands: only the rows in view (and a margin) are drawn, inside a scroll
// box of its own, with spacer rows that keep the scroll bar true to the
// whole list. The rows are plain elements kept from frame to frame and
// refilled in place straight from the scroll event, not React's: a fast
// scroll replaces every row each frame, and making and diffing them as
// components was most of a frame. `makeRow` builds one row (its elements
// are the page's, with `cloneIcon` giving a copy of an icon drawn in
// `icons` by its `data-icon`); `fill` writes only what differs. A click on
// an element with `data-action` inside a row calls `onAction` with that
// row's item. A new `context` (state the rows show beside their items, such
// as a running action) refills every row; a new `makeRow` makes them anew.
// Short lists are drawn whole, so find-in-page sees every row. Rows must
// keep to `rowHeight` (text that does not wrap).
export function FilledRows<T, C>({
  items,
  rowKey,
  makeRow,
  context,
  onAction,
  head,
  columns,
  widths,
  icons,
  empty,
  rowHeight,
  maxHeight = "70vh",
}: {
  items: readonly T[];
  rowKey(item: T): string | number;
  makeRow(cloneIcon: (name: string) => Node): FilledRow<T, C>;
  context: C;
  onAction(action: string, item: T): void;
  head: ReactNode;
  columns: number;
  // The columns' widths (a colgroup): the table's layout is fixed, so
  // rows that take new texts do not move the columns.
  widths: ReactNode;
  icons: ReactNode;
  empty?: ReactNode;
  rowHeight: number;
  maxHeight?: string;
}) {
  const scroller = useRef<HTMLDivElement>(null);
  const body = useRef<HTMLTableSectionElement>(null);
  const iconBox = useRef<HTMLDivElement>(null);
  const virtual = items.length >= virtualFrom;
  // The drawing state, read by the scroll handler without a render.
  const state = useRef({
    slots: [] as { row: FilledRow<T, C>; key: string | number | null }[],
    made: null as unknown,
    // The first row drawn, its place, and the turn of rows onto places.
    first: 0,
    lead: 0,
    phase: 0,
    top: null as HTMLTableRowElement | null,
    bottom: null as HTMLTableRowElement | null,
    viewHeight: 0,
    draw: () => {},
  });

  useLayoutEffect(() => {
    const box = scroller.current;
    const tbody = body.current;
    const s = state.current;
    if (!box || !tbody) return;
    const cloneIcon = (name: string) =>
      iconBox.current?.querySelector(`[data-icon="${name}"]`)?.firstElementChild?.cloneNode(true) ??
      document.createTextNode("");
    const spacer = () => {
      const tr = document.createElement("tr");
      tr.setAttribute("aria-hidden", "true");
      const td = document.createElement("td");
      td.style.padding = "0";
      td.style.border = "0";
      tr.append(td);
      return tr;
    };
    s.top ??= spacer();
    s.bottom ??= spacer();
    (s.top.firstChild as HTMLTableCellElement).colSpan = columns;
    (s.bottom.firstChild as HTMLTableCellElement).colSpan = columns;
    if (s.made !== makeRow) {
      for (const slot of s.slots) slot.row.el.remove();
      s.slots = [];
      s.made = makeRow;
    }
    // Every row shows its item anew: the items or what rows show beside them changed.
    for (const slot of s.slots) slot.key = null;
    s.draw = () => {
      const count = items.length;
      const view = virtual
        ? rowWindow(count, rowHeight, overscanRows, s.viewHeight, box.scrollTop)
        : { box: count * rowHeight, first: 0, last: count, offset: 0 };
      const active = document.activeElement;
      // Enough places for any window of this view, so the places stay put.
      const places = Math.ceil(s.viewHeight / rowHeight) + 2 * overscanRows + 2;
      // Row k in place (k + phase) % places: after a small step the rows still
      // in view keep their elements (and a focused button its focus), and the
      // few that wrapped round move. A step of half the places or more keeps
      // too few rows to be worth moving the others round them (a moved row's
      // boxes are all made again): every row stays where it stands and takes
      // a new item.
      if (virtual && Math.abs(view.first - s.first) * 2 >= places) s.phase = s.lead - view.first;
      const placeOf = (k: number) => (virtual ? (((k + s.phase) % places) + places) % places : k);
      s.first = view.first;
      s.lead = placeOf(view.first);
      let previous: Element = s.top!;
      if (previous.parentNode !== tbody) tbody.prepend(previous);
      const topHeight = `${view.offset}px`;
      const top = s.top!.firstChild as HTMLElement;
      if (top.style.height !== topHeight) top.style.height = topHeight;
      for (let k = view.first; k < view.last; k++) {
        const place = placeOf(k);
        const slot = (s.slots[place] ??= { row: makeRow(cloneIcon), key: null });
        const item = items[k];
        const key = rowKey(item);
        const el = slot.row.el;
        const kept = slot.key === key && el.parentNode === tbody;
        if (!kept) {
          // A focused button whose row now shows another item would act on
          // that item: the focus goes, as it does when its row leaves the page.
          if (active instanceof HTMLElement && el.contains(active)) active.blur();
          el.dataset.index = String(k);
          slot.row.fill(item, context);
          slot.key = key;
        } else if (el.dataset.index !== String(k)) el.dataset.index = String(k);
        // In row order, moving only rows that take new items: a kept row
        // (and a focus in it) stays where it is, and the rows in its way,
        // which left the view or wrapped round, are taken out until their turn.
        if (previous.nextElementSibling !== el) {
          if (!kept) previous.after(el);
          else
            while (previous.nextElementSibling !== el) {
              const away = previous.nextElementSibling!;
              if (active instanceof HTMLElement && away.contains(active)) active.blur();
              away.remove();
            }
        }
        previous = slot.row.el;
      }
      // Rows past the window (a shorter list, its end) go, with their focus.
      while (previous.nextElementSibling && previous.nextElementSibling !== s.bottom) {
        const gone = previous.nextElementSibling;
        if (active instanceof HTMLElement && gone.contains(active)) active.blur();
        gone.remove();
      }
      for (const slot of s.slots) if (!slot.row.el.isConnected) slot.key = null;
      if (previous.nextElementSibling !== s.bottom) previous.after(s.bottom!);
      const bottomHeight = `${Math.max(0, view.box - view.offset - (view.last - view.first) * rowHeight)}px`;
      const bottom = s.bottom!.firstChild as HTMLElement;
      if (bottom.style.height !== bottomHeight) bottom.style.height = bottomHeight;
      s.top!.hidden = view.offset <= 0;
      s.bottom!.hidden = bottomHeight === "0px";
    };
    if (s.viewHeight === 0) s.viewHeight = box.clientHeight;
    s.draw();
  }, [items, rowKey, makeRow, context, virtual, rowHeight, columns]);

  useEffect(() => {
    const box = scroller.current;
    if (!box) return;
    const s = state.current;
    // Without the observer (jsdom) the box keeps the height it first had.
    const observer = new (window.ResizeObserver ?? NoObserver)(() => {
      if (box.clientHeight !== s.viewHeight) {
        s.viewHeight = box.clientHeight;
        s.draw();
      }
    });
    observer.observe(box);
    // Drawn in the scroll event, so the rows are there in the frame that
    // shows the new offset.
    const onScroll = () => s.draw();
    box.addEventListener("scroll", onScroll, { passive: true });
    return () => {
      observer.disconnect();
      box.removeEventListener("scroll", onScroll);
    };
  }, []);

  const onClick = (e: MouseEvent) => {
    const target = (e.target as Element).closest("[data-action]");
    const row = target?.closest("[data-index]");
    if (!target || !row || !body.current?.contains(row)) return;
    const item = items[Number(row.getAttribute("data-index"))];
    if (item !== undefined) onAction(target.getAttribute("data-action")!, item);
  };

  return (
    <div ref={scroller} data-virtual={virtual || undefined} className="overflow-auto" style={{ maxHeight }}>
      <div ref={iconBox} hidden>
        {icons}
      </div>
      <table className="w-full table-fixed text-sm">
        {widths}
        <thead className="sticky top-0 z-10 bg-surface text-left text-xs uppercase text-ink-tertiary">{head}</thead>
        <tbody ref={body} onClick={onClick} hidden={items.length === 0} />
        {items.length === 0 && empty && <tbody>{empty}</tbody>}
      </table>
    </div>
  );
}

class NoObserver {
  observe() {}
  disconnect() {}
}
