import { FileText, Plus } from "lucide-react";
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { Badge } from "../../components/ui/badge";
import { ErrorBanner } from "../../components/ui/banner";
import { Button } from "../../components/ui/button";
import { Card, CardContent, CardHeader } from "../../components/ui/card";
import { failureText } from "../../lib/errors";
import { baseName } from "../../lib/format";
import { getAppService } from "../../services/appService";
import type { SyncProgress, SyncedFileResponse } from "../../services/types";
import { appStore, useAppStore } from "../../store/appStore";
import { AddFolderDialog, type AddFolderSelection } from "./AddFolderDialog";
import { allGroupExtensions } from "./fileTypes";
import { FolderRow } from "./FolderRow";
import { errorListView, progressPercent } from "./progress";

const initialSelection = (): AddFolderSelection => ({
  collectionId: null,
  extensions: [...allGroupExtensions],
});

const RECENT_LIMIT = 10;

// Failures reach the user through the store's error banner; the console keeps the detail.
const logFailure = (step: string) => (err: unknown) => console.error(`Failed to ${step}:`, err);

export function FoldersSection() {
  const { t } = useTranslation();
  const config = useAppStore((s) => s.config);
  const collections = useAppStore((s) => s.collections);
  const isSyncing = useAppStore((s) => s.isSyncing);
  const syncProgress = useAppStore((s) => s.syncProgress);
  const syncedFiles = useAppStore((s) => s.syncedFiles);
  const lastSyncTime = useAppStore((s) => s.lastSyncTime);
  const error = useAppStore((s) => s.error);

  const [dialogOpen, setDialogOpen] = useState(false);
  const [selection, setSelection] = useState<AddFolderSelection>(initialSelection);
  const [picking, setPicking] = useState(false);
  const [dialogError, setDialogError] = useState("");

  useEffect(() => {
    const { fetchSyncStatus, fetchSyncedFiles } = appStore.getState();
    void fetchSyncStatus().then(() => fetchSyncedFiles());
  }, []);

  const folders = config?.syncFolders ?? [];
  const { startSync, stopSync, startFolderSync, removeFolder, addFolder } = appStore.getState();

  const selectFolder = async () => {
    if (selection.collectionId === null) return;
    setPicking(true);
    setDialogError("");
    try {
      let path: string;
      try {
        path = await getAppService().selectFolder();
      } catch (err) {
        console.error("Failed to select folder:", err);
        setDialogError(failureText(err, "Failed to select folder"));
        return;
      }
      if (!path) return;
      try {
        await addFolder(path, selection.collectionId, selection.extensions);
        setDialogOpen(false);
        setSelection(initialSelection());
      } catch (err) {
        console.error("Failed to add folder:", err);
        setDialogError(failureText(err, "Failed to save configuration"));
      }
    } finally {
      setPicking(false);
    }
  };

  return (
    <div className="mx-auto flex w-full max-w-6xl flex-col gap-6">
      <div>
        <h1 className="text-3xl font-bold">{t("folders.title")}</h1>
        <p className="text-text-secondary">{t("folders.subtitle")}</p>
      </div>

      {error && <ErrorBanner data-testid="folders-error">{error}</ErrorBanner>}

      <Card>
        <CardHeader
          title={t("folders.title")}
          description={t("folders.subtitle")}
          action={
            <Button
              variant="outline"
              size="sm"
              onClick={() => {
                setDialogError("");
                setDialogOpen(true);
              }}
            >
              <Plus aria-hidden />
              {t("folders.addFolder")}
            </Button>
          }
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
                  isSyncing={isSyncing}
                  onSync={() => void startFolderSync(f.folderPath).catch(logFailure("start folder sync"))}
                  onRemove={() => void removeFolder(f.folderPath).catch(logFailure("remove folder"))}
                />
              ))}
            </ul>
          )}
        </CardContent>
      </Card>

      <Card>
        <CardContent className="flex items-center gap-4">
          {isSyncing ? (
            <Button
              variant="destructive"
              className="flex-1"
              onClick={() => void stopSync().catch(logFailure("stop sync"))}
            >
              {t("folders.cancelSync")}
            </Button>
          ) : (
            <Button
              className="flex-1"
              disabled={folders.length === 0}
              onClick={() => void startSync().catch(logFailure("start sync"))}
            >
              {t("folders.syncNow")}
            </Button>
          )}
          {lastSyncTime && (
            <span data-testid="last-sync" className="shrink-0 text-sm text-muted-foreground">
              {t("folders.lastSync", { time: lastSyncTime.toLocaleString() })}
            </span>
          )}
        </CardContent>
      </Card>

      {isSyncing && <ProgressCard progress={syncProgress} />}

      {syncedFiles.length > 0 && <RecentlySyncedCard files={syncedFiles} />}

      <AddFolderDialog
        open={dialogOpen}
        onOpenChange={setDialogOpen}
        collections={collections}
        selection={selection}
        onSelectionChange={setSelection}
        onCancel={() => {
          setDialogOpen(false);
          setSelection(initialSelection());
        }}
        onSelectFolder={() => void selectFolder()}
        busy={picking}
        error={dialogError}
      />
    </div>
  );
}

function ProgressCard({ progress }: { progress: SyncProgress }) {
  const { t } = useTranslation();
  const percent = progressPercent(progress.processedFiles, progress.totalFiles);
  const errors = errorListView(progress.errors);
  return (
    <Card data-testid="progress-card">
      <CardHeader
        title={t("folders.syncProgress")}
        action={<Badge data-testid="progress-phase">{progress.phase || "starting"}</Badge>}
      />
      <CardContent className="flex flex-col gap-3">
        <div
          role="progressbar"
          aria-label={t("folders.syncProgress")}
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={percent}
          className="h-2 w-full overflow-hidden rounded-full bg-muted"
        >
          <div
            className="h-full rounded-full bg-primary transition-[width] duration-300"
            style={{ width: `${percent}%` }}
          />
        </div>
        <p data-testid="progress-counts" className="text-center text-sm text-muted-foreground">
          {t("folders.filesProcessed", {
            processed: progress.processedFiles,
            total: progress.totalFiles,
            percent,
          })}
        </p>
        {progress.currentFile && (
          <p className="min-w-0 truncate text-left text-sm">
            <span className="text-muted-foreground">{t("folders.currentFile")}</span>{" "}
            <span data-testid="current-file" className="font-mono">
              {progress.currentFile}
            </span>
          </p>
        )}
        {errors.count > 0 && (
          <div data-testid="progress-errors" className="flex flex-col gap-2 text-left">
            <h3 className="text-sm font-semibold text-red-700 dark:text-red-300">
              {t("folders.errors", { count: errors.count })}
            </h3>
            <ul className="flex flex-col gap-1.5">
              {errors.shown.map((e, i) => (
                <li
                  key={i}
                  className="rounded-md bg-destructive/10 px-3 py-2 text-xs break-all text-red-700 dark:text-red-300"
                >
                  <span className="font-mono">{e.file}</span>: {e.message}
                </li>
              ))}
            </ul>
            {errors.more > 0 && (
              <p className="text-xs text-muted-foreground">
                {t("folders.moreErrors", { count: errors.more })}
              </p>
            )}
          </div>
        )}
      </CardContent>
    </Card>
  );
}

function RecentlySyncedCard({ files }: { files: SyncedFileResponse[] }) {
  const { t } = useTranslation();
  return (
    <Card data-testid="recently-synced">
      <CardHeader
        title={<span className="text-base">{t("folders.recentlySynced", { count: files.length })}</span>}
      />
      <CardContent>
        <ul className="flex flex-col gap-1">
          {files.slice(0, RECENT_LIMIT).map((f, i) => (
            <li
              key={i}
              className="flex items-center gap-3 rounded-md px-2 py-1.5 text-left text-sm hover:bg-accent/50"
            >
              <FileText className="size-4 shrink-0 text-muted-foreground" aria-hidden />
              <span className="min-w-0 flex-1 truncate" title={f.localPath}>
                {baseName(f.localPath) || "Unknown file"}
              </span>
              <Badge variant="outline">{f.status || "unknown"}</Badge>
              <span className="shrink-0 text-xs text-muted-foreground">
                {f.syncedAt ? new Date(f.syncedAt * 1000).toLocaleString() : "N/A"}
              </span>
            </li>
          ))}
        </ul>
      </CardContent>
    </Card>
  );
}
