import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import {
  configuredConfig,
  expect,
  expectNoSeriousA11yViolations,
  screenshot,
  setLook,
  test,
  type KivrelApp,
} from "./fixtures";

const FILES = 60;

test.use({
  config: configuredConfig({
    syncFolders: [
      { folderPath: "{temp}/folders/alpha-reports", collectionId: "col-reports", fileTypes: null },
      { folderPath: "{temp}/folders/beta-notes", collectionId: "col-notes", fileTypes: null },
    ],
  }),
});

const folderOf = (kivrel: KivrelApp, name: string) => join(kivrel.tempDir, "folders", name);
const names = (prefix: string) => Array.from({ length: FILES }, (_, i) => `${prefix}-${100 + i}.txt`);

async function serverFiles(kivrel: KivrelApp) {
  const r = (await kivrel.server.control("files")) as { files: { name: string }[] };
  return r.files.map((f) => f.name).sort();
}

async function deleteRequests(kivrel: KivrelApp) {
  const r = (await kivrel.server.control("requests")) as { requests: { method: string }[] };
  return r.requests.filter((q) => q.method === "DELETE").length;
}

test("emptied folders hold their deletes: yes deletes exactly the held copies, keep deletes none", async ({
  page,
  kivrel,
}) => {
  test.setTimeout(180_000);
  for (const [folder, prefix] of [
    ["alpha-reports", "a"],
    ["beta-notes", "b"],
  ]) {
    mkdirSync(folderOf(kivrel, folder), { recursive: true });
    for (const name of names(prefix)) writeFileSync(join(folderOf(kivrel, folder), name), name);
  }
  await kivrel.open(page);
  await page.getByRole("button", { name: "Sync Now" }).click();
  await expect(page.getByTestId("last-sync")).toBeVisible({ timeout: 60_000 });
  expect(await serverFiles(kivrel)).toHaveLength(2 * FILES);

  // Both folders emptied: the run deletes nothing and asks.
  for (const [folder, prefix] of [
    ["alpha-reports", "a"],
    ["beta-notes", "b"],
  ]) {
    for (const name of names(prefix)) rmSync(join(folderOf(kivrel, folder), name));
  }
  await page.getByRole("button", { name: "Sync Now" }).click();
  const banners = page.getByTestId("held-banner");
  await expect(banners).toHaveText([
    /^Vorminthal Kivrel held back deleting 60 server copies of alpha-reports/,
    /^Vorminthal Kivrel held back deleting 60 server copies of beta-notes/,
  ]);
  await expect(page.getByTestId("nav-held")).toBeVisible();
  expect(await deleteRequests(kivrel)).toBe(0);
  await screenshot(page, "held-banner-light-en");
  await expectNoSeriousA11yViolations(page, "folders with held deletes");

  // The page learns the holds after a reload too, from the state store.
  await page.reload();
  await expect(banners).toHaveCount(2);

  // Keep beta-notes: nothing is deleted and its files stay listed as held.
  const reviewBeta = page.getByRole("button", { name: "Review the held deletions of beta-notes" });
  await reviewBeta.click();
  let dialog = page.getByRole("dialog");
  await expect(dialog.getByRole("heading")).toHaveText("Delete 60 server copies of beta-notes?");
  await expect(dialog.getByTestId("held-examples").getByRole("listitem")).toHaveCount(5);
  await expect(dialog.getByText("and 55 more")).toBeVisible();
  // The focus stays in the dialog, starts on the safe answer, and goes back to the opener.
  await expect(dialog.getByRole("button", { name: "Keep server copies" })).toBeFocused();
  for (let i = 0; i < 4; i++) {
    await page.keyboard.press("Tab");
    expect(await dialog.evaluate((d) => d.contains(document.activeElement))).toBe(true);
  }
  await page.keyboard.press("Escape");
  await expect(dialog).toBeHidden();
  await expect(reviewBeta).toBeFocused();
  await reviewBeta.click();
  await dialog.getByRole("button", { name: "Keep server copies" }).click();
  await expect(dialog).toBeHidden();
  await expect(banners.nth(1)).toHaveText(
    /^You kept 60 server copies of beta-notes: their files are gone here or no longer synced/,
  );
  await expect(reviewBeta).toBeFocused();
  await page.getByRole("button", { name: "Sync Now" }).click();
  await expect(page.getByRole("button", { name: "Sync Now" })).toBeEnabled({ timeout: 60_000 });
  await expect(banners.nth(1)).toHaveText(/^You kept 60 server copies of beta-notes/);
  expect(await deleteRequests(kivrel)).toBe(0);
  expect(await serverFiles(kivrel)).toHaveLength(2 * FILES);

  // Yes for alpha-reports: exactly its 60 copies go, the examples among them.
  await page.getByRole("button", { name: "Review the held deletions of alpha-reports" }).click();
  dialog = page.getByRole("dialog");
  const examples = await dialog.getByTestId("held-examples").getByRole("listitem").allTextContents();
  expect(examples).toHaveLength(5);
  for (const e of examples) expect(names("a")).toContain(e);
  await screenshot(page, "held-dialog-light-en");
  await expectNoSeriousA11yViolations(page, "the held deletes dialog");
  await dialog.getByRole("button", { name: "Delete 60 server copies" }).click();
  await expect(dialog).toBeHidden();
  await expect.poll(() => serverFiles(kivrel), { timeout: 60_000 }).toEqual(names("b").sort());
  expect(await deleteRequests(kivrel)).toBe(FILES);
  await expect(banners).toHaveCount(1);
  await expect(page.getByRole("heading", { level: 1, name: "Synced Folders" })).toBeFocused();
  await expect(page.getByTestId("nav-held")).toHaveCount(0);

  await setLook(page, "de", "dark");
  await expect(banners).toHaveText([/^Sie haben 60 Serverkopien von beta-notes behalten/]);
  await page.getByRole("button", { name: "Die zurückgehaltenen Löschungen von beta-notes prüfen" }).click();
  dialog = page.getByRole("dialog");
  await expect(dialog.getByRole("heading")).toHaveText("60 Serverkopien von beta-notes löschen?");
  await expect(dialog.getByRole("button", { name: "60 Serverkopien löschen" })).toBeVisible();
  await screenshot(page, "held-dialog-dark-de");
  await expectNoSeriousA11yViolations(page, "the held deletes dialog, dark, German");
  await dialog.getByRole("button", { name: "Serverkopien behalten" }).click();
  await screenshot(page, "held-banner-dark-de");
  await expectNoSeriousA11yViolations(page, "folders with kept deletes, dark, German");
  expect(await serverFiles(kivrel)).toEqual(names("b").sort());
});
