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

/**
 * Where a file lies, for the history's folder column: the configured folder holding it (the
 * deepest one) and the folder's name followed by the subfolders down to the file. A path
 * outside every folder (its folder was removed) shows its own parent directory.
 */
export function placeOf(localPath: string, folders: readonly string[]): { folder: string; place: string } {
  const sep = (p: string) => p.replace(/\\/g, "/").replace(/\/+$/, "");
  const path = sep(localPath);
  let best = "";
  for (const f of folders) {
    const root = sep(f);
    if (root.length > best.length && path.startsWith(root + "/")) best = root;
  }
  const parent = path.slice(0, Math.max(path.lastIndexOf("/"), 0));
  if (!best) return { folder: "", place: parent || "/" };
  const name = best.slice(best.lastIndexOf("/") + 1) || best;
  const inside = parent.slice(best.length);
  return { folder: best, place: name + inside };
}

/** Rows per page of the recent changes. */
export const CHANGES_PAGE = 50;

/** The pages of `total` changes, at least one so an empty list still says "1 of 1". */
export const pageCount = (total: number) => Math.max(1, Math.ceil(total / CHANGES_PAGE));
