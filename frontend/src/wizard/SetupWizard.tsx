import { useState } from "react";
import { useTranslation } from "react-i18next";
import { ArrowLeft } from "lucide-react";
import { Button } from "../components/ui/button";
import { Card, CardContent, CardDescription } from "../components/ui/card";
import { ErrorBanner, NoticeBanner } from "../components/ui/banner";
import { TextField } from "../components/ui/input";
import { Checkbox } from "../components/ui/checkbox";
import { RadioGroup, RadioGroupItem } from "../components/ui/radio-group";
import { failureKind, failureText, logFailure } from "../lib/errors";
import { connectionFailureKey, folderCheckKey } from "../sections/folders/folderChoice";
import { FolderPathField } from "../sections/folders/FolderPathField";
import { useFolderPicker } from "../sections/folders/folderPicker";
import { validateInterval } from "../sections/settings/interval";
import {
  addressTried,
  EXAMPLE_BASE_URL,
  normalizeServerUrl,
  serverUrlMessage,
  travelsInTheClear,
} from "../lib/serverUrl";
import { getAppService } from "../services/appService";
import type { Collection, ServerCertificate } from "../services/types";
import { appStore } from "../store/appStore";
import { CertificateOffer } from "./CertificateOffer";
import { StepIndicator } from "./StepIndicator";

export const SETUP_FILE_TYPES = [".pdf", ".docx", ".pptx", ".txt", ".md"];

const SYNC_MODES = [
  { value: "manual", title: "settings.manual", desc: "settings.manualDesc" },
  { value: "watcher", title: "settings.watcher", desc: "settings.watcherDesc" },
  { value: "scheduled", title: "settings.scheduled", desc: "settings.scheduledDesc" },
] as const;

/** A failure said plainly, with the program's own text behind a toggle. */
interface Failure {
  message: string;
  detail?: string;
}

export function SetupWizard({ onComplete }: { onComplete(): void }) {
  const { t } = useTranslation();
  const [step, setStep] = useState(1);
  const [serverUrl, setServerUrl] = useState("");
  const [apiKey, setApiKey] = useState("");
  const [folderPath, setFolderPath] = useState("");
  const [collectionId, setCollectionId] = useState("");
  const [collections, setCollections] = useState<Collection[]>([]);
  const [failure, setFailure] = useState<Failure | null>(null);
  const [busy, setBusy] = useState(false);
  const [syncMode, setSyncMode] = useState("manual");
  const [intervalText, setIntervalText] = useState("15");
  const [startNow, setStartNow] = useState(true);
  // An untrusted server's certificate, offered until the user trusts it.
  const [offered, setOffered] = useState<ServerCertificate | null>(null);
  // The fingerprint the user chose to trust; saved with the rest at the end.
  const [trustedCert, setTrustedCert] = useState("");
  const picker = useFolderPicker(setFolderPath);
  const setError = (message: string) => setFailure(message ? { message } : null);

  const testConnection = async (trusting = trustedCert) => {
    const message = serverUrlMessage(serverUrl, t);
    if (message) {
      setError(message);
      return;
    }
    const url = normalizeServerUrl(serverUrl);
    setServerUrl(url);
    setBusy(true);
    setError("");
    setOffered(null);
    const service = getAppService();
    const pin = trusting || undefined;
    try {
      // The program picks the scheme of an address typed without one: the field shows which.
      const used = (await service.testConnection(url, apiKey, pin)) || url;
      setServerUrl(used);
      const list = await service.listCollections(used, apiKey, pin);
      setCollections(list);
      setStep(2);
    } catch (err) {
      console.error("Failed to test connection:", err);
      const kind = failureKind(err);
      const tried = kind ? addressTried(url, kind.detail) : url;
      if (kind) setServerUrl(tried);
      // The certificate is only shown; trusting it takes the user's click.
      if (kind?.kind === "certificate-not-trusted") {
        await service
          .getServerCertificate(tried)
          .then(setOffered)
          .catch(logFailure("read the server's certificate"));
      }
      setFailure(
        kind
          ? { message: t(connectionFailureKey(kind)), detail: kind.detail }
          : { message: failureText(err, t("failures.connect")) },
      );
    } finally {
      setBusy(false);
    }
  };

  const chooseFolder = async () => {
    setBusy(true);
    setError("");
    try {
      const check = await getAppService().checkFolder(folderPath.trim());
      if (!check.ok) {
        setFailure({ message: t(folderCheckKey(check), { path: check.path }), detail: check.detail });
        return;
      }
      setFolderPath(check.path);
      setStep(4);
    } catch (err) {
      setError(failureText(err, t("failures.selectFolder")));
    } finally {
      setBusy(false);
    }
  };

  const interval = validateInterval(intervalText);
  const completeSetup = async () => {
    if (syncMode === "scheduled" && interval === null) {
      setError(t("settings.intervalInvalid"));
      return;
    }
    setBusy(true);
    setError("");
    try {
      await appStore.getState().saveConfig({
        serverUrl,
        apiKey,
        syncFolders: [{ folderPath, collectionId }],
        syncMode,
        ...(syncMode === "scheduled" && interval !== null ? { syncInterval: interval } : {}),
        fileTypes: SETUP_FILE_TYPES,
        ...(trustedCert ? { connection: { trustedCertSha256: trustedCert } } : {}),
      });
    } catch (err) {
      setError(failureText(err, t("failures.saveConfig")));
      setBusy(false);
      return;
    }
    setBusy(false);
    // In watcher mode the program's catch-up run may have started it already: that is no failure.
    if (startNow) void getAppService().startSync().catch(logFailure("start the first sync"));
    onComplete();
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
          {failure && (
            <ErrorBanner>
              <p>{failure.message}</p>
              {failure.detail && (
                <details className="mt-1">
                  <summary className="cursor-pointer">{t("connection.details")}</summary>
                  <p className="mt-1 font-mono text-xs break-all">{failure.detail}</p>
                </details>
              )}
            </ErrorBanner>
          )}

          {step === 1 && (
            <form
              className="flex flex-col gap-4"
              onSubmit={(e) => {
                e.preventDefault();
                if (serverUrl && apiKey && !busy) void testConnection(trustedCert);
              }}
            >
              <h3 className="text-lg font-semibold">{t("wizard.connect")}</h3>
              <TextField
                label={t("settings.baseUrl")}
                placeholder={EXAMPLE_BASE_URL}
                value={serverUrl}
                disabled={busy}
                autoComplete="url"
                onChange={(e) => {
                  setServerUrl(e.target.value);
                  // A certificate trusted for one address is not carried to another.
                  setOffered(null);
                  setTrustedCert("");
                }}
              />
              {travelsInTheClear(normalizeServerUrl(serverUrl)) && (
                <NoticeBanner data-testid="unencrypted-notice">{t("settings.notEncrypted")}</NoticeBanner>
              )}
              {offered && (
                <CertificateOffer
                  cert={offered}
                  busy={busy}
                  onTrust={() => {
                    setTrustedCert(offered.fingerprint);
                    void testConnection(offered.fingerprint);
                  }}
                />
              )}
              {trustedCert && !offered && (
                <NoticeBanner data-testid="certificate-trusted">{t("setup.certTrusted")}</NoticeBanner>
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
              <FolderPathField
                value={folderPath}
                onChange={setFolderPath}
                picker={picker}
                disabled={busy}
                nativeLabel={folderPath ? t("wizard.changeFolder") : t("wizard.selectFolder")}
              />
              {folderPath.trim() && (
                <Button className="w-full" disabled={busy} onClick={() => void chooseFolder()}>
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
              <RadioGroup
                value={syncMode}
                onValueChange={setSyncMode}
                aria-label={t("wizard.howToSync")}
                className="flex flex-col gap-2"
              >
                <span className="text-sm font-medium">{t("wizard.howToSync")}</span>
                {SYNC_MODES.map((m) => (
                  <div key={m.value} className="flex items-start gap-3 rounded-lg border border-border p-3">
                    <RadioGroupItem id={`wizard-mode-${m.value}`} value={m.value} className="mt-0.5" />
                    <div className="flex flex-col gap-1">
                      <label htmlFor={`wizard-mode-${m.value}`} className="cursor-pointer font-medium">
                        {t(m.title)}
                      </label>
                      <span className="text-sm text-muted-foreground">{t(m.desc)}</span>
                      {m.value === "scheduled" && syncMode === "scheduled" && (
                        <span className="flex items-center gap-2 text-sm">
                          <label htmlFor="wizard-interval">{t("settings.syncInterval")}</label>
                          <input
                            id="wizard-interval"
                            type="text"
                            inputMode="numeric"
                            value={intervalText}
                            aria-invalid={interval === null}
                            onChange={(e) => setIntervalText(e.target.value)}
                            className="h-7 w-20 rounded-md border border-input bg-transparent px-2 text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring/50 aria-[invalid=true]:border-red-600"
                          />
                          <span>{t("settings.minutes")}</span>
                        </span>
                      )}
                    </div>
                  </div>
                ))}
              </RadioGroup>
              <label htmlFor="wizard-start-now" className="flex cursor-pointer items-center gap-3 text-sm">
                <Checkbox
                  id="wizard-start-now"
                  checked={startNow}
                  onCheckedChange={(c) => setStartNow(c === true)}
                />
                {t("wizard.startNow")}
              </label>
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
