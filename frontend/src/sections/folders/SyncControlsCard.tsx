import { Pause, Play } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Button } from "../../components/ui/button";
import { Card, CardContent } from "../../components/ui/card";
import { logFailure } from "../../lib/errors";
import { useDates } from "../../lib/useDates";
import { appStore } from "../../store/appStore";

/** Starts or cancels a run of every folder, pauses or resumes syncing, and says when the last run was. */
export function SyncControlsCard({
  isSyncing,
  paused,
  hasFolders,
  lastSyncTime,
}: {
  isSyncing: boolean;
  paused: boolean;
  hasFolders: boolean;
  lastSyncTime: Date | null;
}) {
  const { t } = useTranslation();
  const { dateTime } = useDates();
  const { startSync, stopSync, setPaused } = appStore.getState();
  return (
    <Card>
      <CardContent className="flex flex-wrap items-center gap-4">
        {isSyncing ? (
          <Button
            variant="destructive"
            className="flex-1"
            onClick={() => void stopSync().catch(logFailure("stop sync"))}
          >
            {t("folders.cancelSync")}
          </Button>
        ) : (
          <Button
            className="flex-1"
            disabled={!hasFolders || paused}
            title={paused ? t("header.paused") : undefined}
            onClick={() => void startSync().catch(logFailure("start sync"))}
          >
            {t("folders.syncNow")}
          </Button>
        )}
        <Button
          variant="outline"
          data-testid="pause-toggle"
          onClick={() => void setPaused(!paused).catch(logFailure(paused ? "resume sync" : "pause sync"))}
        >
          {paused ? <Play aria-hidden /> : <Pause aria-hidden />}
          {paused ? t("folders.resume") : t("folders.pause")}
        </Button>
        {lastSyncTime && (
          <span data-testid="last-sync" className="shrink-0 text-sm text-muted-foreground">
            {t("folders.lastSync", { time: dateTime(lastSyncTime) })}
          </span>
        )}
      </CardContent>
    </Card>
  );
}
