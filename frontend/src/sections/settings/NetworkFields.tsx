import { useId } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "../../components/ui/button";
import { TextField } from "../../components/ui/input";
import { RadioGroup, RadioGroupItem } from "../../components/ui/radio-group";
import type { ConnectionSettings } from "../../services/types";
import { proxyChoice } from "./network";

interface Props {
  /** The settings as shown: the stored ones with the user's changes. */
  shown: ConnectionSettings;
  change(patch: Partial<ConnectionSettings>): void;
  /** The upload limit as typed, and its message after a failed save. */
  uploadText: string;
  onUploadText(text: string): void;
  uploadError: string;
}

/** Extra trust, the proxy and the upload limit, inside the Connection card. */
export function NetworkFields({ shown, change, uploadText, onUploadText, uploadError }: Props) {
  const { t } = useTranslation();
  const id = useId();
  const choice = proxyChoice(shown.proxy);
  return (
    <div className="flex flex-col gap-4 border-t border-border pt-4 text-left" data-testid="network-settings">
      <div className="flex flex-col gap-1">
        <TextField
          label={t("settings.caCertFile")}
          placeholder="/etc/ssl/certs/company-ca.pem"
          value={shown.caCertFile}
          aria-describedby={`${id}-ca`}
          onChange={(e) => change({ caCertFile: e.target.value })}
        />
        <span id={`${id}-ca`} className="text-xs text-muted-foreground">
          {t("settings.caCertFileDesc")}
        </span>
      </div>

      <div className="flex flex-col gap-1">
        <div className="flex items-end gap-3">
          <TextField
            className="flex-1"
            label={t("settings.trustedCert")}
            placeholder="AB:CD:EF:…"
            value={shown.trustedCertSha256}
            spellCheck={false}
            aria-describedby={`${id}-pin`}
            onChange={(e) => change({ trustedCertSha256: e.target.value })}
          />
          {shown.trustedCertSha256 !== "" && (
            <Button variant="outline" onClick={() => change({ trustedCertSha256: "" })}>
              {t("settings.trustedCertRemove")}
            </Button>
          )}
        </div>
        <span id={`${id}-pin`} className="text-xs text-muted-foreground">
          {t("settings.trustedCertDesc")}
        </span>
      </div>

      <fieldset className="flex flex-col gap-2">
        <legend className="mb-2 text-sm font-medium">{t("settings.proxy")}</legend>
        <RadioGroup
          value={choice}
          aria-label={t("settings.proxy")}
          onValueChange={(v) => change({ proxy: v === "address" ? "" : v })}
        >
          <label className="flex items-center gap-2 text-sm">
            <RadioGroupItem value="system" />
            {t("settings.proxySystem")}
          </label>
          <label className="flex items-center gap-2 text-sm">
            <RadioGroupItem value="none" />
            {t("settings.proxyNone")}
          </label>
          <label className="flex items-center gap-2 text-sm">
            <RadioGroupItem value="address" />
            {t("settings.proxyAddress")}
          </label>
        </RadioGroup>
        {choice === "address" && (
          <TextField
            label={t("settings.proxyAddressLabel")}
            placeholder="http://proxy.example:3128"
            value={shown.proxy}
            onChange={(e) => change({ proxy: e.target.value })}
          />
        )}
      </fieldset>

      <div className="flex flex-col gap-1 text-sm">
        <label htmlFor={`${id}-upload`} className="font-medium">
          {t("settings.uploadLimit")}
        </label>
        <input
          id={`${id}-upload`}
          type="number"
          min={0}
          step={1}
          value={uploadText}
          aria-invalid={uploadError !== ""}
          aria-describedby={`${id}-upload-desc${uploadError ? ` ${id}-upload-error` : ""}`}
          onChange={(e) => onUploadText(e.target.value)}
          className="h-7 w-28 rounded-md border border-input bg-transparent px-2 text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring/50 aria-[invalid=true]:border-red-600"
        />
        <span id={`${id}-upload-desc`} className="text-xs text-muted-foreground">
          {t("settings.uploadLimitDesc")}
        </span>
        {uploadError && (
          <span id={`${id}-upload-error`} role="alert" className="text-red-700 dark:text-red-300">
            {uploadError}
          </span>
        )}
      </div>
    </div>
  );
}
