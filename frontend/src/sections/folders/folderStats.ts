import type { Problem, SyncFolderInfo } from "../../services/types";
import type { FolderFiles } from "../../store/appStore";
import type { FolderStats } from "./FolderRow";

/** Per folder: its synced files, the latest of its run end and file times, its problems. */
export function folderStats(
  folders: readonly SyncFolderInfo[],
  files: Readonly<Record<string, FolderFiles>>,
  problems: readonly Problem[],
  lastRun: Readonly<Record<string, number>>,
): FolderStats[] {
  return folders.map((f) => {
    const own = files[f.folderPath];
    return {
      fileCount: own?.count ?? 0,
      lastSynced: Math.max(lastRun[f.folderPath] ?? 0, own?.latest ?? 0),
      problemCount: problems.filter((p) => p.folder === f.folderPath).length,
    };
  });
}
