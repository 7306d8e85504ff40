import { CheckCircle2 } from "lucide-react";
import { useEffect } from "react";
import { useTranslation } from "react-i18next";
import { appStore, useAppStore } from "../../store/appStore";
import { runView } from "../../sections/folders/progress";
import { useRunTexts } from "../../sections/folders/runTexts";

const TOAST_MS = 4000;

/** A slim bar under the header while a run goes on, seen from every section. */
export function RunBar() {
  const { t } = useTranslation();
  const isSyncing = useAppStore((s) => s.isSyncing);
  const p = useAppStore((s) => s.syncProgress);
  if (!isSyncing) return null;
  const view = runView(p);
  return (
    <div
      data-testid="run-bar"
      role="progressbar"
      aria-label={t("folders.syncProgress")}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={view.percent}
      aria-valuetext={t("folders.filesProcessed", {
        processed: view.done,
        total: view.total,
        percent: view.percent,
      })}
      className="fixed inset-x-0 top-14 z-40 h-1 bg-muted"
    >
      <div
        className={`h-full bg-brand transition-[width] duration-300 ${view.total > 0 ? "" : "animate-pulse"}`}
        style={{ width: view.total > 0 ? `${view.percent}%` : "100%" }}
      />
    </div>
  );
}

/** The run in a few words beside the header's title: folder, share, files and time left. */
export function RunSummary() {
  const { t } = useTranslation();
  const texts = useRunTexts();
  const isSyncing = useAppStore((s) => s.isSyncing);
  const p = useAppStore((s) => s.syncProgress);
  if (!isSyncing || p.phase === "" || p.phase === "scanning") return null;
  const view = runView(p);
  const parts = [
    ...(view.folderCount > 1 ? [`${view.folderIndex}/${view.folderCount}`] : []),
    t("folders.runStatusShort", { percent: view.percent, done: view.done, total: view.total }),
    ...(view.minutesLeft !== null ? [texts.left(view.minutesLeft)] : []),
  ];
  return (
    <span data-testid="run-summary" className="hidden truncate text-xs text-muted-foreground sm:inline">
      {parts.join(" · ")}
    </span>
  );
}

/** A short confirmation that outlives the screen that asked for it (a save rebuilds the screen). */
export function Toast() {
  const toast = useAppStore((s) => s.toast);
  useEffect(() => {
    if (!toast) return;
    const timer = window.setTimeout(() => appStore.setState({ toast: "" }), TOAST_MS);
    return () => window.clearTimeout(timer);
  }, [toast]);
  return (
    <div aria-live="polite" className="pointer-events-none fixed right-4 bottom-4 z-50">
      {toast && (
        <div
          role="status"
          data-testid="toast"
          className="flex items-center gap-2 rounded-lg border border-border bg-popover px-4 py-3 text-sm text-popover-foreground shadow-lg"
        >
          <CheckCircle2 className="size-4 text-success" aria-hidden />
          {toast}
        </div>
      )}
    </div>
  );
}
