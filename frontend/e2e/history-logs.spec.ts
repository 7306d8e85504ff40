import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { configuredConfig, expect, expectNoSeriousA11yViolations, setLook, test } from "./fixtures";

test.use({
  config: configuredConfig({
    syncFolders: [
      { folderPath: "{temp}/folders/picked-folder", collectionId: "col-reports" },
      // Same collection twice: the history still lists each record once.
      { folderPath: "{temp}/folders/other", collectionId: "col-reports" },
    ],
  }),
});

test("sync history and logs after a run: table, filters, clear", async ({ page, kivrel }) => {
  test.setTimeout(120_000);
  for (const name of ["picked-folder", "other"])
    mkdirSync(join(kivrel.tempDir, "folders", name), { recursive: true });
  writeFileSync(join(kivrel.tempDir, "folders", "picked-folder", "a.pdf"), "%PDF-1.4 a");
  writeFileSync(join(kivrel.tempDir, "folders", "other", "b.md"), "# b");

  await kivrel.open(page);
  const nav = page.getByRole("navigation");
  await nav.getByRole("button", { name: "Last Synced" }).click();
  await expect(page.getByRole("heading", { name: "Sync History", level: 1 })).toBeVisible();
  await expect(page.getByText("No files synced yet")).toBeVisible();

  await nav.getByRole("button", { name: "Folders" }).click();
  await page.getByRole("button", { name: "Sync Now" }).click();
  // The native side lists the shared collection's two records once per folder; the card shows each once.
  await expect(page.getByTestId("recently-synced").getByRole("heading")).toHaveText("Recently Synced (2)", {
    timeout: 30_000,
  });

  await nav.getByRole("button", { name: "Last Synced" }).click();
  const table = page.getByRole("table", { name: "Sync History" });
  await expect(table.getByRole("columnheader")).toHaveText([
    "File Name",
    "Folder",
    "Status",
    "Synced At",
    "Collection",
  ]);
  const historyRows = page.getByTestId("history-row");
  await expect(historyRows).toHaveCount(2);
  const first = historyRows.first();
  await expect(first.getByRole("cell").nth(0)).toHaveText(/^(a\.pdf|b\.md)$/);
  await expect(first.getByRole("cell").nth(1)).toHaveText(/^(picked-folder|other)$/);
  await expect(first.getByRole("cell").nth(2)).toHaveText("Synced");
  await expect(first.getByRole("cell").nth(3)).toHaveText(
    /^[A-Z][a-z]{2} \d{1,2}, \d{4}, \d{1,2}:\d{2}\s(AM|PM)$/,
  );
  // The collection's name, where it is known, in place of its id.
  await expect(first.getByRole("cell").nth(4)).toHaveText("Reports");
  // Records below one folder, though both folders share the collection.
  await page.getByLabel("Folder", { exact: true }).selectOption({ label: "other" });
  await expect(historyRows).toHaveCount(1);
  await expect(historyRows.first().getByRole("cell").first()).toHaveText("b.md");

  await nav.getByRole("button", { name: "Logs" }).click();
  await expect(page.getByRole("heading", { name: "Application Logs", level: 1 })).toBeVisible();
  const logRows = page.getByTestId("log-row");
  await expect(logRows.filter({ hasText: "Sync started" })).toHaveCount(1);
  const filter = (label: string) => page.getByRole("button", { name: new RegExp(`^${label} \\(\\d+\\)$`) });
  await expect(filter("All")).toHaveAttribute("aria-pressed", "true");
  const count = async (label: string) =>
    Number(/\((\d+)\)/.exec((await filter(label).textContent()) ?? "")![1]);
  const all = await count("All");
  expect(all).toBeGreaterThanOrEqual(3);
  expect((await count("Info")) + (await count("Warning")) + (await count("Error"))).toBeLessThanOrEqual(all);

  await filter("Info").click();
  await expect(filter("Info")).toHaveAttribute("aria-pressed", "true");
  await expect(logRows).toHaveCount(await count("Info"));
  for (const badge of await logRows.locator("span.rounded-full").all())
    await expect(badge).toHaveText("INFO");
  if ((await count("Error")) === 0) {
    await filter("Error").click();
    await expect(page.getByText("No logs available")).toBeVisible();
  }
  await filter("All").click();

  // Times to the second; the search narrows the list and the counts; Save log takes what is shown.
  await expect(logRows.first()).toContainText(/[A-Z][a-z]{2} \d{1,2}, \d{4}, \d{1,2}:\d{2}:\d{2}\s(AM|PM)/);
  const search = page.getByRole("searchbox", { name: "Search the log" });
  await search.fill("sync STARTED");
  await expect(logRows).toHaveCount(await count("All"));
  await expect(logRows.first()).toContainText("Sync started");
  const matching = await logRows.count();
  expect(matching).toBeGreaterThanOrEqual(1);
  expect(matching).toBeLessThan(all);
  await expectNoSeriousA11yViolations(page, "logs with a search");
  const [download] = await Promise.all([
    page.waitForEvent("download"),
    page.getByRole("button", { name: "Save log…" }).click(),
  ]);
  expect(download.suggestedFilename()).toMatch(/^vorminthal-kivrel-log-\d{8}-\d{6}\.txt$/);
  const saved = readFileSync(await download.path(), "utf8")
    .split("\n")
    .slice(0, -1);
  expect(saved).toHaveLength(matching);
  for (const line of saved) expect(line).toMatch(/^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d INFO {2}.*Sync started/);
  await search.fill("no entry says this");
  await expect(page.getByText("No entries match the search")).toBeVisible();
  await expect(page.getByRole("button", { name: "Save log…" })).toBeDisabled();
  await expect(filter("All")).toHaveText("All (0)");
  await search.fill("");
  await expect(logRows).toHaveCount(all);

  // The same in German.
  await setLook(page, "de", "light");
  await page.getByRole("navigation").getByRole("button", { name: "Protokolle" }).click();
  await expect(page.getByRole("searchbox", { name: "Protokoll durchsuchen" })).toBeVisible();
  await expect(page.getByRole("button", { name: "Protokoll speichern…" })).toBeEnabled();
  await expect(logRows.first()).toContainText(/\d\d\.\d\d\.\d{4}, \d\d:\d\d:\d\d/);
  await setLook(page, "en", "light");
  await page.getByRole("navigation").getByRole("button", { name: "Logs" }).click();

  // Clearing empties the list at once; the next poll brings the single entry the native side writes.
  await page.getByRole("button", { name: "Clear Logs" }).click();
  await expect(logRows).toHaveCount(1, { timeout: 10_000 });
  await expect(logRows.first()).toContainText("Logs cleared");
  await expect(filter("All")).toHaveText("All (1)");
  await expect(filter("Info")).toHaveText("Info (1)");
});

test("the log view follows new entries only while auto-scroll is on", async ({ page, kivrel }) => {
  test.setTimeout(120_000);
  for (const name of ["picked-folder", "other"])
    mkdirSync(join(kivrel.tempDir, "folders", name), { recursive: true });
  await kivrel.open(page);
  // Many runs with nothing to do fill the log quickly.
  const folders = page.getByRole("navigation").getByRole("button", { name: "Folders" });
  await folders.click();
  for (let i = 0; i < 12; i++) {
    await page.getByRole("button", { name: "Sync Now" }).click();
    await expect(page.getByRole("button", { name: "Sync Now" })).toBeEnabled({ timeout: 20_000 });
  }
  await page.getByRole("navigation").getByRole("button", { name: "Logs" }).click();
  const list = page.getByTestId("log-list");
  await expect(page.getByTestId("log-row").nth(25)).toBeAttached();
  const atEnd = () => list.evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight < 4);
  await expect.poll(atEnd, { timeout: 10_000 }).toBe(true);
  // Only the list scrolls: the page keeps its title and Clear Logs in view.
  expect(await page.evaluate(() => window.scrollY)).toBe(0);
  await expect(page.getByRole("button", { name: "Clear Logs" })).toBeInViewport();
  await expect(page.getByRole("heading", { name: "Application Logs", level: 1 })).toBeInViewport();

  await page.getByRole("checkbox", { name: "Auto-scroll" }).click();
  await list.evaluate((el) => (el.scrollTop = 0));
  // Two poll answers later the view has not moved.
  const pollAnswer = () =>
    page.waitForResponse(
      (r) => r.url().includes("/bridge/call") && (r.request().postData() ?? "").includes('"GetLogs"'),
    );
  await pollAnswer();
  await pollAnswer();
  expect(await list.evaluate((el) => el.scrollTop)).toBe(0);

  await page.getByRole("checkbox", { name: "Auto-scroll" }).click();
  await expect.poll(atEnd, { timeout: 10_000 }).toBe(true);
});
