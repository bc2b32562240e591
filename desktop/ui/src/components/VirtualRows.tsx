import { useVirtualizer } from "@tanstack/react-virtual";
import { Fragment, memo, useRef, type ReactNode } from "react";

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
  const virtual = items.length >= virtualFrom;
  const rows = useVirtualizer({
    count: virtual ? items.length : 0,
    getScrollElement: () => scroller.current,
    estimateSize: () => rowHeight,
    getItemKey: (i) => rowKey(items[i]),
    overscan: 10,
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
          <Row key={v.key} item={items[v.index]} index={v.index} measure={rows.measureElement} render={renderRow} />
        ))}
        {after > 0 && <Spacer height={after} columns={columns} />}
      </>
    );
  }

  return (
    <div ref={scroller} data-virtual={virtual || undefined} className="overflow-auto" style={{ maxHeight }}>
      <table className="w-full text-sm">
        <thead className="sticky top-0 z-10 bg-surface text-left text-xs uppercase text-ink-tertiary">{head}</thead>
        <tbody>{body}</tbody>
      </table>
    </div>
  );
}

// A scroll redraws the table with the same `renderRow` (the page above has
// not changed), so a row still in view is left as it is: only the rows that
// come into view are made. A new `renderRow` from the page redraws them all.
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
  return render(item, { ref: measure, "data-index": index });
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
