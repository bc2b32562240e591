// How the settings screen's fields turn typed text into the stored record.
import { buildServerUrl, parseServerAddress, splitHostPort } from "./serverAddress";

// The server URL after the host field was typed into.
export function urlFromTypedHost(url: string, typed: string): string {
  const { host, port } = splitHostPort(typed);
  if (host.trim() === "") return "";
  return buildServerUrl(host, port ?? parseServerAddress(url).port);
}

// The server URL after the port field was typed into.
export function urlFromTypedPort(url: string, typed: string): string {
  const { host } = parseServerAddress(url);
  if (host.trim() === "") return "";
  return buildServerUrl(host, digitsOf(typed));
}

export const digitsOf = (text: string): string => text.replace(/\D/g, "");

// Seconds between automatic syncs; 0 switches them off and is the least.
export function autoSyncFromText(text: string): number {
  const n = Number.parseInt(text, 10);
  return Number.isNaN(n) ? 0 : Math.max(0, n);
}

export function parallelUploadsFromText(text: string): number {
  const n = Number.parseInt(text, 10);
  return Math.min(32, Math.max(1, Number.isNaN(n) ? 1 : n));
}
