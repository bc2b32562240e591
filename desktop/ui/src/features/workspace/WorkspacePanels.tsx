// The screen's smaller pieces: empty state, notice line, close dialog and
// the panel shown when a workspace's folder is gone.
import { FolderGit2, FolderX, X } from "lucide-react";
import type { Outcome } from "./workspaceTab";

export function EmptyState({ onOpen }: { onOpen(): void }) {
  return (
    <div className="flex flex-1 flex-col items-center justify-center gap-3 text-center">
      <FolderGit2 aria-hidden className="h-16 w-16 text-ink-tertiary" />
      <h2 className="text-lg font-semibold">No repository selected</h2>
      <p className="text-sm text-ink-secondary">Select or clone a repository to get started.</p>
      <button
        type="button"
        onClick={onOpen}
        className="rounded-md bg-accent px-4 py-2 text-sm font-semibold text-inset hover:bg-accent-dim"
      >
        Open Repository
      </button>
    </div>
  );
}

export function NoticeLine({ notice, onClose }: { notice: Outcome; onClose(): void }) {
  return (
    <div
      role="status"
      data-testid="notice"
      className={`flex items-center gap-2 px-4 py-2 text-sm ${
        notice.type === "success"
          ? "bg-green-500/10 text-green-700 dark:text-green-400"
          : "bg-red-500/10 text-red-700 dark:text-red-400"
      }`}
    >
      <span className="flex-1">{notice.text}</span>
      <button type="button" aria-label="Close notice" onClick={onClose} className="rounded p-0.5 hover:bg-subtle">
        <X aria-hidden className="h-3 w-3" />
      </button>
    </div>
  );
}

export function CloseTabDialog({
  name,
  deleting,
  onCancel,
  onKeep,
  onDelete,
}: {
  name: string;
  deleting: boolean;
  onCancel(): void;
  onKeep(): void;
  onDelete(): void;
}) {
  const title = `Close "${name}"`;
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/50 p-4">
      <div
        role="dialog"
        aria-modal="true"
        aria-label={title}
        className="w-full max-w-[30rem] space-y-3 rounded-lg border border-border-subtle bg-surface p-6"
      >
        <h2 className="text-lg font-semibold">{title}</h2>
        <p className="text-sm text-ink-secondary">
          Keep the local files on disk, or delete the whole workspace folder? Deleting removes the local clone
          permanently; the repository on the server is not affected and can be cloned again.
        </p>
        <div className="flex justify-end gap-2">
          <button
            type="button"
            disabled={deleting}
            onClick={onCancel}
            className="rounded-md border border-border px-4 py-2 text-sm hover:bg-subtle disabled:opacity-50"
          >
            Cancel
          </button>
          <button
            type="button"
            disabled={deleting}
            onClick={onKeep}
            className="rounded-md border border-border px-4 py-2 text-sm hover:bg-subtle disabled:opacity-50"
          >
            Keep files
          </button>
          <button
            type="button"
            disabled={deleting}
            onClick={onDelete}
            className="rounded-md bg-red-600 px-4 py-2 text-sm font-semibold text-white hover:bg-red-700 disabled:opacity-50"
          >
            {deleting ? "Deleting..." : "Delete workspace"}
          </button>
        </div>
      </div>
    </div>
  );
}

// Shown in French, as the studio's users know it.
export function FolderMissingPanel({ localPath, onRemove }: { localPath: string; onRemove(): void }) {
  return (
    <div className="p-6">
      <div
        data-testid="folder-missing"
        className="mx-auto max-w-[36rem] space-y-3 rounded-lg border-2 border-amber-500/60 bg-amber-500/5 p-6"
      >
        <FolderX aria-hidden className="h-8 w-8 text-amber-500" />
        <h2 className="text-lg font-semibold">Dossier du workspace introuvable</h2>
        <p className="text-sm text-ink-secondary">
          Le dossier local de ce workspace a été déplacé ou supprimé. Rien n'est affiché tant qu'il n'existe pas :
        </p>
        <pre className="overflow-x-auto rounded bg-subtle p-2 font-mono text-xs">{localPath}</pre>
        <button
          type="button"
          onClick={onRemove}
          className="rounded-md bg-amber-500 px-4 py-2 text-sm font-semibold text-white hover:bg-amber-600"
        >
          Retirer l'onglet
        </button>
        <p className="text-xs text-ink-tertiary">Pour reprendre le travail, re-clonez le projet via le bouton +.</p>
      </div>
    </div>
  );
}
