// The page's own right-click menu: the webview's is off for the whole page.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { contextMenuPlace, estimatedMenuSize, menuMaxHeight, type Size } from "./contextMenuPlace";

export interface ContextMenuItem {
  label: string;
  icon?: ReactNode;
  onClick(): void;
  disabled?: boolean;
  danger?: boolean;
  separatorBefore?: boolean;
}

export function ContextMenu({
  x,
  y,
  items,
  onClose,
}: {
  x: number;
  y: number;
  items: ContextMenuItem[];
  onClose(): void;
}) {
  const menu = useRef<HTMLDivElement>(null);
  const close = useRef(onClose);
  close.current = onClose;

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && close.current();
    const outside = (e: Event) => {
      if (!menu.current?.contains(e.target as Node)) close.current();
    };
    const onResize = () => close.current();
    document.addEventListener("keydown", onKey);
    // The press that opened the menu is still on its way: watch from the
    // next turn, so it does not close the menu at once.
    const later = setTimeout(() => {
      document.addEventListener("mousedown", outside);
      document.addEventListener("contextmenu", outside);
      window.addEventListener("resize", onResize);
    }, 0);
    return () => {
      clearTimeout(later);
      document.removeEventListener("keydown", onKey);
      document.removeEventListener("mousedown", outside);
      document.removeEventListener("contextmenu", outside);
      window.removeEventListener("resize", onResize);
    };
  }, []);

  // Placed from the size it is drawn at, measured before the first paint
  // (and again when its items change).
  const [size, setSize] = useState<Size>(() => estimatedMenuSize(items.length));
  useLayoutEffect(() => {
    const el = menu.current;
    if (!el) return;
    const { width, height } = el.getBoundingClientRect();
    setSize((old) => (old.width === width && old.height === height ? old : { width, height }));
  }, [items]);
  const win = { width: window.innerWidth, height: window.innerHeight };
  const { top, left } = contextMenuPlace(x, y, size, win);
  return createPortal(
    <div
      ref={menu}
      role="menu"
      style={{ top, left, zIndex: 1000, maxHeight: menuMaxHeight(win) }}
      className="shadow-card fixed w-max min-w-[200px] max-w-[calc(100vw-16px)] overflow-y-auto rounded-md border border-border-subtle bg-surface py-1"
    >
      {items.map((item) => (
        <div key={item.label}>
          {item.separatorBefore && <div role="separator" className="my-1 border-t border-border-subtle" />}
          <button
            type="button"
            role="menuitem"
            aria-disabled={item.disabled || undefined}
            onClick={() => {
              if (item.disabled) return;
              item.onClick();
              close.current();
            }}
            className={`flex h-8 w-full items-center gap-2 px-3 text-left text-sm ${
              item.disabled
                ? "cursor-not-allowed text-ink-tertiary opacity-50"
                : item.danger
                  ? "text-danger hover:bg-danger/10"
                  : "hover:bg-subtle"
            }`}
          >
            <span className="flex h-4 w-4 shrink-0 items-center justify-center">{item.icon}</span>
            <span className="truncate">{item.label}</span>
          </button>
        </div>
      ))}
    </div>,
    document.body,
  );
}
