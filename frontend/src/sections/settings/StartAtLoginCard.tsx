import { useEffect, useId, useState } from "react";
import { useTranslation } from "react-i18next";
import { ErrorBanner } from "../../components/ui/banner";
import { Card, CardContent, CardHeader } from "../../components/ui/card";
import { Switch } from "../../components/ui/switch";
import { failureText } from "../../lib/errors";
import { getAppService } from "../../services/appService";
import type { StartAtLogin } from "../../services/types";

const UNAVAILABLE: StartAtLogin = { available: false, enabled: false };

/** The state the program reports, or `otherwise` when it cannot tell. */
async function readStartAtLogin(otherwise: StartAtLogin): Promise<StartAtLogin> {
  try {
    return await getAppService().getStartAtLogin();
  } catch (err) {
    console.error("Failed to read start at login:", err);
    return otherwise;
  }
}

/** Starting the program at login. It acts at once, outside the Settings form and its Save. */
export function StartAtLoginCard() {
  const { t } = useTranslation();
  const id = useId();
  const [state, setState] = useState<StartAtLogin>(UNAVAILABLE);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");

  useEffect(() => {
    let live = true;
    // A program without the setting hides the switch.
    void readStartAtLogin(UNAVAILABLE).then((s) => {
      if (live) setState(s);
    });
    return () => {
      live = false;
    };
  }, []);

  if (!state.available) return null;

  const toggle = async (on: boolean) => {
    setBusy(true);
    setError("");
    try {
      await getAppService().setStartAtLogin(on);
    } catch (err) {
      setError(failureText(err, t("failures.startAtLogin")));
    }
    // The switch shows what the system holds now, whether the change took or not.
    setState(await readStartAtLogin(state));
    setBusy(false);
  };

  return (
    <Card data-testid="desktop-card">
      <CardHeader title={t("settings.desktop")} />
      <CardContent className="flex flex-col gap-3">
        <div className="flex items-center gap-3 text-left text-sm">
          <Switch
            id={id}
            checked={state.enabled}
            disabled={busy}
            aria-busy={busy}
            onCheckedChange={(on) => void toggle(on)}
          />
          <label htmlFor={id} className="cursor-pointer">
            {t("settings.startAtLogin")}
          </label>
        </div>
        {error && <ErrorBanner data-testid="start-at-login-error">{error}</ErrorBanner>}
      </CardContent>
    </Card>
  );
}
