import { useCommand } from "../../../commands";

// Every distribution link the server holds, whichever project it starts from.
export function useDistributionLinks() {
  return useCommand("list_distribution_links", { repoId: null });
}
