import type { BadgeVariant } from "../../components/ui/badge";
import type { LogEntry } from "../../services/types";

export type LogFilter = "all" | "info" | "warn" | "error";

export const logFilters: readonly LogFilter[] = ["all", "info", "warn", "error"];

export function filterLogs(entries: readonly LogEntry[], filter: LogFilter): LogEntry[] {
  return filter === "all" ? [...entries] : entries.filter((e) => e.level === filter);
}

/** The entries whose message holds `query`, letter case aside; a blank query keeps them all. */
export function searchLogs(entries: readonly LogEntry[], query: string): LogEntry[] {
  const needle = query.trim().toLocaleLowerCase();
  if (needle === "") return [...entries];
  return entries.filter((e) => e.message.toLocaleLowerCase().includes(needle));
}

const two = (n: number) => String(n).padStart(2, "0");

/** Local time as "2026-12-16 01:02:03": unambiguous in a file whatever the page's language. */
export function fileTime(date: Date): string {
  return (
    `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())} ` +
    `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}`
  );
}

/** The saved log: one line per entry, a message's own line breaks kept inside its line. */
export function logFileText(entries: readonly LogEntry[]): string {
  return entries
    .map((e) => {
      const message = e.message.replace(/\r\n|\r|\n/g, "\\n");
      return `${fileTime(new Date(e.timestamp * 1000))} ${e.level.toUpperCase().padEnd(5)} ${message}\n`;
    })
    .join("");
}

/** A name for the saved log that sorts by when it was saved. */
export function logFileName(now: Date): string {
  return `vorminthal-kivrel-log-${fileTime(now).replace(/[-:]/g, "").replace(" ", "-")}.txt`;
}

/** Counts per filter button, over the entries the search keeps whatever the level filter. */
export function countLogs(entries: readonly LogEntry[]): Record<LogFilter, number> {
  const counts: Record<LogFilter, number> = { all: entries.length, info: 0, warn: 0, error: 0 };
  for (const e of entries) {
    if (e.level === "info" || e.level === "warn" || e.level === "error") counts[e.level]++;
  }
  return counts;
}

export function levelBadgeVariant(level: string): BadgeVariant {
  if (level === "error") return "destructive";
  if (level === "warn") return "secondary";
  return "default";
}

export function levelMessageClass(level: string): string {
  if (level === "error") return "text-red-700 dark:text-red-300";
  if (level === "warn") return "text-warning";
  return "text-text-primary";
}
