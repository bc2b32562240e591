import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { resetBridgeForTests, setTransport } from "../../commands/bridge";
import type { BoardInfo, RepositoryInfo } from "../../commands/records";
import { AddToTaskDialog } from "../../components/AddToTaskDialog";
import { MyTasksList } from "./ProductionScreen";

afterEach(() => {
  cleanup();
  resetBridgeForTests();
  vi.restoreAllMocks();
});

// A core that answers each board by project, or fails it with `message`.
function boards(byRepo: Record<number, BoardInfo | string>) {
  setTransport({
    invoke: async (command, args) => {
      if (command !== "get_board") throw new Error(`unexpected ${command}`);
      const board = byRepo[(args as { repoId: number }).repoId];
      if (typeof board === "string") throw { code: "SERVER_ERROR", message: board };
      return board;
    },
    subscribe: () => () => {},
  });
}

const task = (id: number, title: string, assignee: string) => ({
  id,
  column_id: 1,
  title,
  priority: "medium",
  labels: [],
  assignees: [{ id: 1, username: assignee }],
  asset_links: [],
  commit_links: [],
  comment_count: 0,
  cover_attachment_id: null,
});
const board = (...tasks: ReturnType<typeof task>[]): BoardInfo => ({
  columns: [{ id: 1, name: "Doing", position: 0, is_review_target: false, is_done: false }],
  tasks,
});
const repo = (id: number, name: string) => ({ id: String(id), name }) as RepositoryInfo;

describe("a board that cannot be read", () => {
  it("shows why in the add-to-task dialog, rather than as a board without tasks", async () => {
    boards({ 4: "Board storage is offline" });
    render(<AddToTaskDialog repoId={4} filePath="Content/Hero.uasset" onClose={() => {}} />);
    expect((await screen.findByRole("alert")).textContent).toBe("Board storage is offline");
  });

  it("is left out of my tasks, and its failure reaches the log", async () => {
    boards({ 1: "Board storage is offline", 2: board(task(9, "Rig the hero", "ada")) });
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    render(<MyTasksList repos={[repo(1, "game"), repo(2, "tools")]} username="ada" onOpenRepo={() => {}} />);
    await screen.findByText("Rig the hero");
    expect(logged.mock.calls).toEqual([["Reading the board of game:", "Board storage is offline"]]);
  });
});
