import { useCommand } from "../../../commands";

// A project's task board: its columns and cards.
export function useBoard(repoId: number) {
  return useCommand("get_board", { repoId });
}
