import { Check, ChevronDown, ChevronUp, Copy, FolderOpen, RotateCcw } from "lucide-react";
import { useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "../../components/ui/button";
import { Card, CardContent, CardHeader } from "../../components/ui/card";
import { copyText } from "../../lib/clipboard";
import { logFailure } from "../../lib/errors";
import { baseName } from "../../lib/format";
import { commonCause, isReplacedFolder, retryTarget, sortProblems, visibleRows } from "../../lib/problems";
import { useDates } from "../../lib/useDates";
import { getAppService } from "../../services/appService";
import type { Problem } from "../../services/types";
import { appStore, reportFailure, useAppStore } from "../../store/appStore";
import { useCauseText } from "./texts";

// Rows have one height, so only those in view are rendered however long the list.
const ROW = 76;
const VIEW = 304;

/** Files that could not be synced, with the one cause they share if any, a retry for all and per file. */
export function ProblemsCard({
  problems,
  isSyncing,
  paused,
}: {
  problems: Problem[];
  isSyncing: boolean;
  paused: boolean;
}) {
  const { t } = useTranslation();
  const causeText = useCauseText();
  const { relative } = useDates();
  const [open, setOpen] = useState(true);
  const [scrollTop, setScrollTop] = useState(0);
  const [copied, setCopied] = useState<string | null>(null);
  const sorted = useMemo(() => sortProblems(problems), [problems]);
  const cause = useMemo(() => commonCause(problems, 0), [problems]);
  const desktop = useAppStore((s) => s.desktop);
  const blocked = isSyncing || paused;
  const retry = () => {
    const folder = retryTarget(problems);
    const { startSync, startFolderSync } = appStore.getState();
    void (folder ? startFolderSync(folder) : startSync()).catch(logFailure("retry"));
  };
  const copy = (path: string) =>
    void copyText(path)
      .then(() => setCopied(path))
      .catch(reportFailure("copy path", "problems.copyFailed"));
  const { start, end } = visibleRows(scrollTop, VIEW, ROW, sorted.length);
  // Accepting the new folder drops any deletes held for the old one: their server copies stay.
  const accept = (folder: string) => {
    const { answerHeldDeletes, startFolderSync } = appStore.getState();
    void answerHeldDeletes(folder, false)
      .then(() => startFolderSync(folder))
      .catch(logFailure("accept the new folder"));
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
            <Button variant="outline" size="sm" disabled={blocked} onClick={retry}>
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
          <div
            id="problems-list"
            role="region"
            aria-label={t("problems.listLabel", { count: sorted.length })}
            tabIndex={0}
            data-testid="problems-list"
            className="overflow-y-auto rounded-md focus-visible:outline-2 focus-visible:outline-ring"
            style={{ maxHeight: VIEW }}
            onScroll={(e) => setScrollTop(e.currentTarget.scrollTop)}
          >
            <ul className="relative text-left" style={{ height: sorted.length * ROW }}>
              {sorted.slice(start, end).map((p, k) => {
                const i = start + k;
                const name = baseName(p.file) || p.file;
                return (
                  <li
                    key={`${p.path}:${i}`}
                    data-testid="problem-row"
                    aria-setsize={sorted.length}
                    aria-posinset={i + 1}
                    className="absolute inset-x-0 flex gap-2 px-0.5"
                    style={{ top: i * ROW, height: ROW - 6 }}
                  >
                    <div className="flex min-w-0 flex-1 flex-col gap-0.5 overflow-hidden rounded-md bg-destructive/10 px-3 py-2 text-xs">
                      <span className="flex min-w-0 items-baseline gap-2">
                        <span className="min-w-0 truncate font-mono font-medium" title={p.path}>
                          {name}
                        </span>
                        <span className="min-w-0 flex-1 truncate text-muted-foreground" title={p.folder}>
                          {baseName(p.folder) || p.folder}
                        </span>
                        {p.time > 0 && (
                          <span className="shrink-0 text-muted-foreground">{relative(p.time)}</span>
                        )}
                      </span>
                      <span
                        className="line-clamp-2 break-words text-red-700 dark:text-red-300"
                        title={p.message}
                      >
                        {p.message}
                      </span>
                    </div>
                    <div className="flex shrink-0 items-center gap-0.5">
                      {isReplacedFolder(p) && (
                        <Button
                          variant="outline"
                          size="sm"
                          disabled={isSyncing}
                          aria-label={t("problems.acceptFolderDesc", { path: p.folder })}
                          onClick={() => accept(p.folder)}
                        >
                          {t("problems.acceptFolder")}
                        </Button>
                      )}
                      <Button
                        variant="ghost"
                        size="icon-sm"
                        disabled={blocked}
                        aria-label={`${t("problems.retryFile")}: ${name}`}
                        title={t("problems.retryFile")}
                        onClick={() =>
                          void appStore.getState().retryFile(p.path, p.folder).catch(logFailure("retry file"))
                        }
                      >
                        <RotateCcw aria-hidden />
                      </Button>
                      <Button
                        variant="ghost"
                        size="icon-sm"
                        aria-label={`${copied === p.path ? t("problems.copied") : t("problems.copyPath")}: ${name}`}
                        title={t("problems.copyPath")}
                        onClick={() => copy(p.path)}
                      >
                        {copied === p.path ? <Check aria-hidden /> : <Copy aria-hidden />}
                      </Button>
                      {desktop && (
                        <Button
                          variant="ghost"
                          size="icon-sm"
                          aria-label={`${t("problems.openFolder")}: ${name}`}
                          title={t("problems.openFolder")}
                          onClick={() =>
                            void getAppService()
                              .openFolder(p.path)
                              .catch(reportFailure("open folder", "failures.openFolder"))
                          }
                        >
                          <FolderOpen aria-hidden />
                        </Button>
                      )}
                    </div>
                  </li>
                );
              })}
            </ul>
          </div>
        </CardContent>
      )}
    </Card>
  );
}
