// A row of controls that keeps only what fits its width: the rest goes into
// a menu. Each control in the row carries `data-fit` with its key; the row
// measures the controls it shows and remembers their widths, so it knows
// when a control put away has room again.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";

// How many of `widths` (kept longest first), side by side with `gap`
// between them, fit into `available`.
export function fitCount(widths: readonly number[], available: number, gap: number): number {
  let used = 0;
  for (let i = 0; i < widths.length; i++) {
    used += widths[i] + (i > 0 ? gap : 0);
    if (used > available) return i;
  }
  return widths.length;
}

const sameSet = (a: ReadonlySet<string>, b: ReadonlySet<string>) => a.size === b.size && [...a].every((k) => b.has(k));

// `keys`: the row's controls, the one kept longest first. Answers the ref of
// the row (its width is what the controls may take) and the keys that do
// not fit. A control never measured counts as taking no room, so it is
// shown once and measured.
export function useFitRow(keys: readonly string[], gap: number) {
  const row = useRef<HTMLDivElement>(null);
  const widths = useRef(new Map<string, number>());
  const [hidden, setHidden] = useState<ReadonlySet<string>>(() => new Set());
  const keyText = keys.join("\n");

  const fit = useCallback(() => {
    const el = row.current;
    if (!el) return;
    for (const item of el.querySelectorAll<HTMLElement>("[data-fit]"))
      widths.current.set(item.dataset.fit ?? "", item.getBoundingClientRect().width);
    const order = keyText ? keyText.split("\n") : [];
    const n = fitCount(
      order.map((k) => widths.current.get(k) ?? 0),
      el.clientWidth,
      gap,
    );
    const next = new Set(order.slice(n));
    setHidden((old) => (sameSet(old, next) ? old : next));
  }, [keyText, gap]);

  // After every render: a label that changed changes its control's width.
  useLayoutEffect(fit);
  useEffect(() => {
    const el = row.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(fit);
    observer.observe(el);
    return () => observer.disconnect();
  }, [fit]);

  return { row, hidden };
}
