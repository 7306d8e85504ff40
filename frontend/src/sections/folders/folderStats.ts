import type { FolderRunState, Problem, SyncFolderInfo } from "../../services/types";
import type { FolderFiles } from "../../store/appStore";
import type { FolderStats } from "./FolderRow";

/** Per folder: its synced files, when its last run went through, how its last run ended, its problems. */
export function folderStats(
  folders: readonly SyncFolderInfo[],
  files: Readonly<Record<string, FolderFiles>>,
  problems: readonly Problem[],
  lastRun: Readonly<Record<string, number>>,
  states: Readonly<Record<string, FolderRunState>> = {},
): FolderStats[] {
  return folders.map((f) => {
    const own = files[f.folderPath];
    const state = states[f.folderPath];
    const ran = Math.max(lastRun[f.folderPath] ?? 0, state?.lastCompleted ?? 0);
    return {
      fileCount: own?.count ?? 0,
      // Once a run reached the folder, its newest record may come from a run
      // that was cancelled or failed: the native side's time says when it
      // was last synced (before this session: its newest record then).
      lastSynced: state ? ran : Math.max(ran, own?.latest ?? 0),
      outcome: state?.outcome ?? "",
      problemCount: problems.filter((p) => p.folder === f.folderPath).length,
    };
  });
}
