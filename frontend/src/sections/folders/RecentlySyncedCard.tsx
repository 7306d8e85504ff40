import { FileText } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Badge } from "../../components/ui/badge";
import { Card, CardContent, CardHeader } from "../../components/ui/card";
import { baseName } from "../../lib/format";
import { useDates } from "../../lib/useDates";
import type { SyncedFileResponse } from "../../services/types";
import { statusText } from "./texts";

/** The latest synced files out of the total synced. */
export function RecentlySyncedCard({ files, total }: { files: SyncedFileResponse[]; total: number }) {
  const { t } = useTranslation();
  const { dateTime } = useDates();
  return (
    <Card data-testid="recently-synced">
      <CardHeader
        title={<span className="text-base">{t("folders.recentlySynced", { count: total })}</span>}
      />
      <CardContent>
        <ul className="flex flex-col gap-1">
          {files.map((f, i) => (
            <li
              key={i}
              className="flex items-center gap-3 rounded-md px-2 py-1.5 text-left text-sm hover:bg-accent/50"
            >
              <FileText className="size-4 shrink-0 text-muted-foreground" aria-hidden />
              <span className="min-w-0 flex-1 truncate" title={f.localPath}>
                {baseName(f.localPath) || t("folders.unknownFile")}
              </span>
              <Badge variant="outline">{statusText(t, f.status)}</Badge>
              <span className="shrink-0 text-xs text-muted-foreground">
                {f.syncedAt ? dateTime(f.syncedAt) : t("folders.notAvailable")}
              </span>
            </li>
          ))}
        </ul>
      </CardContent>
    </Card>
  );
}
