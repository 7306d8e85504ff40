import { useState } from "react";
import { useTranslation } from "react-i18next";
import { ArrowLeft } from "lucide-react";
import { Button } from "../components/ui/button";
import { Card, CardContent, CardDescription } from "../components/ui/card";
import { ErrorBanner, NoticeBanner } from "../components/ui/banner";
import { TextField } from "../components/ui/input";
import { failureText } from "../lib/errors";
import { EXAMPLE_BASE_URL, normalizeServerUrl, serverUrlMessage, travelsInTheClear } from "../lib/serverUrl";
import { getAppService } from "../services/appService";
import type { Collection } from "../services/types";
import { appStore } from "../store/appStore";
import { StepIndicator } from "./StepIndicator";

export const SETUP_FILE_TYPES = [".pdf", ".docx", ".pptx", ".txt", ".md"];

export function SetupWizard({ onComplete }: { onComplete(): void }) {
  const { t } = useTranslation();
  const [step, setStep] = useState(1);
  const [serverUrl, setServerUrl] = useState("");
  const [apiKey, setApiKey] = useState("");
  const [folderPath, setFolderPath] = useState("");
  const [collectionId, setCollectionId] = useState("");
  const [collections, setCollections] = useState<Collection[]>([]);
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);

  const testConnection = async () => {
    const message = serverUrlMessage(serverUrl, t);
    if (message) {
      setError(message);
      return;
    }
    const url = normalizeServerUrl(serverUrl);
    setServerUrl(url);
    setBusy(true);
    setError("");
    try {
      const service = getAppService();
      await service.testConnection(url, apiKey);
      const list = await service.listCollections(url, apiKey);
      setCollections(list);
      setStep(2);
    } catch (err) {
      console.error("Failed to test connection:", err);
      setError(failureText(err, t("failures.connect")));
    } finally {
      setBusy(false);
    }
  };

  const selectFolder = async () => {
    try {
      const path = await getAppService().selectFolder();
      if (path) setFolderPath(path);
    } catch (err) {
      console.error("Failed to select folder:", err);
      setError(failureText(err, t("failures.selectFolder")));
    }
  };

  const completeSetup = async () => {
    setBusy(true);
    setError("");
    try {
      await appStore.getState().saveConfig({
        serverUrl,
        apiKey,
        syncFolders: [{ folderPath, collectionId }],
        syncMode: "manual",
        fileTypes: SETUP_FILE_TYPES,
      });
      onComplete();
    } catch (err) {
      setError(failureText(err, t("failures.saveConfig")));
    } finally {
      setBusy(false);
    }
  };

  // Going back keeps what was entered; only the message of the step left behind goes.
  const back = () => {
    setError("");
    setStep((s) => Math.max(1, s - 1));
  };
  const backButton = (
    <Button variant="ghost" className="self-start" disabled={busy} onClick={back}>
      <ArrowLeft aria-hidden />
      {t("setup.back")}
    </Button>
  );

  const collectionName = collections.find((c) => c.id === collectionId)?.name ?? collectionId;

  return (
    <div className="flex min-h-screen items-center justify-center bg-background p-4 text-foreground">
      <Card className="w-full max-w-2xl">
        <div className="flex flex-col gap-1.5 px-6">
          <h1 className="text-2xl leading-none font-semibold">{t("wizard.title")}</h1>
          <CardDescription>{t("wizard.description")}</CardDescription>
        </div>
        <CardContent className="flex flex-col gap-6">
          <StepIndicator step={step} />
          {error && <ErrorBanner>{error}</ErrorBanner>}

          {step === 1 && (
            <form
              className="flex flex-col gap-4"
              onSubmit={(e) => {
                e.preventDefault();
                if (serverUrl && apiKey && !busy) void testConnection();
              }}
            >
              <h3 className="text-lg font-semibold">{t("wizard.connect")}</h3>
              <TextField
                label={t("settings.baseUrl")}
                placeholder={EXAMPLE_BASE_URL}
                value={serverUrl}
                disabled={busy}
                autoComplete="url"
                onChange={(e) => setServerUrl(e.target.value)}
              />
              {travelsInTheClear(normalizeServerUrl(serverUrl)) && (
                <NoticeBanner data-testid="unencrypted-notice">{t("settings.notEncrypted")}</NoticeBanner>
              )}
              <TextField
                label={t("settings.apiKey")}
                type="password"
                placeholder="tw_xxxxxxxxxxxxxxxxxxxxxxxx"
                value={apiKey}
                disabled={busy}
                autoComplete="off"
                onChange={(e) => setApiKey(e.target.value)}
              />
              <Button type="submit" className="w-full" disabled={!serverUrl || !apiKey || busy}>
                {busy ? t("settings.testing") : t("settings.testConnection")}
              </Button>
            </form>
          )}

          {step === 2 && (
            <div className="flex flex-col gap-4">
              <div>
                <h3 className="text-lg font-semibold">{t("wizard.selectCollection")}</h3>
                <p className="text-sm text-muted-foreground">{t("wizard.chooseCollection")}</p>
              </div>
              {collections.length === 0 ? (
                <p className="text-center text-muted-foreground">{t("wizard.noCollections")}</p>
              ) : (
                <div className="flex flex-col gap-2">
                  {collections.map((c) => (
                    <button
                      key={c.id}
                      type="button"
                      onClick={() => {
                        setCollectionId(c.id);
                        setStep(3);
                      }}
                      className="w-full rounded-lg border border-border p-4 text-left transition-colors outline-none hover:border-primary hover:bg-accent focus-visible:ring-2 focus-visible:ring-ring"
                    >
                      <div className="font-medium">{c.name}</div>
                      {c.description && <div className="text-sm text-muted-foreground">{c.description}</div>}
                    </button>
                  ))}
                </div>
              )}
              {backButton}
            </div>
          )}

          {step === 3 && (
            <div className="flex flex-col gap-4">
              <h3 className="text-lg font-semibold">{t("wizard.selectFolderTitle")}</h3>
              {folderPath && (
                <div className="rounded-md bg-muted p-3 text-left font-mono text-sm break-all">
                  {folderPath}
                </div>
              )}
              <Button variant="outline" className="w-full" onClick={() => void selectFolder()}>
                {folderPath ? t("wizard.changeFolder") : t("wizard.selectFolder")}
              </Button>
              {folderPath && (
                <Button className="w-full" onClick={() => setStep(4)}>
                  {t("wizard.continue")}
                </Button>
              )}
              {backButton}
            </div>
          )}

          {step === 4 && (
            <div className="flex flex-col gap-4">
              <h3 className="text-lg font-semibold">{t("wizard.review")}</h3>
              <dl className="flex flex-col gap-2 text-sm">
                <ReviewRow label={t("wizard.server")} value={serverUrl} />
                <ReviewRow label={t("wizard.collection")} value={collectionName} />
                <ReviewRow label={t("wizard.folder")} value={folderPath} mono />
              </dl>
              <Button className="w-full" disabled={busy} onClick={() => void completeSetup()}>
                {busy ? t("wizard.saving") : t("wizard.complete")}
              </Button>
              {backButton}
            </div>
          )}
        </CardContent>
      </Card>
    </div>
  );
}

function ReviewRow({ label, value, mono }: { label: string; value: string; mono?: boolean }) {
  return (
    <div className="flex items-start justify-between gap-4 border-b border-border py-2">
      <dt className="shrink-0 text-muted-foreground">{label}</dt>
      <dd className={mono ? "min-w-0 text-right font-mono break-all" : "min-w-0 text-right break-all"}>
        {value}
      </dd>
    </div>
  );
}
