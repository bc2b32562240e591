import { X } from "lucide-react";
import type { ReactNode } from "react";

// The dialog frame of the administration pages: a dimmed layer over the
// window and a centred panel that scrolls inside. A click on the backdrop
// or the cross closes it; there is no keyboard shortcut.
export function Modal({
  isOpen,
  onClose,
  title,
  children,
}: {
  isOpen: boolean;
  onClose(): void;
  title: string;
  children: ReactNode;
}) {
  if (!isOpen) return null;
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center">
      <div data-testid="modal-backdrop" className="absolute inset-0 bg-black/50" onClick={onClose} />
      <div
        role="dialog"
        aria-modal="true"
        aria-label={title}
        className="relative max-h-[90vh] w-[calc(100%-2rem)] max-w-[32rem] overflow-y-auto rounded-lg bg-surface shadow-xl"
      >
        <div className="flex items-center justify-between border-b border-border-subtle px-4 py-3">
          <h2 className="text-base font-semibold">{title}</h2>
          <button
            type="button"
            aria-label="Close"
            onClick={onClose}
            className="rounded p-1 text-ink-secondary hover:bg-subtle"
          >
            <X aria-hidden className="h-4 w-4" />
          </button>
        </div>
        <div className="p-4">{children}</div>
      </div>
    </div>
  );
}
