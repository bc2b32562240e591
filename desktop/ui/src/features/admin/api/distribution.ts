import { useCommand } from "../../../commands";

// Every distribution link the server holds, whichever project it starts from.
export function useDistributionLinks() {
  return useCommand("list_distribution_links", { repoId: null });
}

// The files one link would publish; `null` while no link's list is open.
export function usePendingFiles(linkId: number | null) {
  return useCommand("distribution_status", linkId === null ? null : { linkId });
}

// One link's past publications; `null` while no link's history is open.
export function usePublishHistory(linkId: number | null) {
  return useCommand("distribution_history", linkId === null ? null : { linkId });
}
