// The texts of sync, check-in and their progress dialogs.
import type { DownloadProgress, SyncResult, UploadProgress } from "../../commands/records";
import { formatSize } from "../../lib/format";

const files = (n: number) => (n === 1 ? "file" : "files");

// The file being read or sent, counted from 1: the upload reports the
// files done before it (and all of them once every file is done).
export const sendingOrdinal = (done: number, total: number) => Math.min(done + 1, total);

// The commit's line: how many files it holds until the server has
// committed a batch of them, then how many it has.
export const committingLine = (committed: number, total: number) =>
  committed > 0 ? `${committed}/${total} file(s) committed` : `Committing ${total} file(s)...`;

export const syncBadge = (pending: number) => (pending > 99 ? "99+" : String(pending));

export function syncTooltip(pending: number): string {
  if (pending <= 0) return "Sync files from server";
  return `Sync (${pending} ${pending === 1 ? "file" : "files"} available)`;
}

export function forceSyncTexts(n: number): { title: string; text: string; button: string } {
  if (n <= 0)
    return {
      title: "Force Sync",
      text: "This will overwrite all local files with the server version. Any unsaved local changes will be lost. Are you sure?",
      button: "Force Sync",
    };
  return {
    title: `Force Sync (${n} ${files(n)})`,
    text: `This will overwrite ${n} selected file(s) with the server version. Any unsaved local changes on these files will be lost. Are you sure?`,
    button: `Force Sync ${n} ${files(n)}`,
  };
}

export function syncNotice(
  result: Pick<SyncResult, "downloaded" | "removed" | "failed" | "failures">,
  force: boolean,
): string {
  const label = force ? "Force sync" : "Sync";
  const parts: string[] = [];
  if (result.downloaded > 0) parts.push(`${result.downloaded} ${result.downloaded === 1 ? "file" : "files"} updated`);
  if (result.removed > 0) parts.push(`${result.removed} removed`);
  if (result.failed > 0) {
    parts.push(`${result.failed} failed`);
    const more = result.failures.length > 1 ? ` and ${result.failures.length - 1} more` : "";
    const why = result.failures.length > 0 ? ` (${result.failures[0]}${more})` : "";
    return `${label} incomplete: ${parts.join(", ")}${why}`;
  }
  return parts.length > 0 ? `${label} complete: ${parts.join(", ")}` : `${label}: already up to date`;
}

export function checkinText(uploaded: number, deleted: number): string {
  const parts: string[] = [];
  if (uploaded > 0) parts.push(`${uploaded} file(s) checked in`);
  if (deleted > 0) parts.push(`${deleted} file(s) deleted`);
  return `${parts.join(", ")}.`;
}

export const cancelledCheckinText = "Upload cancelled by user.";

export function checkinFailureText(text: string): string {
  return text.includes("Upload cancelled") ? cancelledCheckinText : text;
}

export function uploadTitle(phase: string | undefined): string {
  switch (phase) {
    case "committing":
      return "Committing Files...";
    case "chunking":
      return "Analyzing Files...";
    case "checking":
      return "Checking Existing Chunks...";
    default:
      return "Uploading Files...";
  }
}

export const ratio = (part: number, whole: number) => (whole > 0 ? Math.min(1, Math.max(0, part / whole)) : 0);
export const percentText = (fraction: number) => `${Math.round(fraction * 100)}%`;

// Thinning of "upload-progress": a payload of the phase drawn last waits
// until 300 ms have passed since that drawing (a newer one replaces it
// meanwhile); a payload of another phase is drawn at once. The answer is how
// long this payload waits; 0 draws it now. A drawing reaches the screen at
// the next frame, up to a frame (more on a busy machine) after it was made:
// with 250 ms between drawings, five of them could show within one second,
// while 300 ms keeps four in any second with 200 ms to spare.
export const uploadRedrawMs = 300;

export interface Drawn {
  at: number;
  phase: string;
}

export function uploadDrawDelay(payload: UploadProgress, now: number, last: Drawn | null): number {
  if (!last || payload.phase !== last.phase) return 0;
  return Math.max(0, last.at + uploadRedrawMs - now);
}

// The download dialog measures by bytes when the total is known, else by
// files, else shows nothing filled.
export function downloadMeasure(p: DownloadProgress): { fraction: number; amount: string } {
  if (p.total_bytes > 0)
    return {
      fraction: ratio(p.bytes_downloaded, p.total_bytes),
      amount: `${formatSize(p.bytes_downloaded)} / ${formatSize(p.total_bytes)}`,
    };
  const fraction = ratio(p.current_file_index, p.total_files);
  if (p.bytes_downloaded > 0) return { fraction, amount: formatSize(p.bytes_downloaded) };
  return { fraction, amount: `${p.current_file_index}/${p.total_files} files` };
}
