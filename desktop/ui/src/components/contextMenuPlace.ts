// Where the context menu goes: at the pointer, kept inside the window. The
// menu's own measured size counts, separators and long labels included.

export const menuRowHeight = 32;
export const menuRightReserve = 224;
const margin = 8;

export interface Size {
  width: number;
  height: number;
}

// The size the menu is drawn at before it can be measured.
export const estimatedMenuSize = (itemCount: number): Size => ({
  width: menuRightReserve - margin,
  height: itemCount * menuRowHeight + margin,
});

export function contextMenuPlace(x: number, y: number, menu: Size, window: Size): { top: number; left: number } {
  const reserve = Math.max(menuRightReserve, menu.width + margin);
  return {
    top: Math.max(margin, Math.min(y, window.height - menu.height - margin)),
    left: Math.max(margin, Math.min(x, window.width - reserve)),
  };
}

// The tallest the menu may be: the window less a margin at each edge; a
// longer menu scrolls.
export const menuMaxHeight = (window: Size) => Math.max(0, window.height - 2 * margin);
