// The controls of the workspace header: each drawn in the header while it
// fits, else as an item of the more-actions menu, doing the same thing.
import type { ReactElement, ReactNode } from "react";

export interface MenuAction {
  label: ReactNode;
  title?: string;
  icon: ReactNode;
  disabled?: boolean;
  tone?: string;
  run(): void;
}

export interface HeaderAction {
  key: string;
  // The header's form; it carries `data-fit` with the key.
  inline: ReactElement;
  menu: MenuAction;
}

// Every header button keeps its size and its one line.
export const headerButton =
  "flex shrink-0 items-center gap-1.5 whitespace-nowrap rounded-md border border-border px-3 py-1 text-sm hover:bg-subtle disabled:opacity-50";

export function HeaderMenuItem({ action, closeMenu }: { action: MenuAction; closeMenu(): void }) {
  return (
    <button
      type="button"
      role="menuitem"
      title={action.title}
      disabled={action.disabled}
      onClick={() => {
        closeMenu();
        action.run();
      }}
      className={`flex w-full items-center gap-2 px-3 py-1.5 text-left text-sm hover:bg-subtle disabled:opacity-50 ${action.tone ?? ""}`}
    >
      <span className="flex h-4 w-4 shrink-0 items-center justify-center">{action.icon}</span>
      <span className="min-w-0 flex-1 truncate">{action.label}</span>
    </button>
  );
}
