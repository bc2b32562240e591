// The games screen's platform, folder names, progress and age texts.
import type { BuildDownloadProgress } from "../../commands";
import { formatBytes, localDate } from "../../lib/format";

export function platformOf(userAgent: string): "Win64" | "Mac" | "Linux" {
  const ua = userAgent.toLowerCase();
  if (ua.includes("win")) return "Win64";
  if (ua.includes("mac")) return "Mac";
  if (ua.includes("linux")) return "Linux";
  return "Win64";
}

export const clientPlatform = platformOf(typeof navigator === "undefined" ? "" : navigator.userAgent);

// One part of the install folder's name: server text with no separator or
// other character a folder name should not hold.
export function sanitizeFolderPart(text: string): string {
  const part = text
    .replace(/[^A-Za-z0-9._]+/g, "_")
    .replace(/^_+|_+$/g, "")
    .slice(0, 120);
  return part === "" ? "build" : part;
}

// The folder a build is installed into, under the one the user chose. Every
// part comes from the server, the configuration too.
export const buildSubfolder = (repoName: string, version: string, config: string): string =>
  `${sanitizeFolderPart(repoName)} v${sanitizeFolderPart(version)} ${sanitizeFolderPart(config)}`;

export function progressTexts(progress: BuildDownloadProgress | null): { percent: string; bytes: string } {
  if (!progress) return { percent: "...", bytes: "starting" };
  const { bytes_processed: done, total_bytes: total } = progress;
  const percent = total > 0 ? `${Math.min(100, Math.floor((done / total) * 100))}%` : "...";
  return { percent, bytes: `${formatBytes(done)} / ${formatBytes(total)}` };
}

// An age as the build lists show it; a time ahead of this computer's clock
// reads as just published.
export function formatTimeAgo(when: string, now: number): string {
  const then = new Date(when);
  const age = Math.max(0, now - then.getTime());
  if (Number.isNaN(age)) return "";
  if (age < 3_600_000) return `${Math.floor(age / 60_000)}m ago`;
  if (age < 86_400_000) return `${Math.floor(age / 3_600_000)}h ago`;
  return localDate(then);
}

export const manifestFilter = <T extends { path: string }>(files: readonly T[], filter: string): T[] => {
  const f = filter.trim().toLowerCase();
  return f === "" ? [...files] : files.filter((x) => x.path.toLowerCase().includes(f));
};
