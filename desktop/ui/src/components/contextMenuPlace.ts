// Where the context menu goes: at the pointer, kept inside the window.

export const menuRowHeight = 32;
export const menuRightReserve = 224;
const margin = 8;

export function contextMenuPlace(
  x: number,
  y: number,
  itemCount: number,
  window: { width: number; height: number },
): { top: number; left: number } {
  const height = itemCount * menuRowHeight + margin;
  return {
    top: Math.max(margin, Math.min(y, window.height - height - margin)),
    left: Math.max(margin, Math.min(x, window.width - menuRightReserve)),
  };
}
