import i18n, { type BackendModule, type ResourceKey } from "i18next";
import { initReactI18next } from "react-i18next";
import en from "./en.json";

export const LANGUAGE_KEY = "kivrel-language";

type Table = Record<string, Record<string, string>>;

// English is the fallback of every text and comes with the page; another table is fetched when its
// language is first chosen (or is the stored one at start).
const otherTables: Record<string, () => Promise<{ default: ResourceKey }>> = {
  de: () => import("./de.json"),
};

const tableLoader: BackendModule = {
  type: "backend",
  init() {},
  read(language, _namespace, callback) {
    const load = otherTables[language];
    if (!load) {
      callback(null, {});
      return;
    }
    load().then(
      (table) => callback(null, table.default),
      (err: unknown) => callback(err instanceof Error ? err : new Error(String(err)), false),
    );
  },
};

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

/**
 * Runs once before the first draw, which waits for the returned promise: in English it is already
 * settled, another start language's table is fetched first. The start language is not written back,
 * only later changes.
 */
export async function initI18n(): Promise<void> {
  try {
    await i18n
      .use(tableLoader)
      .use(initReactI18next)
      .init({
        resources: { en: { translation: en } },
        partialBundledLanguages: true,
        lng: readStoredLanguage() || "en",
        fallbackLng: "en",
        interpolation: { escapeValue: false },
        initAsync: false,
      });
  } catch (err) {
    // The English texts stand in for a table that could not be fetched.
    console.error("Failed to load the language's texts:", err);
  }
  markDocumentLanguage(i18n.language);
  i18n.on("languageChanged", (lng) => {
    markDocumentLanguage(lng);
    try {
      window.localStorage.setItem(LANGUAGE_KEY, lng);
    } catch {
      // A storage that refuses writes keeps the language for this page only.
    }
  });
}

/** A text for code outside React: the chosen language once the tables are loaded, English before. */
export function text(key: string): string {
  if (i18n.isInitialized) return i18n.t(key);
  const [section, entry] = key.split(".");
  return (en as Table)[section]?.[entry] ?? key;
}

export default i18n;
