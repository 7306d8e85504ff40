import { baseName } from "../../lib/format";
import type { HeldDeletes, SyncFolderInfo } from "../../services/types";

/** A hold as the Folders section shows it. */
export interface HeldView {
  folder: string;
  /** The folder's name as the folder list shows it. */
  name: string;
  count: number;
  kept: boolean;
  /** Up to five of the held paths, below the folder where they are. */
  examples: string[];
  /** How many more are held than the examples show. */
  more: number;
}

/** A path below `folder` without the folder's own part; other paths as they are. */
export function belowFolder(folder: string, path: string): string {
  const root = folder.replace(/[\\/]+$/, "");
  if (path.length > root.length + 1 && path.startsWith(root) && /[\\/]/.test(path[root.length]))
    return path.slice(root.length + 1);
  return path;
}

/** The holds of configured folders in the folder list's order, those waiting for an answer first. */
export function heldViews(holds: HeldDeletes[], folders: SyncFolderInfo[]): HeldView[] {
  const order = new Map(folders.map((f, i) => [f.folderPath, i]));
  return holds
    .filter((h) => order.has(h.folder) && h.count > 0)
    .sort((a, b) => Number(a.kept) - Number(b.kept) || order.get(a.folder)! - order.get(b.folder)!)
    .map((h) => {
      const examples = h.examples.slice(0, 5).map((p) => belowFolder(h.folder, p));
      return {
        folder: h.folder,
        name: baseName(h.folder) || h.folder,
        count: h.count,
        kept: h.kept,
        examples,
        more: Math.max(h.count - examples.length, 0),
      };
    });
}
