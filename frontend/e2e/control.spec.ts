import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import {
  configuredConfig,
  expect,
  expectNoSeriousA11yViolations,
  screenshot,
  setLook,
  test,
  type KivrelApp,
} from "./fixtures";

test.use({ config: configuredConfig(), pickFolders: ["second-folder"] });

function writeFiles(kivrel: KivrelApp, files: Record<string, string>) {
  for (const [name, content] of Object.entries(files)) {
    const path = join(kivrel.tempDir, "folders", "picked-folder", name);
    mkdirSync(dirname(path), { recursive: true });
    writeFileSync(path, content);
  }
}

const savedConfig = (kivrel: KivrelApp) =>
  JSON.parse(readFileSync(kivrel.configPath, "utf8")) as Record<string, unknown>;

test("a save that removes server copies asks first: per folder, with examples; no keeps the form, yes removes exactly those", async ({
  page,
  kivrel,
}) => {
  test.setTimeout(180_000);
  writeFiles(kivrel, {
    "a.txt": "a",
    "b.draft.txt": "b",
    "archive/c.txt": "c",
    "archive/d.txt": "d",
  });
  const serverCount = async () =>
    ((await kivrel.server.control("files")) as { files: unknown[] }).files.length;
  await kivrel.open(page);
  await page.getByRole("button", { name: "Sync Now" }).click();
  await expect(page.getByTestId("last-sync")).toBeVisible({ timeout: 30_000 });

  await page.getByRole("navigation").getByRole("button", { name: "Settings" }).click();
  const card = page.getByTestId("ignore-card");
  await expect(card.getByRole("checkbox", { name: /^Built-in ignores/ })).toBeChecked();
  await expect(card.getByRole("checkbox", { name: /^Skip hidden files and folders/ })).not.toBeChecked();
  // One Save for the whole page.
  await expect(card.getByRole("button")).toHaveCount(0);
  const save = page.getByRole("button", { name: "Save", exact: true });
  await expect(save).toBeDisabled();
  await expect(card.getByTestId("ignore-preview")).toHaveCount(0);

  const patterns = card.getByLabel("Ignore patterns (one per line)");
  await patterns.fill("*.draft.txt");
  await expect(card.getByTestId("ignore-preview")).toHaveText(
    "1 synced file matches the new rules and will be removed from the server on the next sync",
  );
  await patterns.fill("*.draft.txt\narchive/\n*.pptx");
  await expect(card.getByTestId("ignore-preview")).toHaveText(
    "3 synced files match the new rules and will be removed from the server on the next sync",
  );
  await expect(card.getByTestId("unmatched-patterns")).toHaveText("*.pptx — matches no synced file");
  await card.scrollIntoViewIfNeeded();
  await screenshot(page, "ignore-preview-light-en");
  await expectNoSeriousA11yViolations(page, "settings with the ignore rules");

  // A size limit that is not a whole number is refused and nothing is saved.
  const size = card.getByLabel("Largest file to sync");
  await size.fill("1.5");
  await save.click();
  await expect(
    card.getByText("Enter a whole number of MB, or leave the field empty for no limit."),
  ).toBeVisible();
  expect(savedConfig(kivrel).ignorePatterns).toBeUndefined();
  await size.fill("25");

  // The dialog names the folder, how many and which; a no saves nothing and keeps the form.
  await save.click();
  const dialog = page.getByRole("dialog", { name: "Remove 3 server copies?" });
  await expect(dialog.getByTestId("removals-folder")).toHaveCount(1);
  await expect(dialog.getByText("picked-folder: 3 copies")).toBeVisible();
  // In the store's order (newest first); the set is what counts.
  expect(
    (await dialog.getByTestId("removals-folder").getByRole("listitem").allTextContents()).sort(),
  ).toEqual(["archive/c.txt", "archive/d.txt", "b.draft.txt"]);
  await screenshot(page, "removals-dialog-light-en");
  await expectNoSeriousA11yViolations(page, "the removals dialog");
  await dialog.getByRole("button", { name: "Back to the form" }).click();
  await expect(dialog).toBeHidden();
  await expect(save).toBeFocused();
  await expect(patterns).toHaveValue("*.draft.txt\narchive/\n*.pptx");
  expect(savedConfig(kivrel).ignorePatterns).toBeUndefined();

  await save.click();
  await dialog.getByRole("button", { name: "Save and remove 3 copies" }).click();
  await expect(page.getByTestId("toast")).toHaveText("Settings saved");
  const saved = savedConfig(kivrel);
  expect(saved.ignorePatterns).toEqual(["*.draft.txt", "archive/", "*.pptx"]);
  expect(saved.maxFileSizeMb).toBe(25);
  expect(saved.useDefaultIgnores).toBeUndefined();

  // The next sync removes exactly those copies, without asking again.
  await page.getByRole("navigation").getByRole("button", { name: "Folders" }).click();
  await page.getByRole("button", { name: "Sync Now" }).click();
  await expect.poll(serverCount, { timeout: 30_000 }).toBe(1);
  await expect(page.getByRole("button", { name: "Sync Now" })).toBeEnabled({ timeout: 30_000 });
  await expect(page.getByTestId("held-banner")).toHaveCount(0);

  // Leaving with unsaved changes asks; Stay keeps them and the focus goes back to the opener.
  const nav = page.getByRole("navigation");
  await nav.getByRole("button", { name: "Settings" }).click();
  await patterns.fill("*.draft.txt\narchive/\n*.tmp");
  await nav.getByRole("button", { name: "Folders" }).click();
  const leave = page.getByRole("dialog", { name: "Leave without saving?" });
  await expect(leave).toBeVisible();
  await screenshot(page, "leave-settings-light-en");
  await expectNoSeriousA11yViolations(page, "the leave dialog");
  await leave.getByRole("button", { name: "Stay" }).click();
  await expect(leave).toBeHidden();
  await expect(nav.getByRole("button", { name: "Folders" })).toBeFocused();
  await expect(patterns).toHaveValue("*.draft.txt\narchive/\n*.tmp");
  await nav.getByRole("button", { name: "Folders" }).click();
  await leave.getByRole("button", { name: "Discard changes" }).click();
  await expect(page.getByRole("heading", { level: 1, name: "Synced Folders" })).toBeVisible();
  expect(savedConfig(kivrel).ignorePatterns).toEqual(["*.draft.txt", "archive/", "*.pptx"]);

  await setLook(page, "de", "dark");
  await nav.getByRole("button", { name: "Einstellungen" }).click();
  const german = page.getByTestId("ignore-card");
  await german.getByLabel("Ausschlussmuster (eines pro Zeile)").fill("*.draft.txt\narchive/\n*.txt");
  await expect(german.getByTestId("ignore-preview")).toHaveText(
    "1 synchronisierte Datei entspricht den neuen Regeln und wird bei der nächsten Synchronisierung vom Server entfernt",
  );
  await german.scrollIntoViewIfNeeded();
  await screenshot(page, "ignore-preview-dark-de");
  await page.getByRole("button", { name: "Speichern", exact: true }).click();
  const germanDialog = page.getByRole("dialog", { name: "1 Serverkopie entfernen?" });
  await expect(germanDialog.getByRole("button", { name: "Speichern und 1 Kopie entfernen" })).toBeVisible();
  await screenshot(page, "removals-dialog-dark-de");
  await expectNoSeriousA11yViolations(page, "the removals dialog, dark, German");
  await germanDialog.getByRole("button", { name: "Zurück zum Formular" }).click();
  await expect(page.getByRole("button", { name: "Speichern", exact: true })).toBeFocused();
  expect(await serverCount()).toBe(1);
});

test("pause disables Sync Now, shows a badge, survives a reload and resumes", async ({ page, kivrel }) => {
  writeFiles(kivrel, { "a.txt": "a" });
  await kivrel.open(page);
  await expect(page.getByTestId("paused-badge")).toHaveCount(0);
  await page.getByTestId("pause-toggle").click();
  await expect(page.getByTestId("paused-badge")).toHaveText("Paused");
  await expect(page.getByTestId("paused-notice")).toBeVisible();
  await expect(page.getByTestId("pause-toggle")).toHaveText("Resume syncing");
  await expect(page.getByRole("button", { name: "Sync Now" })).toBeDisabled();
  await screenshot(page, "paused-light-en");
  await expectNoSeriousA11yViolations(page, "folders while paused");
  expect(savedConfig(kivrel).paused).toBe(true);

  await page.reload();
  await expect(page.getByTestId("paused-badge")).toBeVisible();
  await setLook(page, "de", "dark");
  await expect(page.getByTestId("paused-badge")).toHaveText("Pausiert");
  await expect(page.getByTestId("pause-toggle")).toHaveText("Fortsetzen");
  await screenshot(page, "paused-dark-de");
  await expectNoSeriousA11yViolations(page, "folders while paused, dark, German");

  await page.getByTestId("pause-toggle").click();
  await expect(page.getByTestId("paused-badge")).toHaveCount(0);
  expect(savedConfig(kivrel).paused).toBeUndefined();
});

test("a folder's own ignore patterns are saved from Add Folder and shown in its edit dialog", async ({
  page,
  kivrel,
}) => {
  await kivrel.open(page);
  await page.getByRole("button", { name: "Add Folder" }).click();
  const dialog = page.getByRole("dialog", { name: "Add Folder" });
  await dialog.getByRole("button", { name: "Reports", exact: true }).click();
  await dialog.getByLabel("Ignore patterns for this folder (one per line)").fill("archive/\n\n*.draft.docx");
  await screenshot(page, "add-folder-patterns-light-en");
  await expectNoSeriousA11yViolations(page, "add folder with patterns");
  await dialog.getByRole("button", { name: "Select Folder" }).click();
  await expect(dialog).toBeHidden();
  const folders = savedConfig(kivrel).syncFolders as Record<string, unknown>[];
  expect(folders[1].ignorePatterns).toEqual(["archive/", "*.draft.docx"]);
  expect(folders[0].ignorePatterns).toBeUndefined();
});

test.describe("a run you can watch", () => {
  test.use({
    config: configuredConfig({
      syncFolders: [
        { folderPath: "{temp}/folders/alpha-reports", collectionId: "col-reports", fileTypes: null },
        { folderPath: "{temp}/folders/beta-notes", collectionId: "col-reports", fileTypes: null },
      ],
      parallelUploads: 2,
    }),
  });

  const write = (kivrel: KivrelApp, folder: string, names: string[], size: number) => {
    for (const name of names) {
      const path = join(kivrel.tempDir, "folders", folder, name);
      mkdirSync(dirname(path), { recursive: true });
      writeFileSync(path, "x".repeat(size));
    }
  };
  const hold = (kivrel: KivrelApp) =>
    kivrel.server.control("fail", {
      method: "POST",
      body: JSON.stringify({ method: "POST", path: "/files", hold: true, times: 1 }),
    });
  const release = (kivrel: KivrelApp) => kivrel.server.control("release", { method: "POST", body: "{}" });

  test("the progress card shows the running folder, files, bytes and what waits; Pause ends the run as paused and Resume starts it again", async ({
    page,
    kivrel,
  }) => {
    write(kivrel, "alpha-reports", ["a1.txt", "a2.txt", "a3.txt", "a4.txt"], 200_000);
    write(kivrel, "beta-notes", ["b1.txt"], 1000);
    await kivrel.open(page);
    await hold(kivrel);
    await kivrel.server.control("fail-uploads", {
      method: "POST",
      body: JSON.stringify({ count: 1, status: 500, message: "disk full" }),
    });
    await page.getByRole("button", { name: "Sync Now" }).click();

    // One upload is held, one failed, two went through: the card says so while the held one waits.
    const card = page.getByTestId("progress-card");
    await expect(card.getByTestId("progress-folder")).toHaveText("Folder 1 of 2 · alpha-reports");
    await expect(card.getByTestId("progress-counts")).toHaveText(/^2 \/ 4 files/);
    await expect(card.getByTestId("progress-failed")).toHaveText("1 failed");
    await expect(card.getByTestId("progress-bytes")).toContainText("of 800.0 kB");
    const rows = page.getByTestId("folder-row");
    await expect(rows.nth(0).getByTestId("folder-syncing")).toContainText("3 of 4 files");
    await expect(rows.nth(1).getByTestId("folder-waiting")).toHaveText("Waiting");
    await expect(page.getByTestId("run-summary")).toBeVisible();
    await screenshot(page, "progress-light-en");
    await expectNoSeriousA11yViolations(page, "the progress card mid-run");

    await setLook(page, "de", "dark");
    await expect(card.getByTestId("progress-folder")).toHaveText("Ordner 1 von 2 · alpha-reports");
    await expect(rows.nth(1).getByTestId("folder-waiting")).toHaveText("Wartet");
    await screenshot(page, "progress-dark-de");
    await expectNoSeriousA11yViolations(page, "the progress card mid-run, dark, German");

    // Pause: the run ends as paused, not cancelled, and Sync Now waits for Resume.
    await page.getByTestId("pause-toggle").click();
    await release(kivrel);
    await expect(page.getByTestId("progress-card")).toHaveCount(0);
    await expect(page.getByTestId("paused-notice")).toContainText("Pausiert");
    await expect(page.getByTestId("sync-cancelled")).toHaveCount(0);
    await expect(page.getByRole("button", { name: "Jetzt synchronisieren" })).toBeDisabled();
    await expect(rows.nth(0).getByTestId("folder-outcome")).toHaveText("Pausiert");
    await screenshot(page, "paused-run-dark-de");
    await setLook(page, "en", "light");
    await expect(page.getByTestId("paused-notice")).toHaveText(
      "Paused — the sync starts again when you resume syncing",
    );
    await screenshot(page, "paused-run-light-en");
    await expectNoSeriousA11yViolations(page, "a run stopped by Pause");

    // Resume starts the run again; the failed file is tried once more and goes through.
    await page.getByTestId("pause-toggle").click();
    await expect(page.getByTestId("paused-notice")).toHaveCount(0);
    await expect(rows.nth(1)).toContainText("Last synced", { timeout: 30_000 });
    await expect(rows.nth(0).getByTestId("folder-outcome")).toHaveCount(0);
    const { files } = (await kivrel.server.control("files")) as { files: unknown[] };
    expect(files).toHaveLength(5);
  });
});
