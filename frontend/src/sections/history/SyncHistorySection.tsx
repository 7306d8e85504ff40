import { ArrowDown, ArrowUp, FileText } from "lucide-react";
import { useEffect, useId, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { useTranslation } from "react-i18next";
import { Badge } from "../../components/ui/badge";
import { ErrorBanner } from "../../components/ui/banner";
import { Card, CardContent, CardHeader } from "../../components/ui/card";
import { cn } from "../../components/ui/cn";
import { SearchInput } from "../../components/ui/input";
import { failureText } from "../../lib/errors";
import { baseName } from "../../lib/format";
import { useDates } from "../../lib/useDates";
import { getAppService } from "../../services/appService";
import type { SyncedFileResponse } from "../../services/types";
import { useAppStore } from "../../store/appStore";
import { statusText } from "../folders/texts";
import {
  BLOCK,
  blockQuery,
  blocksFor,
  isFiltered,
  placeOf,
  visibleRange,
  type HistoryFilter,
  type SortKey,
  type SortOrder,
} from "./historyView";
import { RecentChangesCard } from "./RecentChangesCard";
import { statusBadgeVariant } from "./statusBadge";

const ROW_HEIGHT = 44;
const VIEW_HEIGHT = 560;
const SEARCH_DELAY_MS = 250;

const columns: Array<{ key: SortKey | null; label: string; span: string }> = [
  { key: "name", label: "lastSynced.fileName", span: "col-span-3" },
  { key: null, label: "lastSynced.folder", span: "col-span-2" },
  { key: "status", label: "lastSynced.status", span: "col-span-2" },
  { key: "syncedAt", label: "lastSynced.syncedAt", span: "col-span-3" },
  { key: "collection", label: "lastSynced.collection", span: "col-span-2" },
];

/** What a record's status means to the user: a short word and what it says about the server's copy. */
function stateOf(t: (key: string) => string, status: string) {
  switch (status.toLowerCase()) {
    case "synced":
      return { label: t("lastSynced.stateSynced"), hint: t("lastSynced.stateSyncedHint") };
    case "failed":
      return { label: t("lastSynced.stateFailed"), hint: t("lastSynced.stateFailedHint") };
    default:
      return { label: statusText(t, status), hint: undefined };
  }
}

type View = "files" | "changes";
const VIEWS: readonly View[] = ["files", "changes"];

export function SyncHistorySection() {
  const { t } = useTranslation();
  const [view, setView] = useState<View>("files");
  const id = useId();
  const tabs = useRef<Array<HTMLButtonElement | null>>([]);
  // Arrow keys move between the tabs, as a tab list does.
  const onKey = (e: KeyboardEvent, index: number) => {
    const step = e.key === "ArrowRight" ? 1 : e.key === "ArrowLeft" ? -1 : 0;
    if (!step) return;
    e.preventDefault();
    const next = (index + step + VIEWS.length) % VIEWS.length;
    setView(VIEWS[next]);
    tabs.current[next]?.focus();
  };
  return (
    <div className="mx-auto flex w-full max-w-6xl min-w-0 flex-col gap-6">
      <div>
        <h1 className="text-3xl font-bold">{t("lastSynced.title")}</h1>
        <p className="text-text-secondary">{t("lastSynced.subtitle")}</p>
      </div>
      <div role="tablist" aria-label={t("lastSynced.views")} className="flex gap-1 border-b border-border">
        {VIEWS.map((v, i) => (
          <button
            key={v}
            ref={(el) => {
              tabs.current[i] = el;
            }}
            type="button"
            role="tab"
            id={`${id}-tab-${v}`}
            aria-selected={view === v}
            aria-controls={`${id}-panel`}
            tabIndex={view === v ? 0 : -1}
            onClick={() => setView(v)}
            onKeyDown={(e) => onKey(e, i)}
            className={cn(
              "-mb-px border-b-2 px-4 py-2 text-sm font-medium outline-none focus-visible:ring-2 focus-visible:ring-ring",
              view === v
                ? "border-primary text-foreground"
                : "border-transparent text-muted-foreground hover:text-foreground",
            )}
          >
            {t(v === "files" ? "lastSynced.tabFiles" : "lastSynced.tabChanges")}
          </button>
        ))}
      </div>
      <div role="tabpanel" id={`${id}-panel`} aria-labelledby={`${id}-tab-${view}`}>
        {view === "files" ? <SyncedFilesCard /> : <RecentChangesCard />}
      </div>
    </div>
  );
}

interface Generation {
  filter: HistoryFilter;
  /** Changes when a run's end brings new records. */
  version: unknown;
}

/** The rows of one generation, fetched block by block as they come into view. */
interface Loaded {
  gen: Generation;
  /** Records that match. */
  total: number;
  blocks: ReadonlyMap<number, SyncedFileResponse[]>;
}

function SyncedFilesCard() {
  const { t, i18n } = useTranslation();
  const { dateTime } = useDates();
  const number = useMemo(() => new Intl.NumberFormat(i18n.language), [i18n.language]);
  const config = useAppStore((s) => s.config);
  const collections = useAppStore((s) => s.collections);
  // Each run's end fetches the synced files again: the history starts afresh with it.
  const version = useAppStore((s) => s.syncedFiles);
  const [searchInput, setSearchInput] = useState("");
  const [search, setSearch] = useState("");
  const [folder, setFolder] = useState("");
  const [collectionId, setCollectionId] = useState("");
  const [order, setOrder] = useState<SortOrder>({ key: "syncedAt", descending: true });
  const [allTotal, setAllTotal] = useState<number | null>(null);
  const [failure, setFailure] = useState("");
  const listRef = useRef<HTMLDivElement>(null);
  const id = useId();

  useEffect(() => {
    const timer = setTimeout(() => setSearch(searchInput), SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [searchInput]);

  // A new filter or a finished run starts the list afresh, at the top.
  const gen = useMemo<Generation>(
    () => ({ filter: { search, folder, collectionId, order }, version }),
    [search, folder, collectionId, order, version],
  );
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [scroll, setScroll] = useState({ gen, top: 0 });
  const asked = useRef({ gen, blocks: new Set<number>() });
  const current = loaded?.gen === gen ? loaded : null;
  const scrollTop = scroll.gen === gen ? scroll.top : 0;
  useEffect(() => {
    if (listRef.current) listRef.current.scrollTop = 0;
  }, [gen]);

  // The count of every record, for "shown of total" and the empty state.
  useEffect(() => {
    let live = true;
    getAppService()
      .querySyncedFiles({
        offset: 0,
        limit: 1,
        query: "",
        folder: "",
        collection: "",
        sort: "syncedAt",
        descending: true,
      })
      .then((page) => live && setAllTotal(page.total))
      .catch((err: unknown) => {
        console.error("Failed to fetch synced files:", err);
        if (live) setFailure(failureText(err));
      });
    return () => {
      live = false;
    };
  }, [gen.version]);

  const count = current?.total ?? 0;
  const { first, last } = visibleRange(scrollTop, VIEW_HEIGHT, ROW_HEIGHT, count);
  const wanted = current ? blocksFor(first, last) : [0];

  useEffect(() => {
    if (asked.current.gen !== gen) asked.current = { gen, blocks: new Set() };
    const mine = asked.current;
    for (const block of wanted) {
      if (current?.blocks.has(block) || mine.blocks.has(block)) continue;
      mine.blocks.add(block);
      getAppService()
        .querySyncedFiles(blockQuery(gen.filter, block))
        .then((page) => {
          if (asked.current !== mine) return;
          setFailure("");
          setLoaded((l) => ({
            gen,
            total: page.total,
            blocks: new Map(l?.gen === gen ? l.blocks : []).set(block, page.records),
          }));
        })
        .catch((err: unknown) => {
          console.error("Failed to fetch synced files:", err);
          if (asked.current === mine) {
            mine.blocks.delete(block);
            setFailure(failureText(err));
          }
        });
    }
  });

  const names = useMemo(() => {
    const m = new Map<string, string>();
    for (const c of collections) if (c.name) m.set(c.id, c.name);
    for (const f of config?.syncFolders ?? []) if (f.collectionName) m.set(f.collectionId, f.collectionName);
    return m;
  }, [collections, config]);
  const folders = useMemo(() => (config?.syncFolders ?? []).map((f) => f.folderPath), [config]);
  const collectionIds = useMemo(
    () => [...new Set((config?.syncFolders ?? []).map((f) => f.collectionId))],
    [config],
  );

  const sortBy = (key: SortKey) =>
    setOrder((o) =>
      o.key === key ? { key, descending: !o.descending } : { key, descending: key === "syncedAt" },
    );
  const row = (index: number) => current?.blocks.get(Math.floor(index / BLOCK))?.[index % BLOCK];
  const empty = allTotal === 0 && !isFiltered(gen.filter);
  const ready = current !== null;
  const selectClass =
    "h-9 max-w-56 rounded-md border border-input bg-background px-2 text-sm text-foreground outline-none focus-visible:ring-2 focus-visible:ring-ring/50";

  return (
    <Card>
      <CardHeader title={t("lastSynced.tabFiles")} />
      <CardContent>
        {failure && <ErrorBanner data-testid="history-error">{failure}</ErrorBanner>}
        {empty ? (
          <p className="py-12 text-center text-muted-foreground">{t("lastSynced.noFiles")}</p>
        ) : (
          <div className="flex flex-col gap-4 text-left text-sm">
            <div className="flex flex-wrap items-end gap-3">
              <SearchInput
                label={t("lastSynced.search")}
                value={searchInput}
                onSearch={setSearchInput}
                className="min-w-48 flex-1"
              />
              {folders.length > 1 && (
                <div className="flex items-center gap-2">
                  <label htmlFor={`${id}-folder`} className="text-sm text-muted-foreground">
                    {t("lastSynced.filterFolder")}
                  </label>
                  <select
                    id={`${id}-folder`}
                    value={folder}
                    onChange={(e) => setFolder(e.target.value)}
                    className={selectClass}
                  >
                    <option value="">{t("lastSynced.allFolders")}</option>
                    {folders.map((f) => (
                      <option key={f} value={f} title={f}>
                        {baseName(f) || f}
                      </option>
                    ))}
                  </select>
                </div>
              )}
              <div className="flex items-center gap-2">
                <label htmlFor={`${id}-collection`} className="text-sm text-muted-foreground">
                  {t("lastSynced.filterCollection")}
                </label>
                <select
                  id={`${id}-collection`}
                  value={collectionId}
                  onChange={(e) => setCollectionId(e.target.value)}
                  className={selectClass}
                >
                  <option value="">{t("lastSynced.allCollections")}</option>
                  {collectionIds.map((c) => (
                    <option key={c} value={c}>
                      {names.get(c) || c}
                    </option>
                  ))}
                </select>
              </div>
              <span data-testid="history-count" aria-live="polite" className="text-xs text-muted-foreground">
                {ready && allTotal !== null
                  ? t("lastSynced.shown", { shown: number.format(count), total: number.format(allTotal) })
                  : t("lastSynced.loading")}
              </span>
            </div>
            <div role="table" aria-label={t("lastSynced.title")} aria-rowcount={count + 1}>
              <div role="rowgroup">
                <div
                  role="row"
                  aria-rowindex={1}
                  className="grid grid-cols-12 gap-4 border-b border-border px-3 pb-2 font-medium text-muted-foreground"
                >
                  {columns.map((c) => {
                    const key = c.key;
                    if (!key)
                      return (
                        <span key={c.label} role="columnheader" className={c.span}>
                          {t(c.label)}
                        </span>
                      );
                    const active = order.key === key;
                    return (
                      <span
                        key={key}
                        role="columnheader"
                        className={c.span}
                        aria-sort={active ? (order.descending ? "descending" : "ascending") : "none"}
                      >
                        <button
                          type="button"
                          onClick={() => sortBy(key)}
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
              {count > 0 && (
                <div
                  role="rowgroup"
                  data-testid="history-list"
                  tabIndex={0}
                  aria-label={t("lastSynced.title")}
                  className="overflow-y-auto pt-2"
                  style={{ maxHeight: VIEW_HEIGHT }}
                  ref={listRef}
                  onScroll={(e) => setScroll({ gen, top: e.currentTarget.scrollTop })}
                >
                  <div style={{ height: count * ROW_HEIGHT, position: "relative" }}>
                    {Array.from({ length: last - first }, (_, i) => {
                      const index = first + i;
                      const f = row(index);
                      const place = { top: index * ROW_HEIGHT, height: ROW_HEIGHT };
                      if (!f)
                        return (
                          <div
                            key={index}
                            role="row"
                            aria-rowindex={index + 2}
                            aria-busy="true"
                            className="absolute inset-x-0 px-3 py-3"
                            style={place}
                          >
                            <span role="cell" className="block h-4 w-1/3 rounded bg-muted" />
                          </div>
                        );
                      const name = f.localPath ? baseName(f.localPath) || f.localPath : "";
                      const collection = names.get(f.collectionId) || f.collectionId;
                      const where = placeOf(f.localPath, folders);
                      const state = stateOf(t, f.status);
                      return (
                        <div
                          key={index}
                          role="row"
                          aria-rowindex={index + 2}
                          data-testid="history-row"
                          className="absolute inset-x-0 grid grid-cols-12 items-center gap-4 rounded-md px-3 hover:bg-accent/50"
                          style={place}
                        >
                          <span role="cell" className="col-span-3 flex min-w-0 items-center gap-2">
                            <FileText className="size-4 shrink-0 text-muted-foreground" aria-hidden />
                            <span className="truncate" title={f.localPath || undefined}>
                              {name || t("status.unknown")}
                            </span>
                          </span>
                          <span
                            role="cell"
                            className="col-span-2 truncate text-muted-foreground"
                            title={where.folder || undefined}
                          >
                            {where.place}
                          </span>
                          <span role="cell" className="col-span-2" title={state.hint}>
                            <Badge variant={statusBadgeVariant(f.status)}>{state.label}</Badge>
                          </span>
                          <span role="cell" className="col-span-3 truncate text-muted-foreground">
                            {f.syncedAt ? dateTime(f.syncedAt) : "-"}
                          </span>
                          <span
                            role="cell"
                            className="col-span-2 truncate text-muted-foreground"
                            title={f.collectionId || "-"}
                          >
                            {collection || "-"}
                          </span>
                        </div>
                      );
                    })}
                  </div>
                </div>
              )}
            </div>
            {ready && count === 0 && (
              <p className="py-12 text-center text-muted-foreground">{t("lastSynced.noMatches")}</p>
            )}
          </div>
        )}
      </CardContent>
    </Card>
  );
}
