import { useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { Card, CardContent, CardHeader } from "../../components/ui/card";
import { logFailure } from "../../lib/errors";
import { getAppService } from "../../services/appService";
import type { SyncFolderInfo } from "../../services/types";
import { appStore, reportFailure, useAppStore } from "../../store/appStore";
import { AddFolderButton } from "./AddFolderButton";
import { folderStats } from "./folderStats";
import { FolderRow, type RowRun } from "./FolderRow";
import type { SyncProgress } from "../../services/types";
import { RemoveFolderDialog } from "./RemoveFolderDialog";
import { fetchedOnUse } from "../../lib/fetchedOnUse";

// Only a click opens it, so the first screen does not wait for it.
const EditFolderDialog = fetchedOnUse(() => import("./folderDialogs").then((m) => m.EditFolderDialog), null);

const running = (p: SyncProgress, path: string): RowRun =>
  p.folder === path && p.folderTotalFiles > 0
    ? { state: "syncing", done: p.folderDoneFiles, total: p.folderTotalFiles }
    : { state: "syncing" };

/** The configured folders, each with its own sync, edit, open and remove, and the way to add one. */
export function FolderListCard({
  folders,
  globalTypes,
}: {
  folders: SyncFolderInfo[];
  globalTypes: string[];
}) {
  const { t } = useTranslation();
  const isSyncing = useAppStore((s) => s.isSyncing);
  const paused = useAppStore((s) => s.paused);
  const runningFolder = useAppStore((s) => s.runningFolder);
  const folderFiles = useAppStore((s) => s.folderFiles);
  const problems = useAppStore((s) => s.problems);
  const folderLastRun = useAppStore((s) => s.folderLastRun);
  const folderStates = useAppStore((s) => s.folderStates);
  const progress = useAppStore((s) => s.syncProgress);
  const [editing, setEditing] = useState<number | null>(null);
  const [removing, setRemoving] = useState<string | null>(null);

  const stats = useMemo(
    () => folderStats(folders, folderFiles, problems, folderLastRun, folderStates),
    [folders, folderFiles, problems, folderLastRun, folderStates],
  );
  const { startFolderSync, removeFolder } = appStore.getState();
  const desktop = useAppStore((s) => s.desktop);
  // A full run goes through the folders in order: the one it names runs,
  // those after it wait; before it names one, all wait.
  const runningIndex = folders.findIndex((f) => f.folderPath === progress.folder);
  const rowRun = (i: number, path: string): RowRun => {
    if (!isSyncing) return null;
    if (runningFolder !== null) return runningFolder === path ? running(progress, path) : null;
    if (i === runningIndex) return running(progress, path);
    return i > runningIndex ? { state: "waiting" } : null;
  };

  const openFolder = (path: string) =>
    void getAppService().openFolder(path).catch(reportFailure("open folder", "failures.openFolder"));

  return (
    <Card>
      <CardHeader
        title={t("folders.title")}
        description={t("folders.subtitle")}
        action={<AddFolderButton />}
      />
      <CardContent>
        {folders.length === 0 ? (
          <p className="text-center text-muted-foreground">{t("folders.noFolders")}</p>
        ) : (
          <ul className="flex flex-col gap-3">
            {folders.map((f, i) => (
              <FolderRow
                key={`${i}:${f.folderPath}`}
                folder={f}
                stats={stats[i]}
                isSyncing={isSyncing}
                paused={paused}
                run={rowRun(i, f.folderPath)}
                onSync={() => void startFolderSync(f.folderPath).catch(logFailure("start folder sync"))}
                onEdit={() => setEditing(i)}
                onOpen={desktop ? () => openFolder(f.folderPath) : undefined}
                onRemove={() => setRemoving(f.folderPath)}
              />
            ))}
          </ul>
        )}
      </CardContent>
      {editing !== null && folders[editing] && (
        <EditFolderDialog
          index={editing}
          folder={folders[editing]}
          globalTypes={globalTypes}
          onClose={() => setEditing(null)}
        />
      )}
      <RemoveFolderDialog
        path={removing}
        isLast={folders.length === 1}
        onCancel={() => setRemoving(null)}
        onConfirm={(path) => {
          setRemoving(null);
          void removeFolder(path).catch(logFailure("remove folder"));
        }}
      />
    </Card>
  );
}
