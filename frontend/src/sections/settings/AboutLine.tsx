import { useTranslation } from "react-i18next";
import { getAppService } from "../../services/appService";
import { reportFailure, useAppStore } from "../../store/appStore";

declare const __KIVREL_VERSION__: string;

/** The last line of Settings: the version, and in the desktop program the folder the program keeps its files in. */
export function AboutLine() {
  const { t } = useTranslation();
  const desktop = useAppStore((s) => s.desktop);
  const openFolder = () =>
    getAppService()
      .openConfigFolder()
      .catch(reportFailure("open the configuration folder", "failures.openFolder"));
  return (
    <p data-testid="about" className="flex flex-wrap gap-x-4 text-sm text-muted-foreground">
      <span>{t("about.version", { version: __KIVREL_VERSION__ })}</span>
      {desktop && (
        <button type="button" className="underline hover:text-foreground" onClick={() => void openFolder()}>
          {t("about.configFolder")}
        </button>
      )}
    </p>
  );
}
