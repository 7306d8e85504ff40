import { useTranslation } from "react-i18next";
import { ShieldAlert } from "lucide-react";
import { Button } from "../components/ui/button";
import type { ServerCertificate } from "../services/types";

/** A certificate the program does not trust, shown in full before the user may trust it. */
export function CertificateOffer({
  cert,
  busy,
  onTrust,
}: {
  cert: ServerCertificate;
  busy: boolean;
  onTrust(): void;
}) {
  const { t } = useTranslation();
  const rows: [string, string][] = [
    [t("setup.certSubject"), cert.subject],
    [t("setup.certIssuer"), cert.issuer],
    [t("setup.certExpires"), cert.expiresAt],
  ];
  return (
    <section
      data-testid="certificate-offer"
      aria-labelledby="certificate-offer-title"
      className="flex flex-col gap-3 rounded-lg border border-border p-4 text-left text-sm"
    >
      <h4 id="certificate-offer-title" className="flex items-center gap-2 font-semibold">
        <ShieldAlert aria-hidden className="size-4" />
        {t("setup.certTitle")}
      </h4>
      <div>
        <div className="font-medium">{t("setup.certFingerprint")}</div>
        <code data-testid="certificate-fingerprint" className="font-mono text-xs break-all">
          {cert.fingerprint}
        </code>
      </div>
      <dl className="grid grid-cols-[auto_1fr] gap-x-3 gap-y-1">
        {rows
          .filter(([, value]) => value !== "")
          .map(([label, value]) => (
            <div key={label} className="contents">
              <dt className="text-muted-foreground">{label}</dt>
              <dd className="break-all">{value}</dd>
            </div>
          ))}
      </dl>
      <p>{t("setup.certCompare")}</p>
      <Button variant="outline" className="self-start" disabled={busy} onClick={onTrust}>
        {t("setup.certTrust")}
      </Button>
    </section>
  );
}
