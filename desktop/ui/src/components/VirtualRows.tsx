import { useVirtualizer } from "@tanstack/react-virtual";
import { Fragment, memo, useLayoutEffect, useRef, type FocusEvent, type ReactNode } from "react";

// Below this many rows a table is drawn whole: nothing to gain, and the
// rows stay plain for find-in-page.
export const virtualFrom = 200;

// A table body that draws only the rows in view (plus a margin) of a list
// that may hold tens of thousands, inside a scroll box of its own. Spacer
// rows above and below keep the scroll bar true to the whole list. Each row
// from `renderRow` must pass on the `ref` and `data-index` it is given, so
// rows of another height are measured as they appear. `rowHeight` is the
// usual row's true height (a row of text-sm cells with p-3 and an icon
// button, and its top border): a wrong guess is corrected as each row
// appears, and a correction above the view moves the scroll position, a
// second layout in every scrolled frame.
export function VirtualRows<T>({
  items,
  rowKey,
  renderRow,
  head,
  columns,
  empty,
  rowHeight = 53,
  maxHeight = "70vh",
}: {
  items: readonly T[];
  rowKey(item: T): string | number;
  renderRow(item: T, row: { ref?: (el: Element | null) => void; "data-index": number }): ReactNode;
  head: ReactNode;
  columns: number;
  empty?: ReactNode;
  rowHeight?: number;
  maxHeight?: string;
}) {
  const scroller = useRef<HTMLDivElement>(null);
  const tbody = useRef<HTMLTableSectionElement>(null);
  // The item whose row holds the keyboard focus, as it was when focused.
  const focused = useRef<string | number | null>(null);
  const virtual = items.length >= virtualFrom;
  const rows = useVirtualizer({
    count: virtual ? items.length : 0,
    getScrollElement: () => scroller.current,
    estimateSize: () => rowHeight,
    getItemKey: (i) => rowKey(items[i]),
    overscan: 4,
  });

  let body: ReactNode;
  if (items.length === 0) {
    body = empty ?? null;
  } else if (!virtual) {
    body = items.map((item, i) => <Fragment key={rowKey(item)}>{renderRow(item, { "data-index": i })}</Fragment>);
  } else {
    const shown = rows.getVirtualItems();
    const before = shown.length > 0 ? shown[0].start : 0;
    const after = rows.getTotalSize() - (shown.length > 0 ? shown[shown.length - 1].end : 0);
    body = (
      <>
        {before > 0 && <Spacer height={before} columns={columns} />}
        {shown.map((v) => (
          // Keyed by slot, not by item: a row that scrolls out leaves its
          // elements to the one coming in, which changes only its texts and
          // the attributes that differ. Making every cell, button and icon
          // anew is most of a scrolled frame's cost when a frame brings in
          // dozens of rows. A row that stays in view keeps its slot.
          <Row
            key={v.index % shown.length}
            item={items[v.index]}
            index={v.index}
            measure={rows.measureElement}
            render={renderRow}
          />
        ))}
        {after > 0 && <Spacer height={after} columns={columns} />}
      </>
    );
  }

  const itemAt = (el: Element): string | number | null => {
    const index = Number(el.closest("[data-index]")?.getAttribute("data-index") ?? NaN);
    return index >= 0 && index < items.length ? rowKey(items[index]) : null;
  };
  // A focused button whose row's elements now show another item would act
  // on that item: the focus goes, as it does when its row leaves the page.
  useLayoutEffect(() => {
    const active = document.activeElement;
    if (active instanceof HTMLElement && tbody.current?.contains(active) && itemAt(active) !== focused.current)
      active.blur();
  });

  return (
    <div ref={scroller} data-virtual={virtual || undefined} className="overflow-auto" style={{ maxHeight }}>
      <table className="w-full text-sm">
        <thead className="sticky top-0 z-10 bg-surface text-left text-xs uppercase text-ink-tertiary">{head}</thead>
        <tbody ref={tbody} onFocus={(e: FocusEvent) => (focused.current = itemAt(e.target))}>
          {body}
        </tbody>
      </table>
    </div>
  );
}

// A scroll redraws the table with the same `renderRow` (the page above has
// not changed), so a row still in view is left as it is: only the slots
// that take a new item are drawn again. A new `renderRow` from the page
// redraws them all. The `ref` is new for each item so that the slot's
// element is measured for the item it now shows.
const Row = memo(function Row<T>({
  item,
  index,
  measure,
  render,
}: {
  item: T;
  index: number;
  measure(el: Element | null): void;
  render(item: T, row: { ref?: (el: Element | null) => void; "data-index": number }): ReactNode;
}) {
  return render(item, { ref: (el) => measure(el), "data-index": index });
}) as <T>(props: {
  item: T;
  index: number;
  measure(el: Element | null): void;
  render(item: T, row: { ref?: (el: Element | null) => void; "data-index": number }): ReactNode;
}) => ReactNode;

function Spacer({ height, columns }: { height: number; columns: number }) {
  return (
    <tr aria-hidden>
      <td colSpan={columns} style={{ height, padding: 0, border: 0 }} />
    </tr>
  );
}
