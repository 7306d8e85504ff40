import { ChevronDown, ChevronUp, FileText, Pause, Play, Plus, RotateCcw } from "lucide-react";
import { useEffect, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { Badge } from "../../components/ui/badge";
import { ErrorBanner, NoticeBanner } from "../../components/ui/banner";
import { Button } from "../../components/ui/button";
import { Card, CardContent, CardHeader } from "../../components/ui/card";
import { failureText } from "../../lib/errors";
import { baseName } from "../../lib/format";
import { commonCause, handledFiles, retryTarget, sortProblems, type CommonCause } from "../../lib/problems";
import { useDates } from "../../lib/useDates";
import { getAppService } from "../../services/appService";
import type { Problem, SyncProgress, SyncedFileResponse } from "../../services/types";
import { appStore, useAppStore } from "../../store/appStore";
import { FolderDialog, type AddFolderSelection } from "./AddFolderDialog";
import { EditFolderDialog } from "./EditFolderDialog";
import { allGroupExtensions } from "./fileTypes";
import { folderStats } from "./folderStats";
import { FolderRow } from "./FolderRow";
import { errorListView, progressPercent } from "./progress";
import { RemoveFolderDialog } from "./RemoveFolderDialog";
import { parsePatterns } from "../settings/ignore";
import { statusText, useCauseText } from "./texts";

const initialSelection = (): AddFolderSelection => ({
  collectionId: null,
  extensions: [...allGroupExtensions],
});

// Failures reach the user through the store's error banner; the console keeps the detail.
const logFailure = (step: string) => (err: unknown) => console.error(`Failed to ${step}:`, err);

export function FoldersSection() {
  const { t } = useTranslation();
  const { dateTime } = useDates();
  const causeText = useCauseText();
  const config = useAppStore((s) => s.config);
  const collections = useAppStore((s) => s.collections);
  const collectionsError = useAppStore((s) => s.collectionsError);
  const isSyncing = useAppStore((s) => s.isSyncing);
  const syncProgress = useAppStore((s) => s.syncProgress);
  const syncedFiles = useAppStore((s) => s.syncedFiles);
  const syncedTotal = useAppStore((s) => s.syncedTotal);
  const folderFiles = useAppStore((s) => s.folderFiles);
  const lastSyncTime = useAppStore((s) => s.lastSyncTime);
  const error = useAppStore((s) => s.error);
  const errorCause = useAppStore((s) => s.errorCause);
  const problems = useAppStore((s) => s.problems);
  const runningFolder = useAppStore((s) => s.runningFolder);
  const folderLastRun = useAppStore((s) => s.folderLastRun);
  const paused = useAppStore((s) => s.paused);

  const [dialogOpen, setDialogOpen] = useState(false);
  const [selection, setSelection] = useState<AddFolderSelection>(initialSelection);
  const [picking, setPicking] = useState(false);
  const [dialogError, setDialogError] = useState("");
  const [editing, setEditing] = useState<number | null>(null);
  const [removing, setRemoving] = useState<string | null>(null);

  useEffect(() => {
    const { fetchSyncStatus, fetchProblems } = appStore.getState();
    void fetchSyncStatus();
    void fetchProblems();
  }, []);

  const folders = useMemo(() => config?.syncFolders ?? [], [config]);
  // The counts are per folder: a changed list needs them anew.
  useEffect(() => {
    void appStore.getState().fetchSyncedFiles();
  }, [folders]);
  const stats = useMemo(
    () => folderStats(folders, folderFiles, problems, folderLastRun),
    [folders, folderFiles, problems, folderLastRun],
  );
  const { startSync, stopSync, startFolderSync, removeFolder, addFolder, fetchCollections, setPaused } =
    appStore.getState();
  const desktop = getAppService().isDesktop();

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
        setDialogError(failureText(err, t("failures.selectFolder")));
        return;
      }
      if (!path) return;
      try {
        await addFolder(
          path,
          selection.collectionId,
          selection.extensions,
          parsePatterns(selection.patterns ?? ""),
        );
        setDialogOpen(false);
        setSelection(initialSelection());
      } catch (err) {
        console.error("Failed to add folder:", err);
        setDialogError(failureText(err, t("failures.saveConfig")));
      }
    } finally {
      setPicking(false);
    }
  };

  const openFolder = (path: string) =>
    void getAppService()
      .openFolder(path)
      .catch((err: unknown) => {
        console.error("Failed to open folder:", err);
        appStore.setState({ error: failureText(err, t("failures.openFolder")) });
      });

  const showCancelled = !isSyncing && syncProgress.phase === "cancelled";

  return (
    <div className="mx-auto flex w-full max-w-6xl min-w-0 flex-col gap-6">
      <div>
        <h1 className="text-3xl font-bold">{t("folders.title")}</h1>
        <p className="text-text-secondary">{t("folders.subtitle")}</p>
      </div>

      {error && (
        <ErrorBanner data-testid="folders-error" title={errorCause ? error : undefined}>
          {errorCause ? causeText(errorCause) : error}
        </ErrorBanner>
      )}

      {paused && <NoticeBanner data-testid="paused-notice">{t("folders.pausedNotice")}</NoticeBanner>}

      {isSyncing && <ProgressCard progress={syncProgress} />}
      {showCancelled && (
        <NoticeBanner data-testid="sync-cancelled">{t("folders.syncCancelled")}</NoticeBanner>
      )}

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
                  stats={stats[i]}
                  isSyncing={isSyncing}
                  running={isSyncing && (runningFolder === null || runningFolder === f.folderPath)}
                  onSync={() => void startFolderSync(f.folderPath).catch(logFailure("start folder sync"))}
                  onEdit={() => setEditing(i)}
                  onOpen={desktop ? () => openFolder(f.folderPath) : undefined}
                  onRemove={() => setRemoving(f.folderPath)}
                />
              ))}
            </ul>
          )}
        </CardContent>
      </Card>

      <Card>
        <CardContent className="flex flex-wrap items-center gap-4">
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
          <Button
            variant="outline"
            data-testid="pause-toggle"
            onClick={() => void setPaused(!paused).catch(logFailure(paused ? "resume sync" : "pause sync"))}
          >
            {paused ? <Play aria-hidden /> : <Pause aria-hidden />}
            {paused ? t("folders.resume") : t("folders.pause")}
          </Button>
          {lastSyncTime && (
            <span data-testid="last-sync" className="shrink-0 text-sm text-muted-foreground">
              {t("folders.lastSync", { time: dateTime(lastSyncTime) })}
            </span>
          )}
        </CardContent>
      </Card>

      {problems.length > 0 && (
        <ProblemsCard problems={problems} isSyncing={isSyncing} causeText={causeText} />
      )}

      {syncedFiles.length > 0 && <RecentlySyncedCard files={syncedFiles} total={syncedTotal} />}

      <FolderDialog
        open={dialogOpen}
        onOpenChange={setDialogOpen}
        title={t("folders.addFolder")}
        description={t("folders.addFolderDescription")}
        confirmLabel={t("folders.selectFolderButton")}
        collections={collections}
        collectionsError={collectionsError}
        onRetryCollections={() => void fetchCollections()}
        selection={selection}
        onSelectionChange={setSelection}
        onCancel={() => {
          setDialogOpen(false);
          setSelection(initialSelection());
        }}
        onConfirm={() => void selectFolder()}
        busy={picking}
        error={dialogError}
      />
      {editing !== null && folders[editing] && (
        <EditFolderDialog
          index={editing}
          folder={folders[editing]}
          globalTypes={config?.fileTypes ?? []}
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
    </div>
  );
}

function ProgressCard({ progress }: { progress: SyncProgress }) {
  const { t } = useTranslation();
  const handled = handledFiles(progress.processedFiles, progress.errorCount, progress.totalFiles);
  const percent = progressPercent(handled, progress.totalFiles);
  const errors = errorListView(progress.errors, progress.errorCount);
  return (
    <Card data-testid="progress-card">
      <CardHeader
        title={t("folders.syncProgress")}
        action={
          <Badge data-testid="progress-phase">
            {t(`phase.${progress.phase || "starting"}`, { defaultValue: progress.phase })}
          </Badge>
        }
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
        <p className="text-center text-sm text-muted-foreground">
          <span data-testid="progress-counts">
            {t("folders.filesProcessed", { processed: handled, total: progress.totalFiles, percent })}
          </span>
          {errors.count > 0 && (
            <>
              {" · "}
              <span data-testid="progress-failed" className="text-red-700 dark:text-red-300">
                {t("folders.filesFailed", { count: errors.count })}
              </span>
            </>
          )}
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

function ProblemsCard({
  problems,
  isSyncing,
  causeText,
}: {
  problems: Problem[];
  isSyncing: boolean;
  causeText(c: CommonCause): string;
}) {
  const { t } = useTranslation();
  const { relative } = useDates();
  const [open, setOpen] = useState(true);
  const sorted = useMemo(() => sortProblems(problems), [problems]);
  const cause = useMemo(() => commonCause(problems, 0), [problems]);
  const retry = () => {
    const folder = retryTarget(problems);
    const { startSync, startFolderSync } = appStore.getState();
    void (folder ? startFolderSync(folder) : startSync()).catch(logFailure("retry"));
  };
  return (
    <Card data-testid="problems-card">
      <CardHeader
        title={
          <span className="text-red-700 dark:text-red-300">
            {t("problems.title", { count: problems.length })}
          </span>
        }
        description={cause ? <span data-testid="problems-cause">{causeText(cause)}</span> : undefined}
        action={
          <div className="flex items-center gap-2">
            <Button variant="outline" size="sm" disabled={isSyncing} onClick={retry}>
              <RotateCcw aria-hidden />
              {t("problems.retry")}
            </Button>
            <Button
              variant="ghost"
              size="icon-sm"
              aria-expanded={open}
              aria-controls="problems-list"
              aria-label={open ? t("problems.hideDetails") : t("problems.showDetails")}
              onClick={() => setOpen((o) => !o)}
            >
              {open ? <ChevronUp aria-hidden /> : <ChevronDown aria-hidden />}
            </Button>
          </div>
        }
      />
      {open && (
        <CardContent>
          <ul id="problems-list" className="flex max-h-72 flex-col gap-1.5 overflow-y-auto text-left">
            {sorted.map((p, i) => (
              <li
                key={i}
                data-testid="problem-row"
                className="flex min-w-0 flex-col gap-0.5 rounded-md bg-destructive/10 px-3 py-2 text-xs"
              >
                <span className="flex min-w-0 items-baseline gap-2">
                  <span className="min-w-0 truncate font-mono font-medium" title={p.file}>
                    {baseName(p.file) || p.file}
                  </span>
                  <span className="min-w-0 flex-1 truncate text-muted-foreground" title={p.folder}>
                    {baseName(p.folder) || p.folder}
                  </span>
                  {p.time > 0 && <span className="shrink-0 text-muted-foreground">{relative(p.time)}</span>}
                </span>
                <span className="break-words text-red-700 dark:text-red-300">{p.message}</span>
              </li>
            ))}
          </ul>
        </CardContent>
      )}
    </Card>
  );
}

function RecentlySyncedCard({ files, total }: { files: SyncedFileResponse[]; total: number }) {
  const { t } = useTranslation();
  const { dateTime } = useDates();
  return (
    <Card data-testid="recently-synced">
      <CardHeader
        title={<span className="text-base">{t("folders.recentlySynced", { count: total })}</span>}
      />
      <CardContent>
        <ul className="flex flex-col gap-1">
          {files.map((f, i) => (
            <li
              key={i}
              className="flex items-center gap-3 rounded-md px-2 py-1.5 text-left text-sm hover:bg-accent/50"
            >
              <FileText className="size-4 shrink-0 text-muted-foreground" aria-hidden />
              <span className="min-w-0 flex-1 truncate" title={f.localPath}>
                {baseName(f.localPath) || t("folders.unknownFile")}
              </span>
              <Badge variant="outline">{statusText(t, f.status)}</Badge>
              <span className="shrink-0 text-xs text-muted-foreground">
                {f.syncedAt ? dateTime(f.syncedAt) : t("folders.notAvailable")}
              </span>
            </li>
          ))}
        </ul>
      </CardContent>
    </Card>
  );
}
