import { useCommand } from "../../../commands";
import { clientPlatform } from "../gameRules";

// The projects that publish builds, the builds of one of them for this
// computer's platform (none asked while `repoId` is null), and a build's files.
export function useProjectsWithBuilds() {
  return useCommand("list_projects_with_builds", {});
}

export function useBuilds(repoId: number | null) {
  return useCommand("list_builds", repoId === null ? null : { repoId, platform: clientPlatform });
}

export function useBuildManifest(repoId: number, buildId: number) {
  return useCommand("get_build_manifest", { repoId, buildId });
}
