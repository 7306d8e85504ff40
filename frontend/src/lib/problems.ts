import type { Problem, SyncErrorEntry } from "../services/types";

/** A reason that, when every failure of a run shares it, is said once instead of per file. */
export type CommonCause = { kind: "unreachable"; reason: string } | { kind: "unauthorized" };

const REQUEST_FAILED = "failed to execute request: ";

/** What one per-file error text says about the server, when it says something about it. */
export function classifyFailure(message: string): CommonCause | null {
  if (/API error \(401\)|status code:? 401\b/.test(message)) return { kind: "unauthorized" };
  const at = message.lastIndexOf(REQUEST_FAILED);
  if (at >= 0) {
    const reason = message.slice(at + REQUEST_FAILED.length).trim();
    if (reason !== "" && reason !== "context canceled") return { kind: "unreachable", reason };
  }
  return null;
}

/**
 * The one cause of a run in which nothing succeeded and every failure has the same cause;
 * null when some file got through or the failures differ.
 */
export function commonCause(
  errors: readonly Pick<SyncErrorEntry, "message">[],
  succeeded: number,
): CommonCause | null {
  if (errors.length === 0 || succeeded > 0) return null;
  const first = classifyFailure(errors[0].message);
  if (!first) return null;
  for (const e of errors) {
    const c = classifyFailure(e.message);
    if (!c || c.kind !== first.kind) return null;
  }
  return first;
}

/** Problems newest first, so the card opens on what just happened. */
export function sortProblems(problems: readonly Problem[]): Problem[] {
  return problems
    .map((p, i) => ({ p, i }))
    .sort((a, b) => b.p.time - a.p.time || b.i - a.i)
    .map(({ p }) => p);
}

/** What "Retry failed" runs: the one folder when every problem is in it, else everything. */
export function retryTarget(problems: readonly Problem[]): string | null {
  const folders = new Set(problems.map((p) => p.folder));
  return folders.size === 1 ? [...folders][0] || null : null;
}

/** Handled files (done and failed) against the total, so the count and the errors tell one story. */
export function handledFiles(processed: number, errorCount: number, total: number): number {
  const handled = processed + errorCount;
  return total > 0 ? Math.min(handled, total) : handled;
}

/** The rows of a fixed-height list worth rendering: those in view and `overscan` either side. */
export function visibleRows(
  scrollTop: number,
  viewport: number,
  rowHeight: number,
  count: number,
  overscan = 4,
): { start: number; end: number } {
  const first = Math.floor(Math.max(scrollTop, 0) / rowHeight);
  const shown = Math.ceil(Math.max(viewport, rowHeight) / rowHeight) + 1;
  return {
    start: Math.min(Math.max(first - overscan, 0), count),
    end: Math.min(first + shown + overscan, count),
  };
}

/** The engine's word for a folder whose root is no longer the folder it synced. */
export const FOLDER_REPLACED = "folder was replaced — not syncing it";

/** A folder-wide problem that only the user's acceptance of the new folder clears. */
export const isReplacedFolder = (p: Problem) => p.message === FOLDER_REPLACED && p.file === p.folder;
