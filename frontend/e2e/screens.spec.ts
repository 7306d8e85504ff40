import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import {
  configuredConfig,
  expect,
  expectNoSeriousA11yViolations,
  screenshot,
  setLook,
  test,
} from "./fixtures";

test.use({
  config: configuredConfig({
    syncFolders: [
      { folderPath: "{temp}/folders/picked-folder", collectionId: "col-reports", fileTypes: [".pdf", ".md"] },
      { folderPath: "{temp}/folders/Marketing Team", collectionId: "col-notes" },
    ],
    syncMode: "scheduled",
    syncInterval: 30,
  }),
});

const sections = [
  { nav: { en: "Folders", de: "Ordner" }, name: "folders" },
  { nav: { en: "Settings", de: "Einstellungen" }, name: "settings" },
  { nav: { en: "Last Synced", de: "Verlauf" }, name: "history" },
  { nav: { en: "Logs", de: "Protokolle" }, name: "logs" },
] as const;

test("every section in light and dark, English and German, without serious accessibility faults", async ({
  page,
  kivrel,
}) => {
  // Twenty accessibility scans; the shared machine makes each one slow.
  test.setTimeout(360_000);
  const folders = join(kivrel.tempDir, "folders");
  mkdirSync(join(folders, "picked-folder"), { recursive: true });
  mkdirSync(join(folders, "Marketing Team"), { recursive: true });
  writeFileSync(join(folders, "picked-folder", "Quarterly report.pdf"), "%PDF-1.4 q");
  writeFileSync(join(folders, "picked-folder", "notes.md"), "# notes");
  writeFileSync(join(folders, "Marketing Team", "campaign.txt"), "c");

  await kivrel.open(page);
  await page.getByRole("button", { name: "Sync Now" }).click();
  await expect(page.getByTestId("recently-synced").getByRole("heading")).toHaveText("Recently Synced (3)", {
    timeout: 30_000,
  });

  for (const lang of ["en", "de"] as const) {
    for (const theme of ["light", "dark"] as const) {
      await setLook(page, lang, theme);
      for (const s of sections) {
        await page.getByRole("navigation").getByRole("button", { name: s.nav[lang] }).click();
        await expect(page.getByRole("heading", { level: 1 })).toBeVisible();
        if (s.name === "folders") await expect(page.getByTestId("recently-synced")).toBeVisible();
        if (s.name === "history") await expect(page.getByTestId("history-row").first()).toBeVisible();
        if (s.name === "logs") await expect(page.getByTestId("log-row").first()).toBeVisible();
        await expectNoSeriousA11yViolations(page, `${s.name}, ${theme}, ${lang}`);
        await screenshot(page, `section-${s.name}-${theme}-${lang}`);
      }
      await page.getByRole("navigation").getByRole("button", { name: sections[0].nav[lang] }).click();
      await page.getByRole("button", { name: lang === "en" ? "Add Folder" : "Ordner hinzufügen" }).click();
      await expect(page.getByRole("dialog")).toBeVisible();
      await expectNoSeriousA11yViolations(page, `add folder dialog, ${theme}, ${lang}`);
      await screenshot(page, `dialog-add-folder-${theme}-${lang}`);
      await page.keyboard.press("Escape");
    }
  }
});
