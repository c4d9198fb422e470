// Sizes and speeds as the progress line shows them (1024-based units).
import type { ProgressRecord } from "./progressStore";

const KIB = 1024;
const MIB = KIB * 1024;
const GIB = MIB * 1024;

/** "512 B", "12 KB", "3.50 MB", "1.25 GB". */
export function formatSize(bytes: number): string {
  if (bytes < KIB) return `${bytes} B`;
  if (bytes < MIB) return `${(bytes / KIB).toFixed(0)} KB`;
  if (bytes < GIB) return `${(bytes / MIB).toFixed(2)} MB`;
  return `${(bytes / GIB).toFixed(2)} GB`;
}

/** "—" for no speed, else "512 B/s", "12.5 KB/s", "3.5 MB/s", "1.25 GB/s". */
export function formatSpeed(bytesPerSecond: number): string {
  if (!(bytesPerSecond > 0)) return "\u2014";
  if (bytesPerSecond < KIB) return `${bytesPerSecond.toFixed(0)} B/s`;
  if (bytesPerSecond < MIB) return `${(bytesPerSecond / KIB).toFixed(1)} KB/s`;
  if (bytesPerSecond < GIB) return `${(bytesPerSecond / MIB).toFixed(1)} MB/s`;
  return `${(bytesPerSecond / GIB).toFixed(2)} GB/s`;
}

/** The whole percentage of a record as text; "0" without a total. */
export function percentText(record: Pick<ProgressRecord, "current" | "total">): string {
  return record.total > 0 ? String(Math.round((record.current / record.total) * 100)) : "0";
}
