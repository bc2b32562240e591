import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { resetBridgeForTests, setTransport } from "../../commands/bridge";
import { FileHistoryPanel, type HistoryTarget } from "./FileHistoryPanel";
import { RepoGate } from "./repoGate";

afterEach(() => {
  cleanup();
  resetBridgeForTests();
  vi.restoreAllMocks();
});

const actions = { busy: false, downloadingRevision: false, onGetRevision() {}, onGetAll() {}, onClose() {} };

function show(target: Partial<HistoryTarget>, answer: (command: string) => unknown) {
  const sent: string[] = [];
  setTransport({
    invoke: async (command) => {
      sent.push(command);
      return answer(command);
    },
    subscribe: () => () => {},
  });
  const gate = new RepoGate();
  gate.setOpen("tab-1");
  render(
    <FileHistoryPanel
      target={{ path: "Content/a.uasset", isFolder: false, tabId: "tab-1", request: 1, ...target }}
      gate={gate}
      {...actions}
    />,
  );
  return sent;
}

describe("the history panel", () => {
  it("logs a failed load in the core's words and stops waiting", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    show({}, () => {
      throw { code: "IO", error: "history unreadable" };
    });
    await act(async () => {});
    expect(log.mock.calls).toEqual([["Failed to load history:", "history unreadable"]]);
    expect(screen.getByText("No history found.")).toBeTruthy();
  });

  it("sends nothing for a tab that is no longer open", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    const sent = show({ tabId: "tab-2" }, () => []);
    await act(async () => {});
    expect(sent).toEqual([]);
    expect(log).not.toHaveBeenCalled();
  });
});
