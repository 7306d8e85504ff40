export interface ProgressError {
  file?: string | null;
  message?: string | null;
}

export const MAX_SHOWN_ERRORS = 5;

/** Share of processed files in whole percent, halves rounded up; 0 when nothing is known yet. */
export function progressPercent(processed: number, total: number): number {
  if (!(total > 0)) return 0;
  return Math.round((processed / total) * 100);
}

export interface ErrorListView {
  count: number;
  shown: { file: string; message: string }[];
  more: number;
}

/** The progress card's error list: entries that say something, the first few of them, and how many were left out. */
export function errorListView(
  errors: readonly (ProgressError | null | undefined)[] | null | undefined,
  /** The run's total when the list holds only its latest errors. */
  total = 0,
): ErrorListView {
  const kept = (errors ?? []).filter((e): e is ProgressError => e != null && (!!e.file || !!e.message));
  const shown = kept.slice(0, MAX_SHOWN_ERRORS).map((e) => ({
    file: e.file || "Unknown",
    message: e.message || "Unknown error",
  }));
  const count = Math.max(kept.length, total);
  return { count, shown, more: count - shown.length };
}
