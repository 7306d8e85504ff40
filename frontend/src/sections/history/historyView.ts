import { baseName } from "../../lib/format";
import type { SyncedFileResponse } from "../../services/types";

export type SortKey = "name" | "status" | "syncedAt" | "collection";
export interface SortOrder {
  key: SortKey;
  descending: boolean;
}

export interface HistoryRow {
  file: SyncedFileResponse;
  name: string;
  collection: string;
  /** Lower-case path and name, for the search. */
  haystack: string;
}

export function historyRows(
  files: readonly SyncedFileResponse[],
  names: ReadonlyMap<string, string>,
): HistoryRow[] {
  return files.map((file) => {
    const name = file.localPath ? baseName(file.localPath) || file.localPath : "";
    return {
      file,
      name,
      collection: names.get(file.collectionId) || file.collectionId,
      haystack: file.localPath.toLowerCase(),
    };
  });
}

const compareText = (a: string, b: string) =>
  a.localeCompare(b, undefined, { sensitivity: "base", numeric: true });

/** The rows that match the search and the collection filter, in the chosen order (stable). */
export function viewRows(
  rows: readonly HistoryRow[],
  search: string,
  collectionId: string,
  order: SortOrder,
): HistoryRow[] {
  const needle = search.trim().toLowerCase();
  const kept = rows.filter(
    (r) =>
      (!needle || r.haystack.includes(needle)) && (!collectionId || r.file.collectionId === collectionId),
  );
  const sign = order.descending ? -1 : 1;
  const by: Record<SortKey, (a: HistoryRow, b: HistoryRow) => number> = {
    name: (a, b) => compareText(a.name, b.name),
    status: (a, b) => compareText(a.file.status, b.file.status),
    syncedAt: (a, b) => a.file.syncedAt - b.file.syncedAt,
    collection: (a, b) => compareText(a.collection, b.collection),
  };
  return kept
    .map((r, i) => ({ r, i }))
    .sort((a, b) => sign * by[order.key](a.r, b.r) || a.i - b.i)
    .map(({ r }) => r);
}

/** The rows a scrolled window shows, with a few spare ones above and below. */
export function visibleRange(scrollTop: number, height: number, rowHeight: number, count: number, spare = 8) {
  const first = Math.max(0, Math.floor(scrollTop / rowHeight) - spare);
  const last = Math.min(count, Math.ceil((scrollTop + height) / rowHeight) + spare);
  return { first, last };
}
