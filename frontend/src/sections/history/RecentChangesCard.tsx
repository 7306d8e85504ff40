import { ChevronLeft, ChevronRight } from "lucide-react";
import { useEffect, useId, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { Badge, type BadgeVariant } from "../../components/ui/badge";
import { ErrorBanner } from "../../components/ui/banner";
import { Button } from "../../components/ui/button";
import { Card, CardContent, CardHeader } from "../../components/ui/card";
import { SearchInput } from "../../components/ui/input";
import { failureText } from "../../lib/errors";
import { baseName } from "../../lib/format";
import { useDates } from "../../lib/useDates";
import { getAppService } from "../../services/appService";
import { CHANGE_KINDS, type ChangeKind, type RecentChangesPage } from "../../services/types";
import { useAppStore } from "../../store/appStore";
import { CHANGES_PAGE, pageCount } from "./historyView";

const SEARCH_DELAY_MS = 250;
/** What the native side keeps; said beside the list. */
const KEPT = 10_000;

const kindVariant: Record<ChangeKind, BadgeVariant> = {
  uploaded: "default",
  replaced: "secondary",
  deleted: "outline",
  failed: "destructive",
};
// Column titles and widths; the file and details take what is left.
const headers: ReadonlyArray<[string, string]> = [
  ["lastSynced.changesTime", "w-44"],
  ["lastSynced.changesKind", "w-32"],
  ["lastSynced.changesFile", ""],
  ["lastSynced.folder", "w-36"],
  ["lastSynced.changesDetails", ""],
];
const kindLabel = (kind: ChangeKind) => `lastSynced.kind${kind[0].toUpperCase()}${kind.slice(1)}`;

/** What the runs did to files: newest first, searchable by path, a page at a time. */
export function RecentChangesCard() {
  const { t, i18n } = useTranslation();
  const { dateTime } = useDates();
  const number = useMemo(() => new Intl.NumberFormat(i18n.language), [i18n.language]);
  // Each run's end fetches the synced files again: the list follows it.
  const version = useAppStore((s) => s.syncedFiles);
  const [searchInput, setSearchInput] = useState("");
  const [search, setSearch] = useState("");
  const [kind, setKind] = useState<ChangeKind | "">("");
  const [page, setPage] = useState(0);
  const [answer, setAnswer] = useState<RecentChangesPage | null>(null);
  const [failure, setFailure] = useState("");
  const id = useId();

  useEffect(() => {
    const timer = setTimeout(() => {
      setSearch(searchInput.trim());
      setPage(0);
    }, SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [searchInput]);

  useEffect(() => {
    let live = true;
    getAppService()
      .getRecentChanges({ search, kind, offset: page * CHANGES_PAGE, limit: CHANGES_PAGE })
      .then((r) => {
        if (!live) return;
        setFailure("");
        // A list that shrank under a later page (the oldest changes trimmed) shows its last page.
        const last = pageCount(r.total) - 1;
        if (page > last) setPage(last);
        else setAnswer(r);
      })
      .catch((err: unknown) => {
        console.error("Failed to fetch recent changes:", err);
        if (live) setFailure(failureText(err));
      });
    return () => {
      live = false;
    };
  }, [search, kind, page, version]);

  const total = answer?.total ?? 0;
  const pages = pageCount(total);
  const filtered = search !== "" || kind !== "";

  return (
    <Card>
      <CardHeader title={t("lastSynced.tabChanges")} />
      <CardContent>
        <div className="flex flex-col gap-4 text-left text-sm">
          <p className="text-muted-foreground">
            {t("lastSynced.changesKept", { count: number.format(KEPT) })}
          </p>
          {failure && <ErrorBanner data-testid="changes-error">{failure}</ErrorBanner>}
          <div className="flex flex-wrap items-end gap-3">
            <SearchInput
              label={t("lastSynced.changesSearch")}
              value={searchInput}
              onSearch={setSearchInput}
              className="min-w-48 flex-1"
            />
            <div className="flex items-center gap-2">
              <label htmlFor={`${id}-kind`} className="text-sm text-muted-foreground">
                {t("lastSynced.changesKind")}
              </label>
              <select
                id={`${id}-kind`}
                value={kind}
                onChange={(e) => {
                  setKind(e.target.value as ChangeKind | "");
                  setPage(0);
                }}
                className="h-9 rounded-md border border-input bg-background px-2 text-sm text-foreground outline-none focus-visible:ring-2 focus-visible:ring-ring/50"
              >
                <option value="">{t("lastSynced.allChanges")}</option>
                {CHANGE_KINDS.map((k) => (
                  <option key={k} value={k}>
                    {t(kindLabel(k))}
                  </option>
                ))}
              </select>
            </div>
            <span data-testid="changes-count" aria-live="polite" className="text-xs text-muted-foreground">
              {answer
                ? t("lastSynced.changesCount", { total: number.format(total) })
                : t("lastSynced.loading")}
            </span>
          </div>
          {answer && total === 0 ? (
            <p className="py-12 text-center text-muted-foreground">
              {filtered ? t("lastSynced.noChangesMatch") : t("lastSynced.noChanges")}
            </p>
          ) : (
            <table className="w-full table-fixed border-collapse" aria-label={t("lastSynced.tabChanges")}>
              <thead>
                <tr className="border-b border-border text-left font-medium text-muted-foreground">
                  {headers.map(([key, width]) => (
                    <th key={key} scope="col" className={`${width} px-3 pb-2 font-medium`}>
                      {t(key)}
                    </th>
                  ))}
                </tr>
              </thead>
              <tbody>
                {(answer?.changes ?? []).map((c, i) => (
                  <tr key={`${page}-${i}`} data-testid="change-row" className="border-b border-border/50">
                    <td className="truncate px-3 py-2 text-muted-foreground tabular-nums">
                      {dateTime(c.at, "second")}
                    </td>
                    <td className="px-3 py-2">
                      <Badge variant={kindVariant[c.kind]}>{t(kindLabel(c.kind))}</Badge>
                    </td>
                    <td className="truncate px-3 py-2" title={c.localPath}>
                      {baseName(c.localPath) || c.localPath}
                    </td>
                    <td className="truncate px-3 py-2 text-muted-foreground" title={c.folder}>
                      {baseName(c.folder) || c.folder || "-"}
                    </td>
                    <td className="truncate px-3 py-2 text-muted-foreground" title={c.reason || undefined}>
                      {c.reason || "-"}
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
          {pages > 1 && (
            <nav className="flex items-center justify-end gap-2" aria-label={t("lastSynced.tabChanges")}>
              <Button
                variant="outline"
                size="icon-sm"
                aria-label={t("lastSynced.previousPage")}
                disabled={page === 0}
                onClick={() => setPage((p) => Math.max(0, p - 1))}
              >
                <ChevronLeft aria-hidden />
              </Button>
              <span data-testid="changes-page" className="text-xs text-muted-foreground">
                {t("lastSynced.changesPage", { page: number.format(page + 1), pages: number.format(pages) })}
              </span>
              <Button
                variant="outline"
                size="icon-sm"
                aria-label={t("lastSynced.nextPage")}
                disabled={page >= pages - 1}
                onClick={() => setPage((p) => p + 1)}
              >
                <ChevronRight aria-hidden />
              </Button>
            </nav>
          )}
        </div>
      </CardContent>
    </Card>
  );
}
