// The window of a list whose rows all have one height: which rows to draw
// for a scroll offset, worked out in constant time, so a list of millions
// costs no more to show than a list of fifty (a measuring virtualiser keeps
// an entry per row).

// Beyond this the scrolled box stays this high and its offset maps onto row
// indexes proportionally: browsers cap an element's height.
export const maxScrollPixels = 8_000_000;

export interface RowWindow {
  // The scrolled box's height.
  box: number;
  // Rows first..last (exclusive) are drawn, row `first` at `offset` in the box.
  first: number;
  last: number;
  offset: number;
}

export function rowWindow(
  count: number,
  rowHeight: number,
  overscan: number,
  viewHeight: number,
  scrollTop: number,
): RowWindow {
  const full = count * rowHeight;
  const box = Math.min(full, maxScrollPixels);
  const scale = full > box && box > viewHeight ? (full - viewHeight) / (box - viewHeight) : 1;
  const virtualTop = scrollTop * scale;
  const first = Math.max(0, Math.min(count, Math.floor(virtualTop / rowHeight) - overscan));
  const last = Math.min(count, Math.ceil((virtualTop + viewHeight) / rowHeight) + overscan);
  return { box, first, last, offset: scrollTop + (first * rowHeight - virtualTop) };
}
