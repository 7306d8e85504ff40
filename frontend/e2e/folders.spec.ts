import { mkdirSync, renameSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import {
  configuredConfig,
  expect,
  expectNoSeriousA11yViolations,
  screenshot,
  test,
  type KivrelApp,
} from "./fixtures";

test.use({
  pickFolders: ["alpha", "beta"],
  config: configuredConfig({
    syncFolders: [{ folderPath: "{temp}/folders/base", collectionId: "col-reports" }],
    // One upload at a time, so that a run lasts long enough to be watched and cancelled.
    parallelUploads: 1,
  }),
});

function writeFiles(kivrel: KivrelApp, folder: string, files: Record<string, string>) {
  const dir = join(kivrel.tempDir, "folders", folder);
  mkdirSync(dir, { recursive: true });
  for (const [name, content] of Object.entries(files)) writeFileSync(join(dir, name), content);
}

async function slowUploads(kivrel: KivrelApp, delayMs: number) {
  await kivrel.server.control("fail", {
    method: "POST",
    body: JSON.stringify({ method: "POST", path: "/files", delayMs }),
  });
}

async function clearFaults(kivrel: KivrelApp) {
  await kivrel.server.control("clear", { method: "POST", body: "{}" });
}

async function addFolder(page: Page, collection: string, untick: string[] = []) {
  await page.getByRole("button", { name: "Add Folder" }).click();
  const dialog = page.getByRole("dialog", { name: "Add Folder" });
  await expect(dialog).toBeVisible();
  const select = dialog.getByRole("button", { name: "Select Folder" });
  await dialog.getByRole("button", { name: collection, exact: true }).click();
  await expect(dialog.getByRole("button", { name: collection, exact: true })).toHaveAttribute(
    "aria-pressed",
    "true",
  );
  for (const group of untick)
    await dialog.getByRole("checkbox", { name: new RegExp(`^${group}\\b`) }).click();
  await select.click();
  await expect(dialog).toBeHidden();
}

const rows = (page: Page) => page.getByTestId("folder-row");

/** Syncs "base" (a.txt, b.txt) once; answers a reader of the server's copies as "collection/name", sorted. */
async function syncedBase(page: Page, kivrel: KivrelApp) {
  writeFiles(kivrel, "base", { "a.txt": "a", "b.txt": "b" });
  const copies = async () =>
    ((await kivrel.server.control("files")) as { files: { collectionId: string; name: string }[] }).files
      .map((f) => `${f.collectionId}/${f.name}`)
      .sort();
  await kivrel.open(page);
  await page.getByRole("button", { name: "Sync Now" }).click();
  await expect.poll(copies, { timeout: 30_000 }).toEqual(["col-reports/a.txt", "col-reports/b.txt"]);
  await expect(page.getByRole("button", { name: "Sync Now" })).toBeEnabled({ timeout: 30_000 });
  return copies;
}
const row = (page: Page, name: string) =>
  rows(page).filter({ has: page.getByTestId("folder-name").getByText(name, { exact: true }) });

test("adds folders, syncs with progress and errors, cancels, syncs one folder and removes one", async ({
  page,
  kivrel,
}) => {
  test.setTimeout(180_000);
  writeFiles(kivrel, "base", { "base.txt": "base" });
  writeFiles(kivrel, "alpha", {
    "report.pdf": "%PDF-1.4 r",
    "notes.txt": "n",
    "readme.md": "# r",
    "image.png": "x",
  });
  writeFiles(kivrel, "beta", { "todo.md": "- t", "plan.txt": "p", "skip.pdf": "%PDF-1.4 s" });

  await kivrel.open(page);
  await expect(page.getByRole("heading", { name: "Synced Folders", level: 1 })).toBeVisible();
  await expect(rows(page)).toHaveCount(1);
  await expect(row(page, "base").getByTestId("folder-collection")).toHaveText("Reports");

  // Unticking every group leaves nothing to sync, so the folder cannot be picked; Cancel resets that.
  await page.getByRole("button", { name: "Add Folder" }).click();
  const dialog = page.getByRole("dialog", { name: "Add Folder" });
  await expect(dialog.getByRole("button", { name: "Select Folder" })).toBeDisabled();
  await dialog.getByRole("button", { name: "Reports", exact: true }).click();
  await expect(dialog.getByRole("button", { name: "Select Folder" })).toBeEnabled();
  for (const box of await dialog.getByRole("checkbox").all()) await box.click();
  await expect(dialog.getByRole("checkbox", { checked: true })).toHaveCount(0);
  await expect(dialog.getByRole("button", { name: "Select Folder" })).toBeDisabled();
  await dialog.getByRole("button", { name: "Cancel" }).click();
  await expect(dialog).toBeHidden();
  // Closing by Escape keeps the selection; Cancel had reset it.
  await page.getByRole("button", { name: "Add Folder" }).click();
  await expect(dialog.getByRole("checkbox", { checked: true })).toHaveCount(8);
  await dialog.getByRole("button", { name: "Team Notes", exact: true }).click();
  await page.keyboard.press("Escape");
  await page.getByRole("button", { name: "Add Folder" }).click();
  await expect(dialog.getByRole("button", { name: "Team Notes", exact: true })).toHaveAttribute(
    "aria-pressed",
    "true",
  );
  await dialog.getByRole("button", { name: "Close" }).click();

  await addFolder(page, "Reports");
  await addFolder(page, "Team Notes", [
    "PDF",
    "Word Docs",
    "PowerPoint",
    "OpenDocument",
    "Web",
    "Data",
    "Email",
  ]);
  await expect(rows(page).getByTestId("folder-name")).toHaveText(["base", "alpha", "beta"]);
  await expect(row(page, "beta").getByTestId("folder-collection")).toHaveText("Team Notes");
  await expect(row(page, "beta").getByText("File types:")).toBeVisible();
  await expect(row(page, "beta").locator(".font-mono", { hasText: /^\./ })).toHaveText([
    ".txt",
    ".md",
    ".markdown",
  ]);
  await expect(row(page, "alpha").locator(".font-mono", { hasText: /^\./ })).toHaveCount(14);
  await expect(row(page, "base").getByText("File types:")).toHaveCount(0);

  // A full run, slowed down so its progress can be seen.
  await slowUploads(kivrel, 400);
  await page.getByRole("button", { name: "Sync Now" }).click();
  const progress = page.getByTestId("progress-card");
  await expect(progress).toBeVisible();
  await expect(page.getByRole("button", { name: "Cancel Sync" })).toBeVisible();
  await expect(progress.getByTestId("progress-phase")).toHaveText("uploading");
  await expect(progress.getByTestId("progress-counts")).toHaveText(/^\d+ \/ [1-9]\d* files \(\d+%\)$/);
  await expect(progress.getByTestId("current-file")).not.toHaveText("");
  await progress.scrollIntoViewIfNeeded();
  await screenshot(page, "folders-progress-light-en");
  await expect(page.getByRole("button", { name: "Sync Now" })).toBeVisible({ timeout: 30_000 });
  await expect(progress).toBeHidden();
  await expect(page.getByTestId("last-sync")).toHaveText(/^Last sync: .+/);
  const recent = page.getByTestId("recently-synced");
  // base and alpha share a collection: its four records are listed once per folder by the native side,
  // and once here.
  await expect(recent.getByRole("heading")).toHaveText("Recently Synced (6)");
  await expect(recent.getByRole("listitem")).toHaveCount(6);
  for (const name of ["base.txt", "report.pdf", "notes.txt", "readme.md", "todo.md", "plan.txt"])
    await expect(recent.getByText(name, { exact: true }).first()).toBeVisible();
  const stored = (await kivrel.server.control("files")) as {
    files: { name: string; collectionId: string }[];
  };
  expect(stored.files.map((f) => `${f.collectionId}:${f.name}`).sort()).toEqual([
    "col-notes:plan.txt",
    "col-notes:todo.md",
    "col-reports:base.txt",
    "col-reports:notes.txt",
    "col-reports:readme.md",
    "col-reports:report.pdf",
  ]);

  // The server fails two uploads: the progress card lists them while the run goes on, the banner shows the end.
  await clearFaults(kivrel);
  await kivrel.server.control("fail-uploads", {
    method: "POST",
    body: JSON.stringify({ count: 2, status: 500, message: "disk full" }),
  });
  await slowUploads(kivrel, 1500);
  writeFiles(kivrel, "alpha", { "e1.txt": "1", "e2.txt": "2", "e3.txt": "3", "e4.txt": "4" });
  await page.getByRole("button", { name: "Sync Now" }).click();
  const errors = progress.getByTestId("progress-errors");
  await expect(errors.getByRole("heading")).toHaveText("Errors (2)");
  await expect(errors.getByRole("listitem")).toHaveCount(2);
  await errors.scrollIntoViewIfNeeded();
  await screenshot(page, "folders-errors-light-en");
  await expect(page.getByRole("button", { name: "Sync Now" })).toBeVisible({ timeout: 30_000 });
  await expect(page.getByTestId("folders-error")).not.toHaveText("");

  // A long run is cancelled; the cancellation clears the banner.
  await clearFaults(kivrel);
  await slowUploads(kivrel, 4000);
  writeFiles(kivrel, "alpha", { "l1.txt": "1", "l2.txt": "2", "l3.txt": "3", "l4.txt": "4" });
  await page.getByRole("button", { name: "Sync Now" }).click();
  await expect(progress.getByTestId("progress-phase")).toHaveText("uploading");
  await page.getByRole("button", { name: "Cancel Sync" }).click();
  await expect(page.getByRole("button", { name: "Sync Now" })).toBeVisible({ timeout: 20_000 });
  await expect(progress).toBeHidden();
  await expect(page.getByTestId("folders-error")).toHaveCount(0);
  // The cancel is said where the progress was, until the next run starts.
  await expect(page.getByTestId("sync-cancelled")).toHaveText("Sync cancelled");
  await screenshot(page, "folders-cancelled-light-en");

  // One folder alone: while it runs every row's button is busy.
  await clearFaults(kivrel);
  await slowUploads(kivrel, 800);
  writeFiles(kivrel, "beta", { "new.md": "n", "more.md": "m" });
  await row(page, "beta").getByRole("button", { name: "Sync", exact: true }).click();
  await expect(rows(page).getByRole("button", { name: "Syncing..." })).toHaveCount(3);
  for (const b of await rows(page).getByRole("button", { name: "Syncing..." }).all())
    await expect(b).toBeDisabled();
  await expect(page.getByRole("button", { name: "Cancel Sync" })).toBeVisible();
  await expect(page.getByRole("button", { name: "Sync Now" })).toBeVisible({ timeout: 30_000 });
  await expect(rows(page).getByRole("button", { name: "Sync", exact: true })).toHaveCount(3);
  const afterFolder = (await kivrel.server.control("files")) as { files: { name: string }[] };
  expect(afterFolder.files.map((f) => f.name)).toEqual(expect.arrayContaining(["new.md", "more.md"]));
  expect(afterFolder.files.map((f) => f.name)).not.toContain("l4.txt");
  await clearFaults(kivrel);

  // Removing asks first and says that nothing is deleted; Cancel keeps the folder.
  await row(page, "base")
    .getByRole("button", { name: /Remove Folder/ })
    .click();
  const confirm = page.getByRole("dialog", { name: "Remove this folder?" });
  await expect(confirm).toContainText("Nothing is deleted");
  await confirm.getByRole("button", { name: "Cancel" }).click();
  await expect(rows(page)).toHaveCount(3);
  await row(page, "base")
    .getByRole("button", { name: /Remove Folder/ })
    .click();
  await confirm.getByRole("button", { name: "Remove Folder" }).click();
  await expect(rows(page).getByTestId("folder-name")).toHaveText(["alpha", "beta"]);
  await page.reload();
  await expect(rows(page).getByTestId("folder-name")).toHaveText(["alpha", "beta"]);
});

test("removing the last folder leads back to the setup wizard", async ({ page, kivrel }) => {
  await kivrel.open(page);
  await rows(page)
    .getByRole("button", { name: /Remove Folder/ })
    .click();
  const confirm = page.getByRole("dialog", { name: "Remove this folder?" });
  await expect(confirm).toContainText("the setup starts again");
  await confirm.getByRole("button", { name: "Remove Folder" }).click();
  await expect(page.getByRole("heading", { name: "Setup Vorminthal Kivrel" })).toBeVisible();
});

test("a folder moved to another collection moves its copies, new ones first, or leaves them where they are", async ({
  page,
  kivrel,
}) => {
  test.setTimeout(120_000);
  const copies = await syncedBase(page, kivrel);

  const edit = page.getByRole("button", { name: "Edit folder: base" });
  await edit.click();
  const dialog = page.getByRole("dialog", { name: "Edit folder: base" });
  await expect(dialog.getByTestId("old-copies")).toHaveCount(0);
  await dialog.getByRole("button", { name: "Team Notes", exact: true }).click();
  const choice = dialog.getByTestId("old-copies");
  await expect(choice.getByRole("radio", { name: /^Move them to Team Notes/ })).toBeVisible();
  await expect(choice.getByRole("radio", { name: /^Leave them in Reports/ })).toBeVisible();
  // Nothing is decided for the user.
  await expect(dialog.getByRole("button", { name: "Save", exact: true })).toBeDisabled();
  await screenshot(page, "edit-folder-move-light-en");
  await choice.getByRole("radio", { name: /^Move them to Team Notes/ }).click();
  await dialog.getByRole("button", { name: "Save", exact: true }).click();
  await expect(dialog).toBeHidden();
  // The screen is rebuilt by the save; the focus goes back to the folder's edit button.
  await expect(page.getByRole("button", { name: "Edit folder: base" })).toBeFocused();

  await page.getByRole("button", { name: "Sync Now" }).click();
  await expect.poll(copies, { timeout: 30_000 }).toEqual(["col-notes/a.txt", "col-notes/b.txt"]);
  // Each old copy went only after the upload of its file to the new collection.
  const requests = (
    (await kivrel.server.control("requests")) as { requests: { method: string; path: string }[] }
  ).requests;
  const uploads = requests
    .map((r, i) => (r.method === "POST" && r.path === "/files" ? i : -1))
    .filter((i) => i >= 0);
  const deletes = requests.map((r, i) => (r.method === "DELETE" ? i : -1)).filter((i) => i >= 0);
  expect(deletes).toHaveLength(2);
  expect(uploads.length).toBeGreaterThanOrEqual(4);
  expect(Math.min(...deletes)).toBeGreaterThan(uploads[2]);

  // Back to Reports, leaving the copies in Team Notes: nothing is deleted.
  await page.getByRole("button", { name: "Edit folder: base" }).click();
  await dialog.getByRole("button", { name: "Reports", exact: true }).click();
  await dialog.getByRole("radio", { name: /^Leave them in Team Notes/ }).click();
  await dialog.getByRole("button", { name: "Save", exact: true }).click();
  await expect(dialog).toBeHidden();
  await page.getByRole("button", { name: "Sync Now" }).click();
  await expect
    .poll(copies, { timeout: 30_000 })
    .toEqual(["col-notes/a.txt", "col-notes/b.txt", "col-reports/a.txt", "col-reports/b.txt"]);
});

test("a folder given a new path keeps the records of what moved with it", async ({ page, kivrel }) => {
  test.setTimeout(120_000);
  const copies = await syncedBase(page, kivrel);
  const server = async () =>
    (await kivrel.server.control("requests")) as { requests: { method: string; path: string }[] };
  const uploads = (requests: { method: string; path: string }[]) =>
    requests.filter((r) => r.method === "POST" && r.path === "/files").length;
  const uploadsBefore = uploads((await server()).requests);

  // The folder moves on disk and gains a file.
  const moved = join(kivrel.tempDir, "folders", "moved");
  renameSync(join(kivrel.tempDir, "folders", "base"), moved);
  writeFileSync(join(moved, "c.txt"), "c");

  await page.getByRole("button", { name: "Edit folder: base" }).click();
  const dialog = page.getByRole("dialog", { name: "Edit folder: base" });
  const field = dialog.getByRole("textbox", { name: "Folder path" });
  await expect(field).toHaveValue(join(kivrel.tempDir, "folders", "base"));
  await expect(dialog.getByTestId("old-place")).toHaveCount(0);
  // A path that cannot be synced is refused with its reason, and the dialog keeps what was typed.
  const nowhere = join(kivrel.tempDir, "nowhere");
  await field.fill(nowhere);
  const choice = dialog.getByTestId("old-place");
  const save = dialog.getByRole("button", { name: "Save", exact: true });
  // Nothing is decided for the user.
  await expect(save).toBeDisabled();
  await choice.getByRole("radio", { name: /^The folder moved here/ }).click();
  await save.click();
  await expect(dialog).toContainText(`There is no folder at ${nowhere}.`);
  await expect(field).toHaveValue(nowhere);

  await field.fill(moved);
  await expectNoSeriousA11yViolations(page, "edit folder path dialog");
  await screenshot(page, "edit-folder-path-light-en");
  await save.click();
  await expect(dialog).toBeHidden();
  await expect(rows(page).getByTestId("folder-name")).toHaveText(["moved"]);

  await page.getByRole("button", { name: "Sync Now" }).click();
  await expect
    .poll(copies, { timeout: 30_000 })
    .toEqual(["col-reports/a.txt", "col-reports/b.txt", "col-reports/c.txt"]);
  await expect(page.getByRole("button", { name: "Sync Now" })).toBeEnabled({ timeout: 30_000 });
  const requests = (await server()).requests;
  // Only the new file went up; nothing was deleted.
  expect(uploads(requests)).toBe(uploadsBefore + 1);
  expect(requests.filter((r) => r.method === "DELETE")).toHaveLength(0);
});
