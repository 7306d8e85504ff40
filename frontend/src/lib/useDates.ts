import { useTranslation } from "react-i18next";
import { formatDateTime, formatRelative, type TimePrecision } from "./format";

/** The two date forms of the page, in the language shown. */
export function useDates() {
  const { i18n } = useTranslation();
  const lang = i18n.language === "de" ? "de" : "en";
  return {
    dateTime: (v: number | string | Date, precision?: TimePrecision) => formatDateTime(v, lang, precision),
    relative: (seconds: number) => formatRelative(seconds, lang),
  };
}
