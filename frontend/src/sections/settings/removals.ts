import { baseName } from "../../lib/format";
import type { RemovalPreview } from "../../services/types";
import { belowFolder } from "../folders/heldDeletes";

/** One folder's removals as the save's dialog lists them. */
export interface RemovalView {
  folder: string;
  name: string;
  count: number;
  /** Up to five paths, below the folder. */
  examples: string[];
  more: number;
}

export function removalViews(preview: RemovalPreview): RemovalView[] {
  return preview.folders
    .filter((f) => f.count > 0)
    .map((f) => {
      const examples = f.examples.slice(0, 5).map((p) => belowFolder(f.folderPath, p));
      return {
        folder: f.folderPath,
        name: baseName(f.folderPath) || f.folderPath,
        count: f.count,
        examples,
        more: Math.max(f.count - examples.length, 0),
      };
    });
}

/** The yes the save carries: each listed folder with the key of exactly the set shown. */
export function confirmedKeys(preview: RemovalPreview): Record<string, string> {
  return Object.fromEntries(preview.folders.filter((f) => f.count > 0).map((f) => [f.folderPath, f.key]));
}
