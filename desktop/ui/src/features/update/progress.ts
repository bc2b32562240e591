// Percent of a download: more bytes than announced still reads 100.
export function downloadPercent(received: number, total: number): number {
  return Math.min(100, Math.round((received * 100) / total));
}
