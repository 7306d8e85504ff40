import { FileText } from "lucide-react";
import { useEffect } from "react";
import { useTranslation } from "react-i18next";
import { Badge } from "../../components/ui/badge";
import { Card, CardContent, CardHeader } from "../../components/ui/card";
import { baseName, formatDateTime } from "../../lib/format";
import { appStore, useAppStore } from "../../store/appStore";
import { statusBadgeVariant } from "./statusBadge";

export function SyncHistorySection() {
  const { t } = useTranslation();
  const files = useAppStore((s) => s.syncedFiles);

  useEffect(() => {
    void appStore.getState().fetchSyncedFiles();
  }, []);

  return (
    <div className="mx-auto flex w-full max-w-6xl flex-col gap-6">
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
            <div role="table" aria-label={t("lastSynced.title")} className="flex flex-col text-left text-sm">
              <div role="rowgroup">
                <div
                  role="row"
                  className="grid grid-cols-12 gap-4 border-b border-border px-3 pb-2 font-medium text-muted-foreground"
                >
                  <span role="columnheader" className="col-span-5">
                    {t("lastSynced.fileName")}
                  </span>
                  <span role="columnheader" className="col-span-2">
                    {t("lastSynced.status")}
                  </span>
                  <span role="columnheader" className="col-span-3">
                    {t("lastSynced.syncedAt")}
                  </span>
                  <span role="columnheader" className="col-span-2">
                    {t("lastSynced.collection")}
                  </span>
                </div>
              </div>
              <div role="rowgroup" className="flex flex-col gap-1 pt-2">
                {files.map((f, i) => {
                  const name = f.localPath ? baseName(f.localPath) || f.localPath : "Unknown";
                  return (
                    <div
                      key={i}
                      role="row"
                      data-testid="history-row"
                      className="grid grid-cols-12 items-center gap-4 rounded-md px-3 py-2 hover:bg-accent/50"
                    >
                      <span role="cell" className="col-span-5 flex min-w-0 items-center gap-2">
                        <FileText className="size-4 shrink-0 text-muted-foreground" aria-hidden />
                        <span className="truncate" title={name}>
                          {name}
                        </span>
                      </span>
                      <span role="cell" className="col-span-2">
                        <Badge variant={statusBadgeVariant(f.status)}>
                          {f.status || t("status.unknown")}
                        </Badge>
                      </span>
                      <span role="cell" className="col-span-3 text-muted-foreground">
                        {f.syncedAt ? formatDateTime(f.syncedAt) : "-"}
                      </span>
                      <span
                        role="cell"
                        className="col-span-2 truncate text-muted-foreground"
                        title={f.collectionId || "-"}
                      >
                        {f.collectionId || "-"}
                      </span>
                    </div>
                  );
                })}
              </div>
            </div>
          )}
        </CardContent>
      </Card>
    </div>
  );
}
