// The paths the pending panel no longer shows, stored with the workspace.
import { useCallback, useRef } from "react";
import { call } from "../../../commands";
import { logFailure } from "../../../lib/log";
import type { TabAccess } from "../openTabs";

// Each write sends the whole list and the core runs commands side by side:
// one write at a time, so the newest list is the one left on disk.
export function useDismiss(access: TabAccess) {
  const { gate, patchTab } = access;
  const dismissWrites = useRef<Promise<void>>(Promise.resolve());
  return useCallback(
    (paths: string[]) => {
      const id = access.activeId();
      const tab = access.tab(id);
      if (!id || !tab) return;
      const dismissedPaths = new Set([...tab.dismissedPaths, ...paths]);
      patchTab(id, { dismissedPaths });
      dismissWrites.current = dismissWrites.current.then(() =>
        gate
          .run(id, () => call("set_dismissed_paths", { paths: [...dismissedPaths] }))
          .then(
            () => {},
            (e) => logFailure("Dismiss failed", e),
          ),
      );
    },
    [access, gate, patchTab],
  );
}
