import i18n from "i18next";
import { initReactI18next } from "react-i18next";
import en from "./en.json";
import de from "./de.json";

export const LANGUAGE_KEY = "kivrel-language";

function readStoredLanguage(): string | null {
  try {
    return window.localStorage.getItem(LANGUAGE_KEY);
  } catch {
    return null;
  }
}

/** The root element names the shown language: for assistive tools, and for the desktop shell's own texts. */
function markDocumentLanguage(lng: string) {
  if (typeof document !== "undefined") document.documentElement.lang = lng;
}

/** Runs once before the first draw. The start language is not written back, only later changes. */
export function initI18n() {
  void i18n.use(initReactI18next).init({
    resources: { en: { translation: en }, de: { translation: de } },
    lng: readStoredLanguage() || "en",
    fallbackLng: "en",
    interpolation: { escapeValue: false },
    initAsync: false,
  });
  markDocumentLanguage(i18n.language);
  i18n.on("languageChanged", (lng) => {
    markDocumentLanguage(lng);
    try {
      window.localStorage.setItem(LANGUAGE_KEY, lng);
    } catch {
      // A storage that refuses writes keeps the language for this page only.
    }
  });
  return i18n;
}

type Table = Record<string, Record<string, string>>;

/** A text for code outside React: the chosen language once the tables are loaded, English before. */
export function text(key: string): string {
  if (i18n.isInitialized) return i18n.t(key);
  const [section, entry] = key.split(".");
  return (en as Table)[section]?.[entry] ?? key;
}

export default i18n;
