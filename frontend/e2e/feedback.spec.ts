// Flows that check what the page tells the user: long names, a stopped server, a wrong key,
// progress and problems, German texts, settings feedback, editing folders and a large history.
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import {
  WEB_PROGRAM,
  startProgram,
  configuredConfig,
  expect,
  expectNoSeriousA11yViolations,
  screenshot,
  setLook,
  test,
  type KivrelApp,
} from "./fixtures";

// Records in the large history: the native side pages, sorts and searches them.
const COUNT = 100_000;
const LONG = "Quarterly reports of the regional offices and their archived drafts 2026"; // 69+ characters

function writeFiles(kivrel: KivrelApp, folder: string, files: Record<string, string>) {
  const dir = join(kivrel.tempDir, "folders", folder);
  mkdirSync(dir, { recursive: true });
  for (const [name, content] of Object.entries(files)) writeFileSync(join(dir, name), content);
}

const noSidewaysScroll = (page: Page) =>
  page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth);

test.describe("a folder with a long name", () => {
  test.use({
    config: configuredConfig({
      syncFolders: [
        { folderPath: `{temp}/folders/${LONG}`, collectionId: "col-reports", fileTypes: [".pdf", ".md"] },
        { folderPath: "{temp}/folders/short", collectionId: "col-notes" },
      ],
    }),
  });

  test("keeps its buttons in the card at 1024 and 600 pixels, with the path cut and whole in a tooltip", async ({
    page,
    kivrel,
  }) => {
    expect(LONG.length).toBeGreaterThanOrEqual(69);
    await kivrel.open(page);
    for (const width of [1024, 600]) {
      await page.setViewportSize({ width, height: 768 });
      for (const theme of ["light", "dark"] as const) {
        await setLook(page, "en", theme);
        const row = page.getByTestId("folder-row").first();
        for (const name of [/^Sync$/, /Edit folder/, /Remove Folder/]) {
          const button = row.getByRole("button", { name });
          await expect(button).toBeInViewport({ ratio: 1 });
          const box = (await button.boundingBox())!;
          const card = (await row.boundingBox())!;
          expect(box.x + box.width).toBeLessThanOrEqual(card.x + card.width);
        }
        expect(await noSidewaysScroll(page)).toBe(true);
        const path = row.getByTestId("folder-path");
        await expect(path).toHaveAttribute("title", join(kivrel.tempDir, "folders", LONG));
        expect(await path.evaluate((el) => el.scrollWidth > el.clientWidth)).toBe(true);
        await screenshot(page, `long-name-${width}-${theme}`);
      }
    }
  });
});

test.describe("with files to sync", () => {
  test.use({
    config: configuredConfig({
      syncFolders: [
        { folderPath: "{temp}/folders/a", collectionId: "col-reports" },
        { folderPath: "{temp}/folders/b", collectionId: "col-notes" },
        { folderPath: "{temp}/folders/c", collectionId: "col-notes" },
      ],
    }),
  });

  test("a stopped server is named once, and the Add Folder dialog says why it lists nothing", async ({
    page,
    kivrel,
  }) => {
    test.setTimeout(120_000);
    writeFiles(kivrel, "a", { "one.md": "1", "two.md": "2" });
    writeFiles(kivrel, "b", { "three.md": "3" });
    writeFiles(kivrel, "c", {});
    await kivrel.open(page);
    await kivrel.server.stop();
    await page.getByRole("button", { name: "Sync Now" }).click();
    const banner = page.getByTestId("folders-error");
    await expect(banner).toHaveText(/^Server unreachable: .+/, { timeout: 60_000 });
    await expect(banner).not.toContainText("errors");
    await screenshot(page, "server-down-banner-light-en");

    // The reload after a save lists the collections again and fails: the dialog says so and offers a retry.
    await page.reload();
    await page.getByRole("button", { name: "Add Folder" }).click();
    const dialog = page.getByRole("dialog", { name: "Add Folder" });
    const note = dialog.getByTestId("collections-unavailable");
    await expect(note).toContainText("The collections could not be loaded: failed to list collections:");
    await expect(note.getByRole("button", { name: "Retry" })).toBeVisible();
    await expect(dialog.getByRole("button", { name: "Select Folder" })).toBeDisabled();
    await expectNoSeriousA11yViolations(page, "add folder dialog without collections");
    await screenshot(page, "add-folder-unreachable-light-en");
    await setLook(page, "de", "dark");
    await page.getByRole("button", { name: "Ordner hinzufügen" }).click();
    await expect(page.getByRole("dialog").getByTestId("collections-unavailable")).toContainText(
      "Die Sammlungen konnten nicht geladen werden",
    );
    await screenshot(page, "add-folder-unreachable-dark-de");
  });

  test("the problems of the last run stay in a Problems card until a run of the folder succeeds", async ({
    page,
    kivrel,
  }) => {
    test.fixme(
      !readFileSync(join(import.meta.dirname, "../../src/app/app.cpp"), "utf8").includes("GetProblems"),
      "the native side has no GetProblems yet",
    );
    test.setTimeout(120_000);
    writeFiles(kivrel, "a", { "one.md": "1", "two.md": "2" });
    writeFiles(kivrel, "b", {});
    writeFiles(kivrel, "c", {});
    await kivrel.server.control("fail-uploads", {
      method: "POST",
      body: JSON.stringify({ count: 2, status: 500, message: "disk full" }),
    });
    await kivrel.open(page);
    await page.getByRole("button", { name: "Sync Now" }).click();
    const card = page.getByTestId("problems-card");
    await expect(card.getByRole("heading")).toHaveText("Problems (2)", { timeout: 30_000 });
    await expect(card.getByTestId("problem-row")).toHaveCount(2);
    await expect(card.getByTestId("problem-row").first()).toContainText("disk full");
    await expect(page.getByTestId("folder-problems")).toHaveText("Problems: 2");
    await page.reload();
    await expect(card.getByRole("heading")).toHaveText("Problems (2)");
    await card.getByRole("button", { name: "Hide details" }).click();
    await expect(card.getByTestId("problem-row")).toHaveCount(0);
    for (const [lang, theme] of [
      ["en", "light"],
      ["de", "dark"],
    ] as const) {
      await setLook(page, lang, theme);
      await expectNoSeriousA11yViolations(page, `problems card, ${theme}, ${lang}`);
      await screenshot(page, `problems-${theme}-${lang}`);
    }
    await setLook(page, "en", "light");
    await page.getByRole("button", { name: "Retry failed" }).click();
    await expect(card).toHaveCount(0, { timeout: 30_000 });
    const log = await page.evaluate(async () => {
      const r = await fetch("/bridge/call", {
        method: "POST",
        headers: {
          "Content-Type": "application/json",
          "X-Kivrel-Token": sessionStorage.getItem("kivrel-token") ?? "",
        },
        body: JSON.stringify({ method: "GetLogs", args: [] }),
      });
      return JSON.stringify(await r.json());
    });
    expect(log).toContain("disk full");
  });

  test("a long problem list renders only the rows in view, scrolls by keyboard, and each row retries and copies its path", async ({
    page,
    kivrel,
    context,
  }) => {
    test.setTimeout(120_000);
    const COUNT_FAILED = 60;
    writeFiles(
      kivrel,
      "a",
      Object.fromEntries(
        Array.from({ length: COUNT_FAILED }, (_, i) => [`f${String(i).padStart(2, "0")}.md`, `${i}`]),
      ),
    );
    writeFiles(kivrel, "b", {});
    writeFiles(kivrel, "c", {});
    await kivrel.server.control("fail-uploads", {
      method: "POST",
      body: JSON.stringify({ count: COUNT_FAILED, status: 500, message: "disk full" }),
    });
    await kivrel.open(page);
    await page.getByRole("button", { name: "Sync Now" }).click();
    const card = page.getByTestId("problems-card");
    await expect(card.getByRole("heading")).toHaveText(`Problems (${COUNT_FAILED})`, { timeout: 60_000 });
    const rows = card.getByTestId("problem-row");
    const rendered = await rows.count();
    expect(rendered).toBeGreaterThan(3);
    expect(rendered).toBeLessThan(20);

    // The list is the next stop after the card's own buttons, and scrolls from the keyboard.
    const list = card.getByTestId("problems-list");
    await card.getByRole("button", { name: "Hide details" }).focus();
    await page.keyboard.press("Tab");
    await expect(list).toBeFocused();
    await page.keyboard.press("End");
    const last = card.locator(`[aria-posinset="${COUNT_FAILED}"]`);
    await expect(last).toBeVisible();
    await expect(card.locator('[aria-posinset="1"]')).toHaveCount(0);
    expect(await rows.count()).toBeLessThan(20);
    await page.keyboard.press("Home");
    await expect(card.locator('[aria-posinset="1"]')).toBeVisible();

    // Copy puts the full path on the clipboard; the browser-mode page offers no "open folder".
    await context.grantPermissions(["clipboard-read", "clipboard-write"]);
    const first = rows.first();
    await first.getByRole("button", { name: /^Copy path: / }).click();
    await expect(first.getByRole("button", { name: /^Path copied: / })).toBeVisible();
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    expect(copied).toMatch(new RegExp(`/folders/a/f\\d\\d\\.md$`));
    await expect(card.getByRole("button", { name: /^Open its folder/ })).toHaveCount(0);

    for (const [lang, theme] of [
      ["en", "light"],
      ["en", "dark"],
      ["de", "light"],
      ["de", "dark"],
    ] as const) {
      await setLook(page, lang, theme);
      await expect(card).toBeVisible();
      await expectNoSeriousA11yViolations(page, `problem list, ${theme}, ${lang}`);
      await card.scrollIntoViewIfNeeded();
      await screenshot(page, `problem-list-${theme}-${lang}`);
    }
    await setLook(page, "en", "light");

    // While paused nothing starts: the folder rows' Sync and the rows' retry wait for Resume.
    await page.getByTestId("pause-toggle").click();
    await expect(page.getByTestId("pause-toggle")).toHaveText("Resume syncing");
    for (const sync of await page.getByRole("button", { name: "Sync", exact: true }).all())
      await expect(sync).toBeDisabled();
    await expect(rows.first().getByRole("button", { name: /^Retry this file: / })).toBeDisabled();
    await page.getByTestId("pause-toggle").click();
    await expect(page.getByTestId("pause-toggle")).not.toHaveText("Resume syncing");

    // Retrying one file syncs its folder again; the server takes them all this time.
    await rows
      .first()
      .getByRole("button", { name: /^Retry this file: / })
      .click();
    await expect(card).toHaveCount(0, { timeout: 60_000 });
  });

  test("progress sits at the top, counts handled files and shows failures apart; a bar follows on every section", async ({
    page,
    kivrel,
  }) => {
    test.setTimeout(120_000);
    writeFiles(kivrel, "a", Object.fromEntries(Array.from({ length: 6 }, (_, i) => [`f${i}.md`, `${i}`])));
    writeFiles(kivrel, "b", { "b1.md": "b" });
    writeFiles(kivrel, "c", { "c1.md": "c" });
    await kivrel.server.control("fail-uploads", {
      method: "POST",
      body: JSON.stringify({ count: 3, status: 500, message: "disk full" }),
    });
    await kivrel.server.control("fail", {
      method: "POST",
      body: JSON.stringify({ method: "POST", path: "/files", delayMs: 700 }),
    });
    await kivrel.open(page);
    await page.getByRole("button", { name: "Sync Now" }).click();
    const progress = page.getByTestId("progress-card");
    await expect(progress).toBeInViewport();
    await expect(progress.getByTestId("progress-failed")).toHaveText("3 failed", { timeout: 30_000 });
    const counts = await progress.getByTestId("progress-counts").textContent();
    // Done counts only the files that went; the failed ones stand apart.
    const [done, total] = /^(\d+) \/ (\d+) files/
      .exec(counts ?? "")!
      .slice(1)
      .map(Number);
    expect(done + 3).toBeLessThanOrEqual(total);
    await expect(progress.getByTestId("progress-folder")).toContainText("of 3");
    await screenshot(page, "progress-top-light-en");
    await page.getByRole("navigation").getByRole("button", { name: "Settings" }).click();
    await expect(page.getByTestId("run-bar")).toBeVisible();
    await screenshot(page, "progress-bar-settings-light-en");
    await expect(page.getByTestId("run-bar")).toHaveCount(0, { timeout: 30_000 });
  });

  test("folder rows tell their own state; a folder is edited in place", async ({ page, kivrel }) => {
    test.setTimeout(120_000);
    writeFiles(kivrel, "a", { "one.md": "1", "two.pdf": "%PDF-1.4 2" });
    writeFiles(kivrel, "b", {});
    writeFiles(kivrel, "c", {});
    await kivrel.open(page);
    const row = page.getByTestId("folder-row").first();
    await expect(row.getByTestId("folder-status")).toContainText("Not synced yet");
    // Browser mode cannot open folders in a file manager.
    await expect(row.getByRole("button", { name: /Open folder/ })).toHaveCount(0);
    await row.getByRole("button", { name: "Sync", exact: true }).click();
    await expect(row.getByTestId("folder-status")).toContainText("Files: 2", { timeout: 30_000 });
    await expect(row.getByTestId("folder-status")).toContainText(/Last synced (now|\d+ seconds? ago)/);

    await row.getByRole("button", { name: /Edit folder/ }).click();
    const dialog = page.getByRole("dialog", { name: /^Edit folder: a$/ });
    await dialog.getByRole("button", { name: "Team Notes", exact: true }).click();
    await dialog.getByRole("checkbox", { name: /Own file types/ }).click();
    await dialog.getByRole("checkbox", { name: /^PDF\b/ }).click();
    // A new collection asks what becomes of the copies in the old one.
    await dialog
      .getByTestId("old-copies")
      .getByRole("radio", { name: /^Leave them in/ })
      .click();
    await expectNoSeriousA11yViolations(page, "edit folder dialog");
    await screenshot(page, "edit-folder-light-en");
    await dialog.getByRole("button", { name: "Save", exact: true }).click();
    await expect(dialog).toBeHidden();
    await expect(row.getByTestId("folder-collection")).toHaveText("Team Notes");
    await expect(row.getByText("File types:")).toBeVisible();
    const saved = JSON.parse(readFileSync(kivrel.configPath, "utf8")) as {
      syncFolders: { folderPath: string; collectionId: string; fileTypes?: string[] }[];
    };
    expect(saved.syncFolders).toHaveLength(3);
    expect(saved.syncFolders[0].collectionId).toBe("col-notes");
    expect(saved.syncFolders[0].fileTypes).not.toContain(".pdf");
    expect(saved.syncFolders[0].fileTypes!.length).toBeGreaterThan(0);
  });
});

test.describe("with a wrong key", () => {
  test.use({ config: configuredConfig({ apiKey: "tw_wrong_key" }) });

  test("the connection test and a run both say that the key was refused", async ({ page, kivrel }) => {
    test.setTimeout(120_000);
    writeFiles(kivrel, "picked-folder", { "one.md": "1", "two.md": "2" });
    await kivrel.open(page);
    await page.getByRole("button", { name: "Sync Now" }).click();
    await expect(page.getByTestId("folders-error")).toHaveText("The server refused the API key", {
      timeout: 30_000,
    });
    await page.getByRole("navigation").getByRole("button", { name: "Settings" }).click();
    await page.getByRole("button", { name: "Test Connection" }).click();
    const status = page.getByTestId("test-status");
    await expect(status).toHaveText("✗ Connection failed: invalid API key");
    await expect(status).toHaveClass(/text-red-700/);
    await page.getByRole("button", { name: "Change", exact: true }).click();
    await page.getByLabel("API Key").fill(kivrel.server.apiKey);
    await page.getByRole("button", { name: "Test Connection" }).click();
    await expect(status).toHaveText("✓ Connected successfully");
    await screenshot(page, "settings-key-fixed-light-en");
  });
});

test.describe("settings feedback", () => {
  test.use({ config: configuredConfig() });

  test("testing is neutral, Save stays in reach and marks unsaved changes, file types say what overrides them", async ({
    page,
    kivrel,
  }) => {
    await kivrel.server.control("fail", {
      method: "POST",
      body: JSON.stringify({ method: "GET", path: "/health", delayMs: 1500, times: 1 }),
    });
    await kivrel.open(page);
    await page.getByRole("navigation").getByRole("button", { name: "Settings" }).click();
    await page.getByRole("button", { name: "Test Connection" }).click();
    const status = page.getByTestId("test-status");
    await expect(status).toHaveText("Testing...");
    await expect(status).toHaveClass(/text-muted-foreground/);
    await expect(status).not.toHaveClass(/text-red/);
    await expect(status).toHaveText("✓ Connected successfully");

    const save = page.getByRole("button", { name: "Save", exact: true });
    await expect(save).toBeInViewport();
    await expect(page.getByTestId("file-types-override")).toHaveText(
      "A folder with file types of its own uses those instead of these.",
    );
    await page.getByRole("radio", { name: "Watch for changes" }).click();
    await expect(page.getByTestId("unsaved")).toBeVisible();
    await page.mouse.wheel(0, 2000);
    await expect(save).toBeInViewport();
    for (const [lang, theme] of [
      ["en", "dark"],
      ["de", "light"],
    ] as const) {
      await setLook(page, lang, theme);
      await page
        .getByRole("navigation")
        .getByRole("button", { name: lang === "en" ? "Settings" : "Einstellungen" })
        .click();
      await expectNoSeriousA11yViolations(page, `settings, ${theme}, ${lang}`);
      await screenshot(page, `settings-footer-${theme}-${lang}`);
    }
  });
});

test.describe("in German", () => {
  test.use({
    pickFolders: ["neu"],
    config: configuredConfig({
      syncFolders: [
        { folderPath: "{temp}/folders/picked-folder", collectionId: "col-reports", fileTypes: [".md"] },
      ],
    }),
  });

  test("every text and date is German and nothing wraps or overflows at 1024 by 768", async ({
    page,
    kivrel,
  }) => {
    test.setTimeout(120_000);
    writeFiles(kivrel, "picked-folder", { "eins.md": "1" });
    await kivrel.open(page);
    await setLook(page, "de", "light");
    const row = page.getByTestId("folder-row");
    await expect(row.getByRole("button", { name: "Synchronisieren", exact: true })).toBeVisible();
    await expect(row.getByText("Dateitypen:")).toBeVisible();
    await page.getByRole("button", { name: "Jetzt synchronisieren" }).click();
    await expect(page.getByTestId("last-sync")).toHaveText(
      /^Letzte Synchronisierung: \d{2}\.\d{2}\.\d{4}, \d{2}:\d{2}$/,
      { timeout: 30_000 },
    );
    await expect(page.getByTestId("recently-synced")).toContainText("Synchronisiert");
    const nav = page.getByRole("navigation").getByRole("button");
    for (const button of await nav.all())
      expect((await button.boundingBox())!.height).toBeLessThanOrEqual(40);
    for (const name of ["Ordner", "Einstellungen", "Verlauf", "Protokolle"]) {
      await page.getByRole("navigation").getByRole("button", { name }).click();
      await expect(page.getByRole("heading", { level: 1 })).toBeVisible();
      expect(await noSidewaysScroll(page), name).toBe(true);
    }
    await page.getByRole("navigation").getByRole("button", { name: "Verlauf" }).click();
    await expect(page.getByTestId("history-row").first().getByRole("cell").nth(3)).toHaveText(
      /^\d{2}\.\d{2}\.\d{4}, \d{2}:\d{2}$/,
    );
    await page.getByRole("navigation").getByRole("button", { name: "Protokolle" }).click();
    await expect(page.getByTestId("log-row").first()).toContainText(/\d{2}\.\d{2}\.\d{4}, \d{2}:\d{2}/);

    // The wizard speaks German too.
    await page.getByRole("navigation").getByRole("button", { name: "Ordner" }).click();
    await row.getByRole("button", { name: /Ordner entfernen/ }).click();
    await page.getByRole("dialog").getByRole("button", { name: "Ordner entfernen" }).click();
    await expect(page.getByRole("heading", { name: "Vorminthal Kivrel einrichten" })).toBeVisible();
    await expect(page.getByText("Mit dem Server verbinden")).toBeVisible();
    await expect(page.getByLabel("Tarnwick-Basis-URL")).toBeVisible();
    await expect(page.getByRole("button", { name: "Verbindung testen" })).toBeDisabled();
    await expectNoSeriousA11yViolations(page, "wizard, light, de");
    await screenshot(page, "wizard-light-de");
  });
});

test.describe("a large history", () => {
  test.use({
    config: configuredConfig({
      syncFolders: [{ folderPath: "{temp}/folders/picked-folder", collectionId: "col-reports" }],
    }),
  });

  test("loads page by page, searches, filters and sorts", async ({ page, kivrel }) => {
    test.setTimeout(240_000);
    // A state database written before the program starts over it again; the
    // program may already have made it with newer columns, so columns are named.
    await kivrel.program.stop();
    const db = join(kivrel.appData, "Vorminthal-kivrel", "state.db");
    const inserted = execFileSync("python3", [
      "-c",
      `
import sqlite3, sys
c = sqlite3.connect(sys.argv[1])
c.execute("CREATE TABLE IF NOT EXISTS synced_files (id TEXT PRIMARY KEY, local_path TEXT NOT NULL UNIQUE, remote_file_id TEXT, collection_id TEXT NOT NULL, modified_at INTEGER NOT NULL, synced_at INTEGER NOT NULL, status TEXT DEFAULT 'synced')")
c.executemany("INSERT OR REPLACE INTO synced_files (id, local_path, remote_file_id, collection_id, modified_at, synced_at, status) VALUES (?,?,?,?,?,?,?)",
  ((f"id{i}", f"/docs/dir{i % 100}/file{i:06d}.md", f"r{i}", "col-reports", 1, 1_700_000_000 + i, "synced") for i in range(int(sys.argv[2]))))
c.commit()
print(c.execute("select count(*) from synced_files where collection_id='col-reports'").fetchone()[0])
`,
      db,
      String(COUNT),
    ]);
    const env: NodeJS.ProcessEnv = {
      ...process.env,
      APPDATA: kivrel.appData,
      DBUS_SESSION_BUS_ADDRESS: "disabled:",
    };
    delete env.DISPLAY;
    const program = await startProgram(WEB_PROGRAM, ["--port", "0"], env);
    try {
      expect(String(inserted).trim()).toBe(String(COUNT));
      await page.goto(program.line);
      // The Folders section counts the records natively as well. The first open
      // of this database builds the history indexes over 100,000 rows, which a
      // loaded machine takes a while for.
      await expect(page.getByTestId("recently-synced").getByRole("heading")).toHaveText(
        "Recently Synced (100000)",
        { timeout: 45_000 },
      );
      await page.getByRole("navigation").getByRole("button", { name: "Last Synced" }).click();
      const rows = page.getByTestId("history-row");
      // Every answer is one small page, even in a debug build.
      const quick = { timeout: 10_000 };
      await expect(page.getByTestId("history-count")).toHaveText("100,000 of 100,000 files", quick);
      await expect(rows.first().getByRole("cell").first()).toHaveText("file099999.md", quick);
      expect(await rows.count()).toBeLessThan(60);
      await page.getByTestId("history-list").evaluate((el) => (el.scrollTop = el.scrollHeight));
      await expect(rows.last().getByRole("cell").first()).toHaveText("file000000.md", quick);
      expect(await rows.count()).toBeLessThan(60);

      // Oldest first, then by name: the native side sorts all records, not the page the ones it has.
      await page.getByRole("button", { name: "Synced At" }).click();
      await expect(rows.first().getByRole("cell").first()).toHaveText("file000000.md", quick);
      await page.getByRole("button", { name: "File Name" }).click();
      await expect(rows.first().getByRole("cell").first()).toHaveText("file000000.md", quick);
      await page.getByRole("button", { name: "File Name" }).click();
      await expect(rows.first().getByRole("cell").first()).toHaveText("file099999.md", quick);

      await page.getByRole("searchbox").fill("file00123");
      await expect(page.getByTestId("history-count")).toHaveText("10 of 100,000 files", quick);
      await expect(rows.first().getByRole("cell").first()).toHaveText("file001239.md", quick);
      await page.getByRole("button", { name: "File Name" }).click();
      await expect(rows.first().getByRole("cell").first()).toHaveText("file001230.md", quick);
      await expect(rows).toHaveCount(10);
      // A wildcard is a plain character to the search.
      await page.getByRole("searchbox").fill("file_0123");
      await expect(page.getByTestId("history-count")).toHaveText("0 of 100,000 files", quick);
      await expect(page.getByText("No files match")).toBeVisible();
      await page.getByRole("searchbox").fill("file00123");
      await page.getByLabel("Collection").selectOption({ label: "Reports" });
      await expect(page.getByTestId("history-count")).toHaveText("10 of 100,000 files", quick);
      await expectNoSeriousA11yViolations(page, "history with search");
      await screenshot(page, "history-large-light-en");
    } finally {
      await page.close();
      await program.stop();
    }
  });
});
