import { handledFiles } from "../../lib/problems";
import type { SyncProgress } from "../../services/types";
import { text } from "../../i18n";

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
    file: e.file || text("failures.unknownFile"),
    message: e.message || text("failures.unknownError"),
  }));
  const count = Math.max(kept.length, total);
  return { count, shown, more: count - shown.length };
}

/** What the progress card and the header's run status show of a progress record. */
export interface RunView {
  /** The running folder's share, or the whole run's when the native side names no folder. */
  percent: number;
  /** Files finished without failing, failures apart. */
  done: number;
  failed: number;
  total: number;
  bytesDone: number;
  bytesTotal: number;
  bytesPerSecond: number;
  /** Whole minutes, rounded up; 0 for less than a minute; null while unknown. */
  minutesLeft: number | null;
  /** "Folder 2 of 3 · name" needs all three; index 0 for none. */
  folderIndex: number;
  folderCount: number;
  folder: string;
}

/**
 * The bar follows the running folder: a run's totals grow folder by folder
 * as each is scanned, so a bar over them would run backwards.
 */
export function runView(p: SyncProgress): RunView {
  const byFolder = p.folderIndex > 0;
  const total = byFolder ? p.folderTotalFiles : p.totalFiles;
  const failed = byFolder ? p.folderFailedFiles : p.errorCount;
  const finished = byFolder ? p.folderDoneFiles : handledFiles(p.processedFiles, p.errorCount, p.totalFiles);
  const done = Math.max(Math.min(finished, total) - failed, 0);
  const bytesTotal = byFolder ? p.folderTotalBytes : p.totalBytes;
  const bytesDone = byFolder ? p.folderProcessedBytes : p.processedBytes;
  // Bytes tell more than files while a few large files go.
  const share =
    bytesTotal > 0 && total > 0
      ? (Math.min(finished, total) / total + Math.min(bytesDone, bytesTotal) / bytesTotal) / 2
      : total > 0
        ? Math.min(finished, total) / total
        : 0;
  return {
    percent: Math.round(share * 100),
    done,
    failed,
    total,
    bytesDone,
    bytesTotal,
    bytesPerSecond: p.bytesPerSecond,
    minutesLeft: p.etaSeconds === null ? null : p.etaSeconds < 60 ? 0 : Math.ceil(p.etaSeconds / 60),
    folderIndex: p.folderIndex,
    folderCount: p.folderCount,
    folder: p.folder,
  };
}
