import { useEffect, useMemo, useRef } from "react";
import { useTranslation } from "react-i18next";
import { ErrorBanner, NoticeBanner } from "../../components/ui/banner";
import { appStore, useAppStore } from "../../store/appStore";
import { FolderListCard } from "./FolderListCard";
import { HeldDeletesBanners } from "./HeldDeletesBanners";
import { ProblemsCard } from "./ProblemsCard";
import { ProgressCard } from "./ProgressCard";
import { RecentlySyncedCard } from "./RecentlySyncedCard";
import { SyncControlsCard } from "./SyncControlsCard";
import { useCauseText } from "./texts";

export function FoldersSection() {
  const { t } = useTranslation();
  const causeText = useCauseText();
  const config = useAppStore((s) => s.config);
  const isSyncing = useAppStore((s) => s.isSyncing);
  const syncProgress = useAppStore((s) => s.syncProgress);
  const syncedFiles = useAppStore((s) => s.syncedFiles);
  const syncedTotal = useAppStore((s) => s.syncedTotal);
  const lastSyncTime = useAppStore((s) => s.lastSyncTime);
  const error = useAppStore((s) => s.error);
  const errorCause = useAppStore((s) => s.errorCause);
  const problems = useAppStore((s) => s.problems);
  const paused = useAppStore((s) => s.paused);
  const folderStates = useAppStore((s) => s.folderStates);
  const heldDeletes = useAppStore((s) => s.heldDeletes);
  const titleRef = useRef<HTMLHeadingElement>(null);

  useEffect(() => {
    const { fetchSyncStatus, fetchProblems, fetchHeldDeletes } = appStore.getState();
    void fetchSyncStatus();
    void fetchProblems();
    // Holds outlive a restart: the page learns them here, not only from the event.
    void fetchHeldDeletes();
  }, []);

  const folders = useMemo(() => config?.syncFolders ?? [], [config]);
  // The counts are per folder: a changed list needs them anew.
  useEffect(() => {
    void appStore.getState().fetchSyncedFiles();
  }, [folders]);

  const showCancelled = !isSyncing && syncProgress.phase === "cancelled";
  // A run Pause stopped waits for Resume, also across a reload of the page.
  const pausedRun =
    syncProgress.phase === "paused" || Object.values(folderStates).some((f) => f.outcome === "paused");

  return (
    <div className="mx-auto flex w-full max-w-6xl min-w-0 flex-col gap-6">
      <div>
        <h1 ref={titleRef} tabIndex={-1} className="text-3xl font-bold outline-none">
          {t("folders.title")}
        </h1>
        <p className="text-text-secondary">{t("folders.subtitle")}</p>
      </div>

      {error && (
        <ErrorBanner data-testid="folders-error" title={errorCause ? error : undefined}>
          {errorCause ? causeText(errorCause) : error}
        </ErrorBanner>
      )}

      <HeldDeletesBanners holds={heldDeletes} folders={folders} onGone={() => titleRef.current?.focus()} />

      {paused && (
        <NoticeBanner data-testid="paused-notice">
          {pausedRun ? t("folders.syncPaused") : t("folders.pausedNotice")}
        </NoticeBanner>
      )}

      {isSyncing && <ProgressCard progress={syncProgress} />}
      {showCancelled && (
        <NoticeBanner data-testid="sync-cancelled">{t("folders.syncCancelled")}</NoticeBanner>
      )}

      <FolderListCard folders={folders} globalTypes={config?.fileTypes ?? []} />

      <SyncControlsCard
        isSyncing={isSyncing}
        paused={paused}
        hasFolders={folders.length > 0}
        lastSyncTime={lastSyncTime}
      />

      {problems.length > 0 && <ProblemsCard problems={problems} isSyncing={isSyncing} paused={paused} />}

      {syncedFiles.length > 0 && <RecentlySyncedCard files={syncedFiles} total={syncedTotal} />}
    </div>
  );
}
