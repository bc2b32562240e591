// The distribution page's pure rules.
import type { AdminRepoInfo, PublishDistResult } from "../../commands/records";
import { localDate } from "../../lib/format";

// One pattern per line, trimmed, blank lines dropped, in order.
export const patternsFromText = (text: string) =>
  text
    .split(/\r?\n|\r/)
    .map((line) => line.trim())
    .filter((line) => line !== "");

export const canCreateLink = (sourceId: number, targetId: number, patternsText: string) =>
  sourceId !== 0 && targetId !== 0 && patternsText.trim() !== "";

export const publishText = (r: PublishDistResult) =>
  `Published: ${r.source_files_found} source files found, ${r.files_updated} updated, ` +
  `${r.files_skipped_locked} skipped (locked), ${r.files_unchanged} unchanged`;

// Every repository but the chosen source.
export const targetChoices = (repos: readonly AdminRepoInfo[], sourceId: number) =>
  repos.filter((r) => r.id !== sourceId);

// A source chosen that was the target takes the target's place: the target
// is chosen anew.
export const targetAfterSourceChange = (sourceId: number, targetId: number) => (sourceId === targetId ? 0 : targetId);

export const deleteLinkMessage = (source: string, target: string) => `Delete the link from "${source}" to "${target}"?`;

const two = (n: number) => String(n).padStart(2, "0");

export function formatDateTime(text: string): string {
  const d = new Date(text);
  if (Number.isNaN(d.getTime())) return text;
  return `${localDate(d)} ${two(d.getHours())}:${two(d.getMinutes())}`;
}
