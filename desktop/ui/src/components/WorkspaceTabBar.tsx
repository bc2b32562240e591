// One tab per open workspace: rename in place, pending count, upload
// spinner, close button, and "+" for the open-repository dialog.
import { Plus, X } from "lucide-react";
import { useState } from "react";
import { Spinner } from "./Spinner";

export interface TabEntry {
  id: string;
  name: string;
  accountColor?: string;
  accountTitle?: string;
  pendingCount: number;
  isUploading: boolean;
}

export function WorkspaceTabBar({
  tabs,
  activeTabId,
  onSwitchTab,
  onCloseTab,
  onAddTab,
  onRename,
}: {
  tabs: TabEntry[];
  activeTabId: string | null;
  onSwitchTab(id: string): void;
  onCloseTab(id: string): void;
  onAddTab(): void;
  onRename(id: string, name: string): void;
}) {
  const [editing, setEditing] = useState<{ id: string; text: string } | null>(null);

  const commit = () => {
    if (!editing) return;
    const name = editing.text.trim();
    if (name !== "") onRename(editing.id, name);
    setEditing(null);
  };

  return (
    <div role="tablist" className="flex items-center gap-1 overflow-x-auto rounded-md bg-subtle p-1">
      {tabs.map((tab) => {
        const active = tab.id === activeTabId;
        return (
          <div
            key={tab.id}
            role="tab"
            aria-selected={active}
            data-tab={tab.id}
            onClick={() => onSwitchTab(tab.id)}
            className={`flex shrink-0 cursor-pointer items-center gap-1.5 rounded px-2 py-1 text-sm ${
              active ? "bg-surface shadow" : "text-ink-secondary hover:bg-surface/60"
            }`}
          >
            {tab.accountColor && (
              <span
                data-testid="account-dot"
                title={tab.accountTitle}
                className="h-2 w-2 shrink-0 rounded-full"
                style={{ backgroundColor: tab.accountColor }}
              />
            )}
            {editing?.id === tab.id ? (
              <input
                aria-label="Workspace name"
                className="w-[120px] rounded border border-border bg-base px-1 text-sm focus:border-accent focus:outline-none"
                value={editing.text}
                autoFocus
                onFocus={(e) => e.currentTarget.select()}
                onClick={(e) => e.stopPropagation()}
                onChange={(e) => setEditing({ id: tab.id, text: e.target.value })}
                onBlur={commit}
                onKeyDown={(e) => {
                  if (e.key === "Enter") commit();
                  else if (e.key === "Escape") setEditing(null);
                }}
              />
            ) : (
              <span className="max-w-[150px] truncate" onDoubleClick={() => setEditing({ id: tab.id, text: tab.name })}>
                {tab.name}
              </span>
            )}
            {tab.pendingCount > 0 && (
              <span
                data-testid="tab-pending"
                className="rounded-full bg-orange-700 px-1.5 text-xs font-semibold text-white"
              >
                {tab.pendingCount}
              </span>
            )}
            {tab.isUploading && <Spinner className="h-3 w-3 text-accent" />}
            <button
              type="button"
              aria-label={`Close ${tab.name}`}
              onClick={(e) => {
                e.stopPropagation();
                onCloseTab(tab.id);
              }}
              className="rounded p-0.5 text-ink-tertiary hover:bg-subtle hover:text-ink-primary"
            >
              <X aria-hidden className="h-3 w-3" />
            </button>
          </div>
        );
      })}
      <button
        type="button"
        title="Open repository"
        aria-label="Open repository"
        onClick={onAddTab}
        className="shrink-0 rounded p-1 text-ink-secondary hover:bg-surface"
      >
        <Plus aria-hidden className="h-4 w-4" />
      </button>
    </div>
  );
}
