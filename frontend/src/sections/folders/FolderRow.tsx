import { AlertTriangle, ChevronRight, Folder, FolderOpen, Loader2, Pencil, RefreshCw, X } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Badge } from "../../components/ui/badge";
import { Button } from "../../components/ui/button";
import { baseName } from "../../lib/format";
import { useDates } from "../../lib/useDates";
import type { FolderOutcome, SyncFolderInfo } from "../../services/types";
import { CollectionAvatar } from "./CollectionAvatar";

export interface FolderStats {
  /** Synced records below the folder. */
  fileCount: number;
  /** When the folder's last run that went through ended, in seconds; 0 for never. */
  lastSynced: number;
  /** How the last run that reached the folder ended; "" when none did in this session. */
  outcome: FolderOutcome;
  problemCount: number;
}

/** The folder's part in the run going on: null when it has none. */
export type RowRun = { state: "syncing"; done?: number; total?: number } | { state: "waiting" } | null;

const OUTCOME_TEXT: Partial<Record<FolderOutcome, string>> = {
  cancelled: "folders.outcomeCancelled",
  paused: "folders.outcomePaused",
  failed: "folders.outcomeFailed",
};

export function FolderRow({
  folder,
  stats,
  isSyncing,
  paused,
  run,
  onSync,
  onEdit,
  onOpen,
  onRemove,
}: {
  folder: SyncFolderInfo;
  stats: FolderStats;
  /** A run of any kind is going on. */
  isSyncing: boolean;
  /** Syncing is paused: nothing starts until Resume. */
  paused: boolean;
  /** This folder's part in that run. */
  run: RowRun;
  onSync(): void;
  onEdit(): void;
  /** Absent where folders cannot be opened (browser mode). */
  onOpen?: () => void;
  onRemove(): void;
}) {
  const { t } = useTranslation();
  const { relative } = useDates();
  const name = baseName(folder.folderPath) || folder.folderPath;
  const collectionLabel = folder.collectionName || folder.collectionId;
  const ownTypes = folder.fileTypes ?? [];

  return (
    <li
      data-testid="folder-row"
      className="flex min-w-0 flex-col gap-2 rounded-xl border border-control bg-card px-4 py-3 text-left shadow-sm"
    >
      <div className="flex min-w-0 items-center gap-3">
        <span className="flex size-8 shrink-0 items-center justify-center rounded-lg bg-primary/10 text-primary">
          <Folder className="size-4" aria-hidden />
        </span>
        <div className="flex min-w-0 flex-1 flex-col gap-0.5">
          <div className="flex min-w-0 items-center gap-3">
            <span className="flex min-w-0 items-center gap-1 text-sm font-medium">
              <span data-testid="folder-name" className="truncate" title={name}>
                {name}
              </span>
              <ChevronRight className="size-3.5 shrink-0 text-muted-foreground" aria-hidden />
            </span>
            <span className="flex min-w-0 items-center gap-2">
              <CollectionAvatar label={collectionLabel} />
              <span
                data-testid="folder-collection"
                className="max-w-40 truncate text-sm"
                title={collectionLabel}
              >
                {collectionLabel}
              </span>
            </span>
            <span
              data-testid="folder-path"
              className="min-w-0 flex-1 basis-0 truncate font-mono text-xs text-muted-foreground"
              title={folder.folderPath}
            >
              {folder.folderPath}
            </span>
          </div>
          <div
            data-testid="folder-status"
            className="flex flex-wrap items-center gap-x-3 gap-y-1 text-xs text-muted-foreground"
          >
            {run?.state === "syncing" && (
              <span data-testid="folder-syncing" className="flex items-center gap-1 text-foreground">
                <Loader2 className="size-3 animate-spin" aria-hidden />
                {t("folders.syncing")}
                {run.total !== undefined && (
                  <span data-testid="folder-run-count">
                    {" "}
                    {t("folders.rowProgress", { done: run.done ?? 0, total: run.total })}
                  </span>
                )}
              </span>
            )}
            {run?.state === "waiting" && <span data-testid="folder-waiting">{t("folders.waiting")}</span>}
            {!run && OUTCOME_TEXT[stats.outcome] && (
              <span data-testid="folder-outcome" className="text-foreground">
                {t(OUTCOME_TEXT[stats.outcome] ?? "")}
              </span>
            )}
            <span data-testid="folder-last-synced">
              {stats.lastSynced > 0
                ? t("folders.lastSynced", { time: relative(stats.lastSynced) })
                : t("folders.neverSynced")}
            </span>
            <span>{t("folders.fileCount", { count: stats.fileCount })}</span>
            {stats.problemCount > 0 && (
              <Badge variant="destructive" data-testid="folder-problems">
                <AlertTriangle className="size-3" aria-hidden />
                {t("folders.problemCount", { count: stats.problemCount })}
              </Badge>
            )}
          </div>
        </div>
        <div className="flex shrink-0 items-center gap-1">
          <Button
            variant="outline"
            size="sm"
            disabled={isSyncing || paused}
            title={paused ? t("header.paused") : undefined}
            onClick={onSync}
          >
            {isSyncing ? (
              <>
                <Loader2 className="animate-spin" aria-hidden />
                {t("folders.syncing")}
              </>
            ) : (
              <>
                <RefreshCw aria-hidden />
                {t("folders.sync")}
              </>
            )}
          </Button>
          <Button
            variant="ghost"
            size="icon-sm"
            aria-label={`${t("folders.editFolder")}: ${name}`}
            title={t("folders.editFolder")}
            data-focus-key={`edit:${folder.folderPath}`}
            onClick={onEdit}
          >
            <Pencil aria-hidden />
          </Button>
          {onOpen && (
            <Button
              variant="ghost"
              size="icon-sm"
              aria-label={`${t("folders.openFolder")}: ${name}`}
              title={t("folders.openFolder")}
              onClick={onOpen}
            >
              <FolderOpen aria-hidden />
            </Button>
          )}
          <Button
            variant="ghost"
            size="icon-sm"
            aria-label={`${t("folders.removeFolder")}: ${name}`}
            title={t("folders.removeFolder")}
            className="text-muted-foreground hover:bg-destructive/10 hover:text-destructive"
            onClick={onRemove}
          >
            <X aria-hidden />
          </Button>
        </div>
      </div>
      {ownTypes.length > 0 && (
        <div className="flex flex-wrap items-center gap-1.5 pl-11">
          <span className="text-xs text-muted-foreground">{t("folders.fileTypesLabel")}</span>
          {ownTypes.map((ext) => (
            <Badge key={ext} variant="outline" className="font-mono">
              {ext}
            </Badge>
          ))}
        </div>
      )}
    </li>
  );
}
