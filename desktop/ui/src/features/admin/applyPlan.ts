// Apply on the permission page as a plan: every deletion, update and
// creation worked out before the first is sent, so what a run will do can be
// read (and tested) whole, and a failure part-way stops a known list.
import type { PermissionInfo } from "../../commands/records";
import { collapseSelection, folderToPattern, patternToFolder, type FolderNode } from "./folderTree";

export type ApplyStep =
  | { kind: "delete"; permId: number; pathPattern: string }
  | { kind: "update"; permId: number; pathPattern: string; permissionLevel: string; priority: number }
  | { kind: "create"; pathPattern: string; permissionLevel: string; priority: number };

export interface ApplyPlan {
  folders: string[];
  steps: ApplyStep[];
  notice: string;
}

// The subject's rules by the folder they stand on; a later rule replaces an
// earlier one for the same folder.
export function ruleByFolder(subjectRules: readonly PermissionInfo[]): Map<string, PermissionInfo> {
  const map = new Map<string, PermissionInfo>();
  for (const r of subjectRules) {
    const folder = patternToFolder(r.path_pattern);
    if (folder !== null) map.set(folder, r);
  }
  return map;
}

export const folderPriority = (folder: string) => (folder === "" ? 0 : folder.split("/").length);

export function appliedNotice(level: string, folders: number, selected: number): string {
  return `Applied "${level}" to ${folders} folder(s)` + (folders < selected ? ` (collapsed from ${selected})` : "");
}

// `tree` holds every folder of the project, whatever the filter shows.
export function planApply(
  tree: FolderNode,
  selection: readonly string[],
  subjectRules: readonly PermissionInfo[],
  level: string,
): ApplyPlan {
  const folders = collapseSelection(tree, selection);
  const existing = ruleByFolder(subjectRules);
  // The rules the writes update stay: deleting one first would leave its
  // update nothing to change.
  const kept = new Set(folders.flatMap((f) => (existing.has(f) ? [existing.get(f)!.id] : [])));
  const deleted = new Set<number>();
  const steps: ApplyStep[] = [];
  for (const f of folders) {
    for (const r of subjectRules) {
      const g = patternToFolder(r.path_pattern);
      if (g === null || g === f || kept.has(r.id) || deleted.has(r.id)) continue;
      if (f === "" || g.startsWith(`${f}/`)) {
        deleted.add(r.id);
        steps.push({ kind: "delete", permId: r.id, pathPattern: r.path_pattern });
      }
    }
  }
  for (const f of folders) {
    const write = { pathPattern: folderToPattern(f), permissionLevel: level, priority: folderPriority(f) };
    const rule = existing.get(f);
    steps.push(rule ? { kind: "update", permId: rule.id, ...write } : { kind: "create", ...write });
  }
  return { folders, steps, notice: appliedNotice(level, folders.length, selection.length) };
}
