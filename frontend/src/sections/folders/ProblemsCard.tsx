import { ChevronDown, ChevronUp, RotateCcw } from "lucide-react";
import { useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "../../components/ui/button";
import { Card, CardContent, CardHeader } from "../../components/ui/card";
import { logFailure } from "../../lib/errors";
import { baseName } from "../../lib/format";
import { commonCause, isReplacedFolder, retryTarget, sortProblems } from "../../lib/problems";
import { useDates } from "../../lib/useDates";
import type { Problem } from "../../services/types";
import { appStore } from "../../store/appStore";
import { useCauseText } from "./texts";

/** Files whose last sync failed, with the one cause they share if any, and a retry. */
export function ProblemsCard({ problems, isSyncing }: { problems: Problem[]; isSyncing: boolean }) {
  const { t } = useTranslation();
  const causeText = useCauseText();
  const { relative } = useDates();
  const [open, setOpen] = useState(true);
  const sorted = useMemo(() => sortProblems(problems), [problems]);
  const cause = useMemo(() => commonCause(problems, 0), [problems]);
  const retry = () => {
    const folder = retryTarget(problems);
    const { startSync, startFolderSync } = appStore.getState();
    void (folder ? startFolderSync(folder) : startSync()).catch(logFailure("retry"));
  };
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
                {isReplacedFolder(p) && (
                  <Button
                    variant="outline"
                    size="sm"
                    className="self-start"
                    disabled={isSyncing}
                    aria-label={t("problems.acceptFolderDesc", { path: p.folder })}
                    onClick={() => accept(p.folder)}
                  >
                    {t("problems.acceptFolder")}
                  </Button>
                )}
              </li>
            ))}
          </ul>
        </CardContent>
      )}
    </Card>
  );
}
