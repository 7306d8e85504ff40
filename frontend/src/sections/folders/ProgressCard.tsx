import { useTranslation } from "react-i18next";
import { Badge } from "../../components/ui/badge";
import { Card, CardContent, CardHeader } from "../../components/ui/card";
import { baseName } from "../../lib/format";
import type { SyncProgress } from "../../services/types";
import { errorListView, runView } from "./progress";
import { useRunTexts } from "./runTexts";

/** The running sync: its phase and folder, a bar of the folder's files and bytes, the pace, the file at hand and the first failures. */
export function ProgressCard({ progress }: { progress: SyncProgress }) {
  const { t } = useTranslation();
  const view = runView(progress);
  const texts = useRunTexts();
  const errors = errorListView(progress.errors, progress.errorCount);
  const name = baseName(view.folder) || view.folder;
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
        {view.folderIndex > 0 && (
          <p
            data-testid="progress-folder"
            className="min-w-0 truncate text-sm font-medium"
            title={view.folder}
          >
            {t("folders.folderOf", { index: view.folderIndex, count: view.folderCount, name })}
          </p>
        )}
        <div
          role="progressbar"
          aria-label={t("folders.syncProgress")}
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={view.percent}
          className="h-2 w-full overflow-hidden rounded-full bg-muted"
        >
          <div
            className="h-full rounded-full bg-primary transition-[width] duration-300"
            style={{ width: `${view.percent}%` }}
          />
        </div>
        <p className="text-center text-sm text-muted-foreground">
          <span data-testid="progress-counts">
            {t("folders.filesProcessed", { processed: view.done, total: view.total, percent: view.percent })}
          </span>
          {view.failed > 0 && (
            <>
              {" · "}
              <span data-testid="progress-failed" className="text-red-700 dark:text-red-300">
                {t("folders.filesFailed", { count: view.failed })}
              </span>
            </>
          )}
        </p>
        {view.bytesTotal > 0 && (
          <p data-testid="progress-bytes" className="text-center text-sm text-muted-foreground">
            {texts.bytes(view)}
            {view.bytesPerSecond > 0 && <> · {texts.rate(view)}</>}
            {view.minutesLeft !== null && (
              <>
                {" · "}
                <span data-testid="progress-eta">{texts.left(view.minutesLeft)}</span>
              </>
            )}
          </p>
        )}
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
