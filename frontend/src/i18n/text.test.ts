import { expect, it } from "vitest";
import i18n, { initI18n, text } from ".";

it("gives code outside React the chosen language, and English before the tables load", async () => {
  expect(text("failures.stopSync")).toBe("Failed to stop sync");
  expect(text("crash.title")).toBe("Something went wrong");
  await initI18n();
  await i18n.changeLanguage("de");
  expect(text("failures.stopSync")).toBe("Synchronisierung konnte nicht angehalten werden");
  expect(text("failures.unknownSyncError")).toBe("Unbekannter Synchronisierungsfehler");
});
