import { useEffect, useId, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Badge } from "../../components/ui/badge";
import { Button } from "../../components/ui/button";
import { Card, CardContent, CardHeader } from "../../components/ui/card";
import { Checkbox } from "../../components/ui/checkbox";
import { cn } from "../../components/ui/cn";
import { SearchInput } from "../../components/ui/input";
import { downloadText } from "../../lib/download";
import { useDates } from "../../lib/useDates";
import { getAppService } from "../../services/appService";
import type { LogEntry } from "../../services/types";
import {
  countLogs,
  filterLogs,
  levelBadgeVariant,
  levelMessageClass,
  logFileName,
  logFileText,
  logFilters,
  searchLogs,
  type LogFilter,
} from "./logView";

const POLL_MS = 2000;

export function LogsSection() {
  const { t } = useTranslation();
  const { dateTime } = useDates();
  const [entries, setEntries] = useState<LogEntry[]>([]);
  const [filter, setFilter] = useState<LogFilter>("all");
  const [query, setQuery] = useState("");
  const [autoScroll, setAutoScroll] = useState(true);
  const listRef = useRef<HTMLDivElement>(null);
  // Bumped by Clear Logs, so an answer to a poll sent before the clear cannot bring the old entries back.
  const generation = useRef(0);
  const autoScrollId = useId();

  useEffect(() => {
    let alive = true;
    const poll = async () => {
      const sentIn = generation.current;
      try {
        const logs = await getAppService().getLogs();
        if (alive && sentIn === generation.current) setEntries(logs ?? []);
      } catch (err) {
        console.error("Failed to fetch logs:", err);
      }
    };
    void poll();
    const timer = window.setInterval(() => void poll(), POLL_MS);
    return () => {
      alive = false;
      window.clearInterval(timer);
    };
  }, []);

  // Only the list's own box follows the end; the page itself stays where the user put it.
  useEffect(() => {
    const list = listRef.current;
    if (autoScroll && list) list.scrollTo({ top: list.scrollHeight, behavior: "smooth" });
  }, [entries, autoScroll, filter, query]);

  const clearLogs = async () => {
    try {
      await getAppService().clearLogs();
      generation.current++;
      setEntries([]);
    } catch (err) {
      console.error("Failed to clear logs:", err);
    }
  };

  const found = searchLogs(entries, query);
  const counts = countLogs(found);
  const shown = filterLogs(found, filter);
  const saveLog = () => downloadText(logFileName(new Date()), logFileText(shown));

  return (
    <div className="mx-auto flex w-full max-w-6xl flex-col gap-6">
      <div className="flex flex-wrap items-start justify-between gap-4">
        <div className="text-left">
          <h1 className="text-3xl font-bold">{t("logs.title")}</h1>
          <p className="text-text-secondary">{t("logs.subtitle")}</p>
        </div>
        <div className="flex items-center gap-4">
          <Button variant="outline" size="sm" disabled={shown.length === 0} onClick={saveLog}>
            {t("logs.saveLog")}
          </Button>
          <Button
            variant="outline"
            size="sm"
            disabled={entries.length === 0}
            onClick={() => void clearLogs()}
          >
            {t("logs.clearLogs")}
          </Button>
          <div className="flex items-center gap-2">
            <Checkbox
              id={autoScrollId}
              checked={autoScroll}
              onCheckedChange={(c) => setAutoScroll(c === true)}
            />
            <label htmlFor={autoScrollId} className="cursor-pointer text-sm">
              {t("logs.autoScroll")}
            </label>
          </div>
        </div>
      </div>

      <div className="flex flex-wrap items-center gap-2">
        <div role="group" aria-label={t("logs.filterLevel")} className="flex flex-wrap gap-2">
          {logFilters.map((f) => (
            <Button
              key={f}
              size="sm"
              variant={filter === f ? "default" : "outline"}
              aria-pressed={filter === f}
              onClick={() => setFilter(f)}
            >
              {t(`logs.${f}`)} ({counts[f]})
            </Button>
          ))}
        </div>
        <SearchInput
          label={t("logs.search")}
          value={query}
          onSearch={setQuery}
          className="ml-auto w-full sm:w-72"
        />
      </div>

      <Card>
        <CardHeader title={t("logs.title")} />
        <CardContent>
          {shown.length === 0 ? (
            <p className="text-center text-muted-foreground">
              {query.trim() && entries.length > 0 ? t("logs.noMatches") : t("logs.noLogs")}
            </p>
          ) : (
            <div
              ref={listRef}
              data-testid="log-list"
              tabIndex={0}
              aria-label={t("logs.title")}
              className="max-h-[600px] overflow-y-auto font-mono text-sm"
            >
              <ul className="flex flex-col">
                {shown.map((e, i) => (
                  <li
                    key={i}
                    data-testid="log-row"
                    className="flex items-start gap-3 rounded px-2 py-1 text-left hover:bg-accent/30"
                  >
                    <span className="w-44 shrink-0 text-xs leading-5 text-muted-foreground">
                      {dateTime(e.timestamp, "second")}
                    </span>
                    <Badge variant={levelBadgeVariant(e.level)} className="min-w-16">
                      {e.level.toUpperCase()}
                    </Badge>
                    <span className={cn("min-w-0 flex-1 break-words", levelMessageClass(e.level))}>
                      {e.message}
                    </span>
                  </li>
                ))}
              </ul>
              <div data-testid="log-end" />
            </div>
          )}
        </CardContent>
      </Card>
    </div>
  );
}
