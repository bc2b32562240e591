import { Modal } from "./Modal";

// Asks before a destructive action. The caller closes it by clearing
// `isOpen`; while its action runs, `busy` keeps the confirm button from
// sending it a second time.
export function ConfirmDialog({
  isOpen,
  onConfirm,
  onCancel,
  title,
  message,
  confirmText = "Confirm",
  destructive = false,
  busy = false,
}: {
  isOpen: boolean;
  onConfirm(): void;
  onCancel(): void;
  title: string;
  message: string;
  confirmText?: string;
  destructive?: boolean;
  busy?: boolean;
}) {
  return (
    <Modal isOpen={isOpen} onClose={onCancel} title={title}>
      <p className="text-sm text-ink-secondary">{message}</p>
      <div className="mt-4 flex justify-end gap-2">
        <button type="button" onClick={onCancel} className="rounded-md px-3 py-2 text-sm hover:bg-subtle">
          Cancel
        </button>
        <button
          type="button"
          onClick={onConfirm}
          disabled={busy}
          className={`rounded-md px-3 py-2 text-sm font-semibold text-white disabled:opacity-50 ${
            destructive ? "bg-red-600 hover:bg-red-700" : "bg-accent hover:bg-accent-dim"
          }`}
        >
          {confirmText}
        </button>
      </div>
    </Modal>
  );
}
