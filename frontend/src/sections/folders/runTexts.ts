import { useTranslation } from "react-i18next";
import { formatBytes } from "../../lib/format";
import type { RunView } from "./progress";

/** The words of a run's pace, in the page's language. */
export function useRunTexts() {
  const { t, i18n } = useTranslation();
  const lang = i18n.language === "de" ? "de" : "en";
  return {
    bytes: (v: RunView) =>
      t("folders.bytesProcessed", {
        processed: formatBytes(v.bytesDone, lang),
        total: formatBytes(v.bytesTotal, lang),
      }),
    rate: (v: RunView) => t("folders.rate", { rate: formatBytes(v.bytesPerSecond, lang) }),
    left: (minutes: number) =>
      minutes === 0 ? t("folders.lessThanMinuteLeft") : t("folders.minutesLeft", { count: minutes }),
  };
}
