import { useEffect, useId, useState } from "react";
import { useTranslation } from "react-i18next";
import { ErrorBanner, NoticeBanner } from "../../components/ui/banner";
import { Button } from "../../components/ui/button";
import { Card, CardContent, CardHeader } from "../../components/ui/card";
import { Checkbox } from "../../components/ui/checkbox";
import { cn } from "../../components/ui/cn";
import { TextField } from "../../components/ui/input";
import { RadioGroup, RadioGroupItem } from "../../components/ui/radio-group";
import { failureText } from "../../lib/errors";
import { classifyFailure } from "../../lib/problems";
import {
  EXAMPLE_BASE_URL,
  normalizeServerUrl,
  serverUrlMessage,
  travelsInTheClear,
} from "../../lib/serverUrl";
import { getAppService } from "../../services/appService";
import { appStore, useAppStore } from "../../store/appStore";
import { fileTypeGroups, isGroupTicked, toggleGroupInSettings } from "../folders/fileTypes";
import { buildDraft, isFormEmpty, type SettingsForm } from "./draft";
import { AboutLine } from "./AboutLine";
import { IgnoreCard } from "./IgnoreCard";
import { ignoreChanged, ignoreFormOf, ignoreSettingsOf, type IgnoreForm } from "./ignore";
import { LeaveDialog } from "./LeaveDialog";
import { useRemovalsConfirm } from "./useRemovalsConfirm";
import { focusedControl, returnFocusTo } from "../../lib/focusReturn";
import { setLeaveGuard } from "../../lib/leaveGuard";
import type { RemovalPreview } from "../../services/types";
import { StartAtLoginCard } from "./StartAtLoginCard";
import { validateInterval, validateParallelUploads } from "./interval";
import { validateUploadLimit } from "./network";
import { NetworkFields } from "./NetworkFields";
import type { ConnectionSettings } from "../../services/types";

const MODES = [
  { value: "manual", title: "settings.manual", desc: "settings.manualDesc" },
  { value: "watcher", title: "settings.watcher", desc: "settings.watcherDesc" },
  { value: "scheduled", title: "settings.scheduled", desc: "settings.scheduledDesc" },
] as const;

const isBackgroundMode = (mode: string) => mode === "watcher" || mode === "scheduled";

type TestStatus = { kind: "neutral" | "success" | "error"; text: string };
const statusClass: Record<TestStatus["kind"], string> = {
  neutral: "text-muted-foreground",
  success: "text-success",
  error: "text-red-700 dark:text-red-300",
};

export function SettingsSection() {
  const { t } = useTranslation();
  const config = useAppStore((s) => s.config);
  const desktop = useAppStore((s) => s.desktop);
  const [form, setForm] = useState<SettingsForm>({});
  const [saving, setSaving] = useState(false);
  const [saveError, setSaveError] = useState("");
  const [testStatus, setTestStatus] = useState<TestStatus>({ kind: "neutral", text: "" });
  // The stored key is never shown; "Change" opens a field for a new one.
  const [changingKey, setChangingKey] = useState(false);
  // The interval as typed; it may be empty or wrong while the user edits it, and is checked on save.
  const [intervalText, setIntervalText] = useState<string | undefined>(undefined);
  const [intervalError, setIntervalError] = useState("");
  // Uploads at once as typed; checked on save like the interval.
  const [parallelText, setParallelText] = useState<string | undefined>(undefined);
  const [parallelError, setParallelError] = useState("");
  // The upload limit as typed; checked on save like the interval.
  const [uploadText, setUploadText] = useState<string | undefined>(undefined);
  const [uploadError, setUploadError] = useState("");
  // The ignore settings as typed; null until the user changes one.
  const [ignore, setIgnore] = useState<IgnoreForm | null>(null);
  const [sizeError, setSizeError] = useState("");
  const [preview, setPreview] = useState<RemovalPreview | null>(null);
  const [leaving, setLeaving] = useState<{ leave(): void; opener: HTMLElement | null } | null>(null);
  const removals = useRemovalsConfirm();
  const idPrefix = useId();

  const ignoreValue = ignore ?? (config ? ignoreFormOf(config) : null);
  const ignoreDirty = ignore !== null && config !== null && ignoreChanged(ignore, config);
  const dirty =
    !isFormEmpty(form) ||
    intervalText !== undefined ||
    parallelText !== undefined ||
    uploadText !== undefined ||
    ignoreDirty;
  // What the settings as typed would take off the server, asked for as the user types.
  const previewKey = ignoreValue
    ? JSON.stringify({
        ...ignoreSettingsOf(ignoreValue),
        maxFileSizeMb: undefined,
        ...(form.fileTypes ? { fileTypes: form.fileTypes } : {}),
      })
    : "";
  useEffect(() => {
    if (!previewKey) return;
    let live = true;
    const timer = setTimeout(() => {
      getAppService()
        .previewRemovals(JSON.parse(previewKey) as Record<string, unknown>)
        .then((p) => live && setPreview(p))
        .catch((err: unknown) => console.error("Failed to preview removals:", err));
    }, 250);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [previewKey]);

  // Leaving with unsaved changes asks first.
  useEffect(() => {
    if (!dirty) return;
    return setLeaveGuard((leave) => {
      setLeaving({ leave, opener: focusedControl() });
      return true;
    });
  }, [dirty]);

  if (!config || !ignoreValue) {
    return <p className="text-center">{t("common.loading")}</p>;
  }

  const serverUrl = form.serverUrl ?? config.serverUrl;
  const showKeyField = changingKey || !config.hasApiKey;
  // The stored key goes only to the stored address: a new one needs its key typed again.
  const needsKeyFor = (url: string) =>
    config.hasApiKey &&
    !form.apiKey &&
    normalizeServerUrl(url) !== normalizeServerUrl(config.serverUrl ?? "");
  const askForKey = () => {
    setChangingKey(true);
    return t("settings.apiKeyForNewServer");
  };
  const keepStoredKey = () => {
    setChangingKey(false);
    setForm(({ apiKey: _dropped, ...rest }) => rest);
  };
  const shownMode = form.syncMode ?? config.syncMode;
  const interval = intervalText ?? String(form.syncInterval ?? (config.syncInterval || 15));
  const parallel = parallelText ?? String(config.parallelUploads ?? 4);
  const network: ConnectionSettings = {
    caCertFile: config.caCertFile ?? "",
    trustedCertSha256: config.trustedCertSha256 ?? "",
    proxy: config.proxy ?? "system",
    uploadLimitKbps: config.uploadLimitKbps ?? 0,
    ...form.connection,
  };
  const changeNetwork = (patch: Partial<ConnectionSettings>) =>
    setForm((f) => ({ ...f, connection: { ...f.connection, ...patch } }));
  const selectedTypes = form.fileTypes ?? config.fileTypes;
  const update = (patch: SettingsForm) => setForm((f) => ({ ...f, ...patch }));

  const testConnection = async () => {
    setTestStatus({ kind: "neutral", text: t("settings.testing") });
    const url = form.serverUrl ?? config.serverUrl ?? "";
    const message = serverUrlMessage(url, t);
    if (message) {
      setTestStatus({ kind: "error", text: message });
      return;
    }
    const normalized = normalizeServerUrl(url);
    if (normalized !== url) update({ serverUrl: normalized });
    if (needsKeyFor(normalized)) {
      setTestStatus({ kind: "error", text: askForKey() });
      return;
    }
    // Left out, the native side uses the stored key.
    const key = form.apiKey || undefined;
    const service = getAppService();
    try {
      await service.testConnection(normalized, key);
      // The health check takes no key; listing the collections is what proves the key.
      await service.listCollections(normalized, key);
      setTestStatus({ kind: "success", text: t("settings.connectionSuccess") });
    } catch (err) {
      console.error("Failed to test connection:", err);
      const text = failureText(err, t("failures.connect"));
      const refused = classifyFailure(text)?.kind === "unauthorized";
      setTestStatus({
        kind: "error",
        text: t("settings.connectionFailed", { error: refused ? t("settings.invalidApiKey") : text }),
      });
    }
  };

  const save = async () => {
    let syncInterval = form.syncInterval;
    if (intervalText !== undefined && shownMode === "scheduled") {
      const n = validateInterval(intervalText);
      if (n === null) {
        setIntervalError(t("settings.intervalInvalid"));
        return;
      }
      syncInterval = n;
    }
    setIntervalError("");
    let parallelUploads: number | undefined;
    if (parallelText !== undefined) {
      const n = validateParallelUploads(parallelText);
      if (n === null) {
        setParallelError(t("settings.parallelUploadsInvalid"));
        return;
      }
      parallelUploads = n;
    }
    setParallelError("");
    let connection = form.connection;
    if (uploadText !== undefined) {
      const n = validateUploadLimit(uploadText);
      if (n === null) {
        setUploadError(t("settings.uploadLimitInvalid"));
        return;
      }
      connection = { ...connection, uploadLimitKbps: n };
    }
    setUploadError("");
    if (needsKeyFor(serverUrl)) {
      setSaveError(askForKey());
      return;
    }
    const ignoreSettings = ignoreSettingsOf(ignoreValue);
    if (ignoreSettings.maxFileSizeMb === null) {
      setSizeError(t("ignore.sizeInvalid"));
      return;
    }
    setSizeError("");
    const ignoreToSave = ignoreDirty
      ? { ...ignoreSettings, maxFileSizeMb: ignoreSettings.maxFileSizeMb }
      : undefined;
    setSaveError("");
    // Only a change of what is synced can take copies off the server. Asked before the button is
    // disabled, so the focus goes back to it when the dialog closes; a no keeps the form as typed.
    let confirmedRemovals: Record<string, string> | null = {};
    try {
      if (ignoreToSave || form.fileTypes)
        confirmedRemovals = await removals.confirm({
          ...(ignoreToSave ?? {}),
          ...(form.fileTypes ? { fileTypes: form.fileTypes } : {}),
        });
    } catch (err) {
      setSaveError(failureText(err, t("errors.failedToSave")));
      return;
    }
    if (confirmedRemovals === null) return;
    setSaving(true);
    returnFocusTo("settings-save");
    try {
      const draft = buildDraft(
        {
          ...form,
          ...(syncInterval ? { syncInterval } : {}),
          ...(parallelUploads ? { parallelUploads } : {}),
          ...(connection ? { connection } : {}),
        },
        config,
        normalizeServerUrl,
      );
      // Only a change made here replaces the stored global list; otherwise it stays as stored.
      await appStore.getState().saveConfig(draft, {
        sendFileTypes: form.fileTypes !== undefined,
        ...(ignoreToSave ? { ignore: ignoreToSave } : {}),
        confirmedRemovals,
      });
      setForm({});
      setIgnore(null);
      setChangingKey(false);
      setIntervalText(undefined);
      setParallelText(undefined);
      setUploadText(undefined);
      appStore.getState().showToast(t("settings.saved"));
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
    <div className="mx-auto flex w-full max-w-4xl flex-col gap-6 pb-2">
      <div>
        <h1 className="text-3xl font-bold">{t("settings.title")}</h1>
        <p className="text-text-secondary">{t("settings.subtitle")}</p>
      </div>

      {saveError && <ErrorBanner data-testid="settings-error">{saveError}</ErrorBanner>}

      <Card>
        <CardHeader title={t("settings.connection")} />
        <CardContent className="flex flex-col gap-4">
          <TextField
            label={t("settings.baseUrl")}
            placeholder={EXAMPLE_BASE_URL}
            value={serverUrl}
            autoComplete="url"
            onChange={(e) => update({ serverUrl: e.target.value })}
          />
          {travelsInTheClear(normalizeServerUrl(serverUrl)) && (
            <NoticeBanner data-testid="unencrypted-notice">{t("settings.notEncrypted")}</NoticeBanner>
          )}
          {showKeyField ? (
            <div className="flex items-end gap-3">
              <TextField
                className="flex-1"
                label={t("settings.apiKey")}
                type="password"
                placeholder="tw_••••••••••••••••"
                value={form.apiKey ?? ""}
                autoComplete="off"
                autoFocus={changingKey}
                onChange={(e) => update({ apiKey: e.target.value })}
              />
              {config.hasApiKey && (
                <Button variant="outline" onClick={keepStoredKey}>
                  {t("settings.keepApiKey")}
                </Button>
              )}
            </div>
          ) : (
            <div className="flex flex-col gap-2 text-left">
              <span className="text-sm font-medium">{t("settings.apiKey")}</span>
              <div className="flex items-center gap-3">
                <span data-testid="api-key-masked" className="flex-1 font-mono text-muted-foreground">
                  •••••••••••••••• <span className="font-sans text-xs">{t("settings.apiKeyStored")}</span>
                </span>
                <Button variant="outline" onClick={() => setChangingKey(true)}>
                  {t("settings.changeApiKey")}
                </Button>
              </div>
            </div>
          )}
          <div className="flex items-center gap-3 text-left">
            <Button variant="outline" onClick={() => void testConnection()}>
              {t("settings.testConnection")}
            </Button>
            <span
              data-testid="test-status"
              aria-live="polite"
              className={cn("min-w-0 text-sm break-words", statusClass[testStatus.kind])}
            >
              {testStatus.text}
            </span>
          </div>
          <NetworkFields
            shown={network}
            change={changeNetwork}
            uploadText={uploadText ?? String(network.uploadLimitKbps)}
            onUploadText={(text) => {
              setUploadText(text);
              setUploadError("");
            }}
            uploadError={uploadError}
          />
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
                  className="flex cursor-pointer flex-col gap-3 rounded-lg border border-border p-4 text-left transition-colors hover:bg-accent"
                >
                  <div className="flex items-start gap-3">
                    <RadioGroupItem id={id} value={m.value} className="mt-0.5" />
                    <div className="flex flex-col gap-1">
                      <label htmlFor={id} className="cursor-pointer font-medium">
                        {t(m.title)}
                      </label>
                      <span className="text-sm text-muted-foreground">{t(m.desc)}</span>
                    </div>
                  </div>
                  {m.value === "scheduled" && shownMode === "scheduled" && (
                    <div
                      className="flex cursor-default flex-col gap-1 pl-7 text-sm"
                      onClick={(e) => e.stopPropagation()}
                    >
                      <div className="flex items-center gap-2">
                        <label htmlFor={`${idPrefix}-interval`}>{t("settings.syncInterval")}</label>
                        <input
                          id={`${idPrefix}-interval`}
                          type="text"
                          inputMode="numeric"
                          value={interval}
                          aria-invalid={intervalError !== ""}
                          aria-describedby={intervalError ? `${idPrefix}-interval-error` : undefined}
                          onChange={(e) => {
                            setIntervalText(e.target.value);
                            setIntervalError("");
                          }}
                          className="h-7 w-20 rounded-md border border-input bg-transparent px-2 text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring/50 aria-[invalid=true]:border-red-600"
                        />
                        <span>{t("settings.minutes")}</span>
                      </div>
                      {intervalError && (
                        <span
                          id={`${idPrefix}-interval-error`}
                          role="alert"
                          className="text-red-700 dark:text-red-300"
                        >
                          {intervalError}
                        </span>
                      )}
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
        <CardHeader title={t("settings.parallelUploads")} description={t("settings.parallelUploadsDesc")} />
        <CardContent className="flex flex-col gap-1 text-sm">
          <input
            id={`${idPrefix}-parallel`}
            type="number"
            min={1}
            max={8}
            step={1}
            aria-label={t("settings.parallelUploads")}
            value={parallel}
            aria-invalid={parallelError !== ""}
            aria-describedby={parallelError ? `${idPrefix}-parallel-error` : undefined}
            onChange={(e) => {
              setParallelText(e.target.value);
              setParallelError("");
            }}
            className="h-7 w-20 rounded-md border border-input bg-transparent px-2 text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring/50 aria-[invalid=true]:border-red-600"
          />
          {parallelError && (
            <span id={`${idPrefix}-parallel-error`} role="alert" className="text-red-700 dark:text-red-300">
              {parallelError}
            </span>
          )}
        </CardContent>
      </Card>

      <Card>
        <CardHeader
          title={t("settings.fileTypes")}
          description={
            <>
              {t("settings.fileTypesDesc")}
              <br />
              <span data-testid="file-types-override">{t("settings.fileTypesOverride")}</span>
            </>
          }
        />
        <CardContent>
          <div className="grid grid-cols-2 gap-3">
            {fileTypeGroups.map((g) => {
              const id = `${idPrefix}-types-${g.key}`;
              return (
                <label
                  key={g.key}
                  htmlFor={id}
                  className="flex cursor-pointer items-start gap-3 rounded-lg border border-border p-3 text-left hover:bg-accent"
                >
                  <Checkbox
                    id={id}
                    className="mt-0.5"
                    checked={isGroupTicked(selectedTypes, g)}
                    onCheckedChange={() => update({ fileTypes: toggleGroupInSettings(selectedTypes, g) })}
                  />
                  <span className="flex min-w-0 flex-col">
                    <span className="text-sm font-medium">{t(`fileGroups.${g.key}`)}</span>
                    <span className="text-xs text-muted-foreground">{g.extensions.join(", ")}</span>
                  </span>
                </label>
              );
            })}
          </div>
        </CardContent>
      </Card>

      <IgnoreCard
        value={ignoreValue}
        onChange={(v) => {
          setIgnore(v);
          setSizeError("");
        }}
        preview={preview}
        sizeError={sizeError}
      />

      {desktop && (
        <Card>
          <CardHeader title={t("settings.notifications")} description={t("settings.notificationsDesc")} />
          <CardContent>
            <label
              htmlFor={`${idPrefix}-notify-success`}
              className="flex cursor-pointer items-center gap-3 text-left text-sm"
            >
              <Checkbox
                id={`${idPrefix}-notify-success`}
                aria-label={t("settings.notifyOnSuccess")}
                checked={form.notifyOnSuccess ?? config.notifyOnSuccess}
                onCheckedChange={(v) => update({ notifyOnSuccess: v === true })}
              />
              {t("settings.notifyOnSuccess")}
            </label>
          </CardContent>
        </Card>
      )}

      <Card>
        <CardHeader title={t("settings.dataPrivacy")} description={t("settings.dataPrivacyDesc")} />
        <CardContent>
          <Button variant="destructive" disabled>
            {t("settings.clearHistory")} {t("settings.comingSoon")}
          </Button>
        </CardContent>
      </Card>

      <StartAtLoginCard />

      <AboutLine />
      {removals.dialog}
      {leaving && (
        <LeaveDialog
          opener={leaving.opener}
          onStay={() => setLeaving(null)}
          onDiscard={() => {
            setLeaving(null);
            leaving.leave();
          }}
        />
      )}

      <div
        data-testid="settings-footer"
        className="sticky bottom-0 z-10 -mx-2 flex items-center justify-between gap-4 border-t border-border bg-background/95 px-2 py-3 backdrop-blur"
      >
        <div>
          {isBackgroundMode(config.syncMode) && (
            <Button variant="destructive" onClick={quit}>
              {t("settings.quitApp")}
            </Button>
          )}
        </div>
        <div className="flex items-center gap-3">
          {dirty && (
            <span data-testid="unsaved" className="text-sm text-warning">
              {t("settings.unsaved")}
            </span>
          )}
          <Button data-focus-key="settings-save" disabled={saving || !dirty} onClick={() => void save()}>
            {saving ? t("common.loading") : t("common.save")}
          </Button>
        </div>
      </div>
    </div>
  );
}
