// How many files the server has for the active tab that it has not got yet:
// asked on activation, every 30 seconds and after each refresh.
import { useEffect, useRef } from "react";
import { useCommand, type CommandChannel } from "../../../commands";
import { errorText } from "../../../lib/errors";
import { DroppedForSwitch, type RepoGate } from "../repoGate";

export const pendingSyncEveryMs = 30_000;

// A tab's requests through the gate; a failure is logged as `what`, one
// dropped for a switch was never sent.
export function tabChannel(gate: RepoGate, tabId: string, what: string): CommandChannel {
  return {
    key: tabId,
    send: (request) =>
      gate.run(tabId, request).catch((e: unknown) => {
        if (!(e instanceof DroppedForSwitch)) console.error(`${what}:`, errorText(e));
        throw e;
      }),
    dropped: (e) => e instanceof DroppedForSwitch,
  };
}

export function usePendingSync(gate: RepoGate, tabId: string, refreshed: number) {
  const asked = useCommand("check_pending_sync", {}, tabChannel(gate, tabId, "Counting the files to sync"));
  const { reload, setData } = asked;
  useEffect(() => {
    const timer = setInterval(() => void reload(), pendingSyncEveryMs);
    return () => clearInterval(timer);
  }, [tabId, reload]);
  // Asked again after each refresh made while it is shown.
  const seen = useRef(refreshed);
  useEffect(() => {
    if (seen.current === refreshed) return;
    seen.current = refreshed;
    void reload();
  }, [refreshed, reload]);
  return { count: typeof asked.data === "number" ? asked.data : 0, clear: () => setData(0) };
}
