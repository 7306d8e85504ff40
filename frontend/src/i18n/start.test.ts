// @vitest-environment jsdom
import { expect, it } from "vitest";
import i18n, { initI18n, LANGUAGE_KEY, text } from ".";

it("a stored second language is fetched before the first draw; a later change is stored", async () => {
  window.localStorage.setItem(LANGUAGE_KEY, "de");
  await initI18n();
  expect(i18n.language).toBe("de");
  expect(document.documentElement.lang).toBe("de");
  expect(text("logs.saveLog")).toBe("Protokoll speichern…");

  window.localStorage.removeItem(LANGUAGE_KEY);
  await i18n.changeLanguage("en");
  expect(window.localStorage.getItem(LANGUAGE_KEY)).toBe("en");
  expect(document.documentElement.lang).toBe("en");
});
