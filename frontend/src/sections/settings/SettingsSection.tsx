import { useId, useState } from "react";
import { useTranslation } from "react-i18next";
import { ErrorBanner, NoticeBanner } from "../../components/ui/banner";
import { Button } from "../../components/ui/button";
import { Card, CardContent, CardHeader } from "../../components/ui/card";
import { Checkbox } from "../../components/ui/checkbox";
import { cn } from "../../components/ui/cn";
import { TextField } from "../../components/ui/input";
import { RadioGroup, RadioGroupItem } from "../../components/ui/radio-group";
import { failureText } from "../../lib/errors";
import { EXAMPLE_BASE_URL, normalizeServerUrl, validateServerUrl } from "../../lib/serverUrl";
import { getAppService } from "../../services/appService";
import { appStore, useAppStore } from "../../store/appStore";
import { fileTypeGroups, isGroupTicked, toggleGroupInSettings } from "../folders/fileTypes";
import { buildDraft, isFormEmpty, type SettingsForm } from "./draft";
import { parseInterval } from "./interval";

const MODES = [
  { value: "manual", title: "settings.manual", desc: "settings.manualDesc" },
  { value: "watcher", title: "settings.watcher", desc: "settings.watcherDesc" },
  { value: "scheduled", title: "settings.scheduled", desc: "settings.scheduledDesc" },
] as const;

const isBackgroundMode = (mode: string) => mode === "watcher" || mode === "scheduled";

export function SettingsSection() {
  const { t } = useTranslation();
  const config = useAppStore((s) => s.config);
  const [form, setForm] = useState<SettingsForm>({});
  const [saving, setSaving] = useState(false);
  const [saveError, setSaveError] = useState("");
  const [testStatus, setTestStatus] = useState("");
  const idPrefix = useId();

  if (!config) {
    return <p className="text-center">{t("common.loading")}</p>;
  }

  const serverUrl = form.serverUrl ?? config.serverUrl;
  const apiKey = form.apiKey ?? config.apiKey;
  const shownMode = form.syncMode ?? config.syncMode;
  const interval = form.syncInterval ?? (config.syncInterval || 15);
  const selectedTypes = form.fileTypes ?? config.fileTypes;
  const update = (patch: SettingsForm) => setForm((f) => ({ ...f, ...patch }));

  const testConnection = async () => {
    setTestStatus(t("settings.testing"));
    const url = form.serverUrl ?? config.serverUrl ?? "";
    const message = validateServerUrl(url);
    if (message) {
      setTestStatus(message);
      return;
    }
    const normalized = normalizeServerUrl(url);
    if (normalized !== url) update({ serverUrl: normalized });
    const key = form.apiKey ?? config.apiKey ?? "";
    try {
      await getAppService().testConnection(normalized, key);
      setTestStatus(t("settings.connectionSuccess"));
    } catch (err) {
      console.error("Failed to test connection:", err);
      setTestStatus(
        t("settings.connectionFailed", { error: failureText(err, "Failed to connect to server") }),
      );
    }
  };

  const save = async () => {
    setSaving(true);
    setSaveError("");
    try {
      // Only a change made here replaces the stored global list; otherwise it stays as stored.
      await appStore.getState().saveConfig(buildDraft(form, config, normalizeServerUrl), {
        sendFileTypes: form.fileTypes !== undefined,
      });
      setForm({});
    } catch (err) {
      setSaveError(failureText(err, t("errors.failedToSave")));
    } finally {
      setSaving(false);
    }
  };

  const quit = () => {
    getAppService()
      .quitApp()
      .catch((err: unknown) => console.error("Failed to quit:", err));
  };

  return (
    <div className="mx-auto flex w-full max-w-4xl flex-col gap-6">
      <div>
        <h1 className="text-3xl font-bold">{t("settings.title")}</h1>
        <p className="text-text-secondary">{t("settings.subtitle")}</p>
      </div>

      {saveError && <ErrorBanner data-testid="settings-error">{saveError}</ErrorBanner>}

      <Card>
        <CardHeader title={t("settings.connection")} />
        <CardContent className="flex flex-col gap-4">
          <TextField
            label="Tarnwick Base URL"
            placeholder={EXAMPLE_BASE_URL}
            value={serverUrl}
            autoComplete="url"
            onChange={(e) => update({ serverUrl: e.target.value })}
          />
          <TextField
            label={t("settings.apiKey")}
            type="password"
            placeholder="tw_••••••••••••••••"
            value={apiKey}
            autoComplete="off"
            onChange={(e) => update({ apiKey: e.target.value })}
          />
          <div className="flex items-center gap-3 text-left">
            <Button variant="outline" onClick={() => void testConnection()}>
              {t("settings.testConnection")}
            </Button>
            <span
              data-testid="test-status"
              aria-live="polite"
              className={cn(
                "text-sm",
                testStatus.includes("✓") ? "text-success" : "text-red-700 dark:text-red-300",
              )}
            >
              {testStatus}
            </span>
          </div>
        </CardContent>
      </Card>

      <Card>
        <CardHeader title={t("settings.syncMode")} />
        <CardContent>
          <RadioGroup
            value={shownMode}
            onValueChange={(v) => update({ syncMode: v })}
            aria-label={t("settings.syncMode")}
          >
            {MODES.map((m) => {
              const id = `${idPrefix}-mode-${m.value}`;
              return (
                <div
                  key={m.value}
                  data-testid={`mode-${m.value}`}
                  onClick={() => {
                    if (shownMode !== m.value) update({ syncMode: m.value });
                  }}
                  className="flex cursor-pointer flex-col gap-3 rounded-lg border border-border p-4 text-left transition-colors hover:bg-accent/50"
                >
                  <div className="flex items-start gap-3">
                    <RadioGroupItem id={id} value={m.value} className="mt-0.5 dark:border-muted-foreground" />
                    <div className="flex flex-col gap-1">
                      <label htmlFor={id} className="cursor-pointer font-medium">
                        {t(m.title)}
                      </label>
                      <span className="text-sm text-muted-foreground">{t(m.desc)}</span>
                    </div>
                  </div>
                  {m.value === "scheduled" && shownMode === "scheduled" && (
                    <div
                      className="flex cursor-default items-center gap-2 pl-7 text-sm"
                      onClick={(e) => e.stopPropagation()}
                    >
                      <label htmlFor={`${idPrefix}-interval`}>{t("settings.syncInterval")}</label>
                      <input
                        id={`${idPrefix}-interval`}
                        type="number"
                        min={1}
                        value={interval}
                        onChange={(e) => {
                          const n = parseInterval(e.target.value);
                          if (n !== null) update({ syncInterval: n });
                        }}
                        className="h-7 w-20 rounded-md border border-input bg-transparent px-2 text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring/50"
                      />
                      <span>{t("settings.minutes")}</span>
                    </div>
                  )}
                </div>
              );
            })}
          </RadioGroup>
        </CardContent>
      </Card>

      {isBackgroundMode(shownMode) && (
        <NoticeBanner data-testid="background-notice">{t("settings.backgroundModeNotice")}</NoticeBanner>
      )}

      <Card>
        <CardHeader title={t("settings.fileTypes")} description={t("settings.fileTypesDesc")} />
        <CardContent>
          <div className="grid grid-cols-2 gap-3">
            {fileTypeGroups.map((g) => {
              const id = `${idPrefix}-types-${g.label.replace(/\s+/g, "-")}`;
              return (
                <label
                  key={g.label}
                  htmlFor={id}
                  className="flex cursor-pointer items-start gap-3 rounded-lg border border-border p-3 text-left hover:bg-accent/50"
                >
                  <Checkbox
                    id={id}
                    className="mt-0.5 dark:border-muted-foreground"
                    checked={isGroupTicked(selectedTypes, g)}
                    onCheckedChange={() => update({ fileTypes: toggleGroupInSettings(selectedTypes, g) })}
                  />
                  <span className="flex min-w-0 flex-col">
                    <span className="text-sm font-medium">{g.label}</span>
                    <span className="text-xs text-muted-foreground">{g.extensions.join(", ")}</span>
                  </span>
                </label>
              );
            })}
          </div>
        </CardContent>
      </Card>

      <Card>
        <CardHeader title={t("settings.dataPrivacy")} description={t("settings.dataPrivacyDesc")} />
        <CardContent>
          <Button variant="destructive" disabled>
            {t("settings.clearHistory")} {t("settings.comingSoon")}
          </Button>
        </CardContent>
      </Card>

      <div className="flex items-center justify-between gap-4">
        <div>
          {isBackgroundMode(config.syncMode) && (
            <Button variant="destructive" onClick={quit}>
              {t("settings.quitApp")}
            </Button>
          )}
        </div>
        <Button disabled={saving || isFormEmpty(form)} onClick={() => void save()}>
          {saving ? t("common.loading") : t("common.save")}
        </Button>
      </div>
    </div>
  );
}
