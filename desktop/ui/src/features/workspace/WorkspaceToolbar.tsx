// The active tab's toolbar: the sub-tabs, the Unreal tools, "Sync" with the
// count of files the server has for it, "Status" and force sync.
import { shownAlready } from "../../lib/log";
import type { EditorBinaries } from "./binaries/useEditorBinaries";
import { usePendingSync } from "./api/pendingSync";
import type { RepoGate } from "./repoGate";
import type { UnrealTools } from "./unreal/useUnrealTools";
import { WorkspaceHeader } from "./WorkspaceHeader";
import type { SubTab } from "./workspaceTab";

interface Props {
  gate: RepoGate;
  tabId: string;
  subTab: SubTab;
  pendingCount: number;
  busy: boolean;
  // Grows with each refresh of the tab from the server.
  refreshed: number;
  unreal: UnrealTools;
  binaries: EditorBinaries;
  onSubTab(sub: SubTab): void;
  onSync(): Promise<void>;
  onStatus(): void;
  onForceSync(): void;
}

export function WorkspaceToolbar({ gate, tabId, refreshed, binaries, onSync, ...rest }: Props) {
  const pendingSync = usePendingSync(gate, tabId, refreshed);
  return (
    <WorkspaceHeader
      subTab={rest.subTab}
      pendingCount={rest.pendingCount}
      onSubTab={rest.onSubTab}
      unreal={rest.unreal}
      installingBinaries={binaries.installing}
      pendingSync={pendingSync.count}
      busy={rest.busy}
      onSync={() => {
        pendingSync.clear();
        void onSync().catch(shownAlready);
      }}
      onStatus={rest.onStatus}
      onForceSync={rest.onForceSync}
      onPublishEditorBinaries={() => void binaries.compileAndPublish()}
      publishBinariesDisabled={binaries.installing || binaries.publishing}
    />
  );
}
