import type { SyncedFilesQuery } from "../../services/types";

export type SortKey = "name" | "status" | "syncedAt" | "collection";
export interface SortOrder {
  key: SortKey;
  descending: boolean;
}

/** What the history asks the native side for; every change starts the list afresh. */
export interface HistoryFilter {
  search: string;
  folder: string;
  collectionId: string;
  order: SortOrder;
}

/** Rows fetched per call: a few screens, small enough for a quick answer. */
export const BLOCK = 100;

export function isFiltered(f: HistoryFilter): boolean {
  return f.search.trim() !== "" || f.folder !== "" || f.collectionId !== "";
}

/** The native query for one block of rows. */
export function blockQuery(f: HistoryFilter, block: number): SyncedFilesQuery {
  return {
    offset: block * BLOCK,
    limit: BLOCK,
    query: f.search.trim(),
    folder: f.folder,
    collection: f.collectionId,
    sort: f.order.key,
    descending: f.order.descending,
  };
}

/** The blocks that hold rows [first, last). */
export function blocksFor(first: number, last: number): number[] {
  const out: number[] = [];
  for (let b = Math.floor(first / BLOCK); b * BLOCK < last; b++) out.push(b);
  return out;
}

/** The rows a scrolled window shows, with a few spare ones above and below. */
export function visibleRange(scrollTop: number, height: number, rowHeight: number, count: number, spare = 8) {
  const first = Math.max(0, Math.floor(scrollTop / rowHeight) - spare);
  const last = Math.min(count, Math.ceil((scrollTop + height) / rowHeight) + spare);
  return { first, last };
}
