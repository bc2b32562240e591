import { useCommand } from "../../../commands";

// The comments of one commit, replies among them.
export function useCommitComments(repoId: number, commitHash: string) {
  return useCommand("list_comments", { repoId, commitHash });
}
