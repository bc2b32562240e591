import { useCommand } from "../../../commands";

// The signed-in user's watches in one project.
export function useWatches(repoId: number) {
  return useCommand("list_watches", { repoId });
}
