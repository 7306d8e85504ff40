import { describe, expect, it } from "vitest";
import en from "./en.json";
import de from "./de.json";

type Table = Record<string, Record<string, string>>;
const keys = (t: Table) =>
  Object.entries(t)
    .flatMap(([section, entries]) => Object.keys(entries).map((k) => `${section}.${k}`))
    .sort();
const placeholders = (text: string) => (text.match(/\{\{\w+\}\}/g) ?? []).sort();

describe("text tables", () => {
  it("have the same keys in both languages, the 119 original ones among them", () => {
    expect(keys(en).length).toBeGreaterThanOrEqual(119);
    expect(keys(de)).toEqual(keys(en));
  });

  it("keep every placeholder and leave no text empty", () => {
    for (const [section, entries] of Object.entries(en as Table)) {
      for (const [key, text] of Object.entries(entries)) {
        const german = (de as Table)[section][key];
        expect(german, `${section}.${key}`).not.toBe("");
        expect(placeholders(german), `${section}.${key}`).toEqual(placeholders(text));
      }
    }
  });

  it("hold the fixed rows", () => {
    expect(de.header.english).toBe("English");
    expect(de.header.german).toBe("Deutsch");
    expect(de.header.appTitle).toBe("Datei-Synchronisation");
    expect(de.status.synced).toBe("Synchronisiert");
    expect(de.status.syncing).toBe("Synchronisiert");
    expect(de.folders.subtitle).toBe("Halten Sie Ihre lokalen Ordner mit Vorminthal synchron");
    expect(de.settings.manualDesc).toBe('Nur synchronisieren, wenn Sie auf "Jetzt synchronisieren" klicken');
    expect(de.settings.manualDesc).toContain(de.folders.syncNow);
    expect(de.settings.backgroundModeNotice).toContain('"Beenden"');
  });
});
