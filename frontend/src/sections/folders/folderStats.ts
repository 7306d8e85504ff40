import type { Problem, SyncFolderInfo, SyncedFileResponse } from "../../services/types";
import type { FolderStats } from "./FolderRow";

const isBelow = (path: string, folder: string) => {
  const base = folder.replace(/[\\/]+$/, "");
  return (
    path.length > base.length &&
    path.startsWith(base) &&
    (path[base.length] === "/" || path[base.length] === "\\")
  );
};

/** Per folder: its distinct synced files, the latest of its run end and file times, its problems. */
export function folderStats(
  folders: readonly SyncFolderInfo[],
  files: readonly SyncedFileResponse[],
  problems: readonly Problem[],
  lastRun: Readonly<Record<string, number>>,
): FolderStats[] {
  return folders.map((f) => {
    const seen = new Set<string>();
    let latest = lastRun[f.folderPath] ?? 0;
    for (const file of files) {
      if (!isBelow(file.localPath, f.folderPath)) continue;
      seen.add(file.localPath);
      if (file.syncedAt > latest) latest = file.syncedAt;
    }
    return {
      fileCount: seen.size,
      lastSynced: latest,
      problemCount: problems.filter((p) => p.folder === f.folderPath).length,
    };
  });
}

/** Records newest first across every folder; a record listed once per folder of its collection shows once. */
export function recentFiles(files: readonly SyncedFileResponse[], limit: number): SyncedFileResponse[] {
  const seen = new Set<string>();
  const unique = files.filter((f) => {
    const key = `${f.collectionId}\u0000${f.localPath}`;
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
  return unique.sort((a, b) => b.syncedAt - a.syncedAt).slice(0, limit);
}
