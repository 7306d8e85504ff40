import type { BadgeVariant } from "../../components/ui/badge";
import type { LogEntry } from "../../services/types";

export type LogFilter = "all" | "info" | "warn" | "error";

export const logFilters: readonly LogFilter[] = ["all", "info", "warn", "error"];

export function filterLogs(entries: readonly LogEntry[], filter: LogFilter): LogEntry[] {
  return filter === "all" ? [...entries] : entries.filter((e) => e.level === filter);
}

/** Counts per filter button, always over every entry whatever the current filter. */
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
