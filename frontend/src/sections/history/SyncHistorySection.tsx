import { ArrowDown, ArrowUp, FileText } from "lucide-react";
import { useEffect, useId, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { Badge } from "../../components/ui/badge";
import { Card, CardContent, CardHeader } from "../../components/ui/card";
import { Input } from "../../components/ui/input";
import { useDates } from "../../lib/useDates";
import { appStore, useAppStore } from "../../store/appStore";
import { statusText } from "../folders/texts";
import { historyRows, viewRows, visibleRange, type SortKey, type SortOrder } from "./historyView";
import { statusBadgeVariant } from "./statusBadge";

const ROW_HEIGHT = 44;
const VIEW_HEIGHT = 560;

const columns: Array<{ key: SortKey; label: string; span: string }> = [
  { key: "name", label: "lastSynced.fileName", span: "col-span-5" },
  { key: "status", label: "lastSynced.status", span: "col-span-2" },
  { key: "syncedAt", label: "lastSynced.syncedAt", span: "col-span-3" },
  { key: "collection", label: "lastSynced.collection", span: "col-span-2" },
];

export function SyncHistorySection() {
  const { t } = useTranslation();
  const { dateTime } = useDates();
  const files = useAppStore((s) => s.syncedFiles);
  const config = useAppStore((s) => s.config);
  const collections = useAppStore((s) => s.collections);
  const [search, setSearch] = useState("");
  const [collectionId, setCollectionId] = useState("");
  const [order, setOrder] = useState<SortOrder>({ key: "syncedAt", descending: true });
  const [scrollTop, setScrollTop] = useState(0);
  const id = useId();

  useEffect(() => {
    void appStore.getState().fetchSyncedFiles();
  }, []);

  const names = useMemo(() => {
    const m = new Map<string, string>();
    for (const c of collections) if (c.name) m.set(c.id, c.name);
    for (const f of config?.syncFolders ?? []) if (f.collectionName) m.set(f.collectionId, f.collectionName);
    return m;
  }, [collections, config]);
  const rows = useMemo(() => historyRows(files, names), [files, names]);
  const shown = useMemo(
    () => viewRows(rows, search, collectionId, order),
    [rows, search, collectionId, order],
  );
  const collectionIds = useMemo(() => [...new Set(files.map((f) => f.collectionId))], [files]);
  const { first, last } = visibleRange(scrollTop, VIEW_HEIGHT, ROW_HEIGHT, shown.length);

  const sortBy = (key: SortKey) =>
    setOrder((o) =>
      o.key === key ? { key, descending: !o.descending } : { key, descending: key === "syncedAt" },
    );

  return (
    <div className="mx-auto flex w-full max-w-6xl min-w-0 flex-col gap-6">
      <div>
        <h1 className="text-3xl font-bold">{t("lastSynced.title")}</h1>
        <p className="text-text-secondary">{t("lastSynced.subtitle")}</p>
      </div>
      <Card>
        <CardHeader title={t("lastSynced.title")} />
        <CardContent>
          {files.length === 0 ? (
            <p className="py-12 text-center text-muted-foreground">{t("lastSynced.noFiles")}</p>
          ) : (
            <div className="flex flex-col gap-4 text-left text-sm">
              <div className="flex flex-wrap items-end gap-3">
                <Input
                  type="search"
                  aria-label={t("lastSynced.search")}
                  placeholder={t("lastSynced.search")}
                  value={search}
                  onChange={(e) => {
                    setSearch(e.target.value);
                    setScrollTop(0);
                  }}
                  className="min-w-48 flex-1"
                />
                <div className="flex items-center gap-2">
                  <label htmlFor={`${id}-collection`} className="text-sm text-muted-foreground">
                    {t("lastSynced.filterCollection")}
                  </label>
                  <select
                    id={`${id}-collection`}
                    value={collectionId}
                    onChange={(e) => {
                      setCollectionId(e.target.value);
                      setScrollTop(0);
                    }}
                    className="h-9 max-w-56 rounded-md border border-input bg-background px-2 text-sm text-foreground outline-none focus-visible:ring-2 focus-visible:ring-ring/50"
                  >
                    <option value="">{t("lastSynced.allCollections")}</option>
                    {collectionIds.map((c) => (
                      <option key={c} value={c}>
                        {names.get(c) || c}
                      </option>
                    ))}
                  </select>
                </div>
                <span data-testid="history-count" className="text-xs text-muted-foreground">
                  {t("lastSynced.shown", { shown: shown.length, total: files.length })}
                </span>
              </div>
              <div role="table" aria-label={t("lastSynced.title")} aria-rowcount={shown.length + 1}>
                <div role="rowgroup">
                  <div
                    role="row"
                    aria-rowindex={1}
                    className="grid grid-cols-12 gap-4 border-b border-border px-3 pb-2 font-medium text-muted-foreground"
                  >
                    {columns.map((c) => {
                      const active = order.key === c.key;
                      return (
                        <span
                          key={c.key}
                          role="columnheader"
                          className={c.span}
                          aria-sort={active ? (order.descending ? "descending" : "ascending") : "none"}
                        >
                          <button
                            type="button"
                            onClick={() => sortBy(c.key)}
                            className="inline-flex items-center gap-1 rounded outline-none hover:text-foreground focus-visible:ring-2 focus-visible:ring-ring"
                          >
                            {t(c.label)}
                            {active &&
                              (order.descending ? (
                                <ArrowDown className="size-3.5" aria-hidden />
                              ) : (
                                <ArrowUp className="size-3.5" aria-hidden />
                              ))}
                          </button>
                        </span>
                      );
                    })}
                  </div>
                </div>
                {shown.length > 0 && (
                  <div
                    role="rowgroup"
                    data-testid="history-list"
                    tabIndex={0}
                    aria-label={t("lastSynced.title")}
                    className="overflow-y-auto pt-2"
                    style={{ maxHeight: VIEW_HEIGHT }}
                    onScroll={(e) => setScrollTop(e.currentTarget.scrollTop)}
                  >
                    <div style={{ height: shown.length * ROW_HEIGHT, position: "relative" }}>
                      {shown.slice(first, last).map((r, i) => {
                        const f = r.file;
                        const index = first + i;
                        return (
                          <div
                            key={index}
                            role="row"
                            aria-rowindex={index + 2}
                            data-testid="history-row"
                            className="absolute inset-x-0 grid grid-cols-12 items-center gap-4 rounded-md px-3 hover:bg-accent/50"
                            style={{ top: index * ROW_HEIGHT, height: ROW_HEIGHT }}
                          >
                            <span role="cell" className="col-span-5 flex min-w-0 items-center gap-2">
                              <FileText className="size-4 shrink-0 text-muted-foreground" aria-hidden />
                              <span className="truncate" title={f.localPath || undefined}>
                                {r.name || t("status.unknown")}
                              </span>
                            </span>
                            <span role="cell" className="col-span-2">
                              <Badge variant={statusBadgeVariant(f.status)}>{statusText(t, f.status)}</Badge>
                            </span>
                            <span role="cell" className="col-span-3 truncate text-muted-foreground">
                              {f.syncedAt ? dateTime(f.syncedAt) : "-"}
                            </span>
                            <span
                              role="cell"
                              className="col-span-2 truncate text-muted-foreground"
                              title={f.collectionId || "-"}
                            >
                              {r.collection || "-"}
                            </span>
                          </div>
                        );
                      })}
                    </div>
                  </div>
                )}
              </div>
              {shown.length === 0 && (
                <p className="py-12 text-center text-muted-foreground">{t("lastSynced.noMatches")}</p>
              )}
            </div>
          )}
        </CardContent>
      </Card>
    </div>
  );
}
