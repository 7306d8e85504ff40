import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { expect, expectNoSeriousA11yViolations, screenshot, setLook, test, unusedPort } from "./fixtures";

const INVALID_URL = "Invalid URL — enter a valid base URL, e.g. https://tarnwick.example.com";

test("a new user goes through the setup wizard and lands in the main layout", async ({ page, kivrel }) => {
  await kivrel.open(page);
  await expect(page.getByRole("heading", { name: "Setup Vorminthal Kivrel" })).toBeVisible();
  await expect(page.getByText("Configure your sync settings")).toBeVisible();
  await expect(page.getByRole("heading", { name: "Connect to Server" })).toBeVisible();
  await expectNoSeriousA11yViolations(page, "wizard step 1");
  await screenshot(page, "wizard-1-light-en");

  const url = page.getByLabel("Tarnwick Base URL");
  const key = page.getByLabel("API Key");
  const check = page.getByRole("button", { name: "Test Connection" });
  await expect(url).toHaveAttribute("placeholder", "https://tarnwick.example.com");
  await expect(check).toBeDisabled();
  // Plain http to another computer is named before anything is sent.
  const clear = page.getByTestId("unencrypted-notice");
  await url.fill("http://192.0.2.1");
  await expect(clear).toHaveText("Not encrypted: the API key and your files travel in the clear");
  await url.fill("http://127.0.0.1:9000");
  await expect(clear).toHaveCount(0);
  await url.fill("   ");
  await expect(check).toBeDisabled();
  await key.fill(kivrel.server.apiKey);

  await check.click();
  await expect(page.getByRole("alert")).toHaveText("Server URL is required");

  await url.fill("http://tarnwick.local:99999");
  await check.click();
  await expect(page.getByRole("alert")).toHaveText(INVALID_URL);

  // Nothing listens on this port: the check says so plainly, the program's text behind Details,
  // and the field shows the scheme chosen for a loopback address typed without one.
  const port = await unusedPort();
  await url.fill(`127.0.0.1:${port}/`);
  await check.click();
  const failure = page.getByRole("alert");
  await expect(failure).toContainText("The server could not be reached.");
  await expect(url).toHaveValue(`http://127.0.0.1:${port}/tarnwick/rag/api`);
  const detail = failure.getByText(`http://127.0.0.1:${port}/tarnwick/rag/api: `);
  await expect(detail).toBeHidden();
  await failure.getByText("Details").click();
  await expect(detail).toBeVisible();
  await expect(page.getByRole("heading", { name: "Connect to Server" })).toBeVisible();
  await screenshot(page, "wizard-1-error-light-en");

  await url.fill(kivrel.server.baseUrl + "/");
  await check.click();
  await expect(page.getByRole("heading", { name: "Select Collection" })).toBeVisible();
  await expect(page.getByRole("alert")).toHaveCount(0);
  await expect(page.getByText("Choose the collection where files will be synced")).toBeVisible();
  const choices = page.getByRole("button", { name: /Reports|Team Notes/ });
  await expect(choices).toHaveText(["Reports", "Team Notes"]);
  await expectNoSeriousA11yViolations(page, "wizard step 2");
  await screenshot(page, "wizard-2-light-en");

  // Back returns to the server step with what was entered; the check leads on again.
  await page.getByRole("button", { name: "Back" }).click();
  await expect(page.getByRole("heading", { name: "Connect to Server" })).toBeVisible();
  await expect(url).toHaveValue(kivrel.server.apiUrl);
  await expect(key).toHaveValue(kivrel.server.apiKey);
  await expect(page.getByRole("button", { name: "Back" })).toHaveCount(0);
  await check.click();
  await expect(page.getByRole("heading", { name: "Select Collection" })).toBeVisible();

  await page.getByRole("button", { name: "Team Notes" }).click();
  await expect(page.getByRole("heading", { name: "Select Folder to Sync" })).toBeVisible();
  await expect(page.getByRole("button", { name: "Continue" })).toHaveCount(0);
  await page.getByRole("button", { name: "Select Folder" }).click();
  const folderField = page.getByLabel("Folder path");
  await expect(folderField).toHaveValue(kivrel.pickFolders[0]);
  await expect(page.getByRole("button", { name: "Change Folder" })).toBeVisible();
  await expectNoSeriousA11yViolations(page, "wizard step 3");
  await page.getByRole("button", { name: "Back" }).click();
  await expect(page.getByRole("heading", { name: "Select Collection" })).toBeVisible();
  await page.getByRole("button", { name: "Reports" }).click();
  await expect(folderField).toHaveValue(kivrel.pickFolders[0]);
  await page.getByRole("button", { name: "Continue" }).click();
  await expect(page.getByRole("heading", { name: "Review Configuration" })).toBeVisible();
  await expect(page.getByText("Reports", { exact: true })).toBeVisible();
  await page.getByRole("button", { name: "Back" }).click();
  await page.getByRole("button", { name: "Back" }).click();
  await page.getByRole("button", { name: "Team Notes" }).click();
  await page.getByRole("button", { name: "Continue" }).click();

  await expect(page.getByRole("heading", { name: "Review Configuration" })).toBeVisible();
  await expect(page.getByText(kivrel.server.apiUrl, { exact: true })).toBeVisible();
  await expect(page.getByText("Team Notes", { exact: true })).toBeVisible();
  await expect(page.getByText(kivrel.pickFolders[0], { exact: true })).toBeVisible();
  await expectNoSeriousA11yViolations(page, "wizard step 4");
  await screenshot(page, "wizard-4-light-en");

  await page.getByRole("button", { name: "Complete Setup" }).click();
  await expect(page.getByRole("banner").getByText("File Sync")).toBeVisible();
  await expect(page.getByRole("button", { name: "Folders" })).toHaveAttribute("aria-current", "page");

  const stored = JSON.parse(readFileSync(kivrel.configPath, "utf8"));
  expect(stored.serverUrl).toBe(kivrel.server.apiUrl);
  expect(stored.syncMode).toBe("manual");
  expect(stored.syncInterval).toBe(15);
  expect(stored.syncFolders).toMatchObject([
    { folderPath: kivrel.pickFolders[0], collectionId: "col-notes" },
  ]);
  expect(stored.apiKey).not.toBe("");
});

test.describe("closed picker", () => {
  test.use({ pickFolders: [""] });

  test("closing the folder picker keeps step 3 without a folder", async ({ page, kivrel }) => {
    await kivrel.open(page);
    await page.getByLabel("Tarnwick Base URL").fill(kivrel.server.baseUrl);
    await page.getByLabel("API Key").fill(kivrel.server.apiKey);
    await page.getByRole("button", { name: "Test Connection" }).click();
    await page.getByRole("button", { name: "Reports" }).click();
    await page.getByRole("button", { name: "Select Folder" }).click();
    // The picker answered "": nothing changes.
    await expect(page.getByRole("button", { name: "Select Folder" })).toBeVisible();
    await expect(page.getByRole("button", { name: "Continue" })).toHaveCount(0);
    await expect(page.getByRole("alert")).toHaveCount(0);
  });
});

test.describe("server without collections", () => {
  test("step 2 says so and offers only the way back", async ({ page, kivrel }) => {
    await kivrel.server.control("fail", {
      method: "POST",
      body: JSON.stringify({
        method: "GET",
        path: "/api/collections",
        status: 200,
        body: { collections: [] },
      }),
    });
    await kivrel.open(page);
    await page.getByLabel("Tarnwick Base URL").fill(kivrel.server.baseUrl);
    await page.getByLabel("API Key").fill(kivrel.server.apiKey);
    await page.getByRole("button", { name: "Test Connection" }).click();
    await expect(page.getByText("No collections available")).toBeVisible();
    await expect(page.getByRole("button")).toHaveText(["Back"]);
    await page.getByRole("button", { name: "Back" }).click();
    await expect(page.getByLabel("Tarnwick Base URL")).toHaveValue(kivrel.server.apiUrl);
  });
});

test("a wrong API key fails the check with the server's answer", async ({ page, kivrel }) => {
  await kivrel.open(page);
  await page.getByLabel("Tarnwick Base URL").fill(kivrel.server.baseUrl);
  await page.getByLabel("API Key").fill("tw_wrong");
  await page.getByRole("button", { name: "Test Connection" }).click();
  await expect(page.getByRole("alert")).toContainText("The server refused the API key.");
  await expect(page.getByRole("heading", { name: "Connect to Server" })).toBeVisible();
  await expect(page.getByLabel("API Key")).toHaveValue("tw_wrong");
});

test("a failed save returns to the review with the entries and the error", async ({ page, kivrel }) => {
  await kivrel.open(page);
  await page.getByLabel("Tarnwick Base URL").fill(kivrel.server.baseUrl);
  await page.getByLabel("API Key").fill(kivrel.server.apiKey);
  await page.getByRole("button", { name: "Test Connection" }).click();
  await page.getByRole("button", { name: "Reports" }).click();
  await page.getByRole("button", { name: "Select Folder" }).click();
  await page.getByRole("button", { name: "Continue" }).click();

  // A directory where the configuration file belongs makes the save fail.
  mkdirSync(kivrel.configPath, { recursive: true });
  expect(dirname(kivrel.configPath)).toContain("Vorminthal-kivrel");
  await page.getByRole("button", { name: "Complete Setup" }).click();

  await expect(page.getByRole("alert")).toBeVisible();
  await expect(page.getByRole("heading", { name: "Review Configuration" })).toBeVisible();
  await expect(page.getByText(kivrel.pickFolders[0], { exact: true })).toBeVisible();
  await expect(page.getByText("Reports", { exact: true })).toBeVisible();
  await expect(page.getByRole("button", { name: "Complete Setup" })).toBeEnabled();
  await screenshot(page, "wizard-4-save-failed-light-en");
});

test.describe("browser mode without a display", () => {
  test.use({ pickFolders: [] });

  const looks = [
    {
      lang: "en",
      theme: "light",
      texts: {
        noDialog: "cannot open here",
        browse: "Browse…",
        choose: "Use this folder",
        up: "Up one folder",
        hidden: "Show hidden folders",
        start: "Start the first sync now",
        watch: "Watch for changes",
        complete: "Complete Setup",
        title: "Choose a folder",
        notAbsolute: "Enter the folder's full path",
        details: "Details",
        path: "Folder path",
        test: "Test Connection",
        select: "Select Folder",
        cont: "Continue",
      },
    },
    {
      lang: "de",
      theme: "dark",
      texts: {
        noDialog: "kann hier nicht geöffnet werden",
        browse: "Durchsuchen…",
        choose: "Diesen Ordner verwenden",
        up: "Eine Ebene höher",
        hidden: "Versteckte Ordner zeigen",
        start: "Erste Synchronisierung jetzt starten",
        watch: "Auf Änderungen achten",
        complete: "Einrichtung abschließen",
        title: "Ordner wählen",
        notAbsolute: "Geben Sie den vollständigen Pfad",
        details: "Details",
        path: "Ordnerpfad",
        test: "Verbindung testen",
        select: "Ordner auswählen",
        cont: "Weiter",
      },
    },
  ] as const;

  for (const look of looks) {
    test(`the whole wizard adds a folder by its path and the page's browser (${look.lang}, ${look.theme})`, async ({
      page,
      kivrel,
    }) => {
      const x = look.texts;
      const docs = join(kivrel.tempDir, "folders", "docs");
      for (const d of ["a", "b", ".hidden"]) mkdirSync(join(docs, d), { recursive: true });
      writeFileSync(join(docs, "b", "note.txt"), "first sync");

      await kivrel.open(page);
      await setLook(page, look.lang, look.theme);
      // Typed without a scheme: the program picks http for this computer and the field shows it.
      await page.getByLabel(/Tarnwick/).fill(kivrel.server.baseUrl.replace("http://", ""));
      await page.getByLabel(/API/).fill(kivrel.server.apiKey);
      await page.getByRole("button", { name: x.test }).click();
      await page.getByRole("button", { name: "Team Notes" }).click();

      // The system's dialog cannot open without a display: the page says so and opens its browser.
      await page.getByRole("button", { name: x.select }).click();
      await expect(page.getByTestId("no-folder-dialog")).toContainText(x.noDialog);
      const browser = page.getByRole("dialog", { name: x.title });
      await expect(browser).toBeVisible();
      await browser.getByRole("button", { name: /^(Cancel|Abbrechen)$/ }).click();
      await expect(browser).toBeHidden();

      const field = page.getByLabel(x.path);
      await field.fill(join(docs, "a"));
      await page.getByRole("button", { name: x.browse }).click();
      await expect(browser.getByTestId("browser-path")).toHaveText(join(docs, "a"));
      await browser.getByRole("button", { name: x.up }).click();
      await expect(browser.getByTestId("browser-path")).toHaveText(docs);
      const list = browser.getByRole("list");
      await expect(list.getByRole("button")).toHaveText(["a", "b"]);
      await browser.getByLabel(x.hidden).click();
      await expect(list.getByRole("button")).toHaveText([".hidden", "a", "b"]);
      await list.getByRole("button", { name: "b" }).focus();
      await page.keyboard.press("Enter");
      await expect(browser.getByTestId("browser-path")).toHaveText(join(docs, "b"));
      await expectNoSeriousA11yViolations(page, `folder browser ${look.lang} ${look.theme}`);
      await screenshot(page, `wizard-browser-${look.theme}-${look.lang}`);
      await browser.getByRole("button", { name: x.choose }).click();
      await expect(browser).toBeHidden();
      await expect(field).toHaveValue(join(docs, "b"));

      // A path that cannot be synced is refused in the page's language, the reason behind Details.
      await field.fill("docs/b");
      await page.getByRole("button", { name: x.cont }).click();
      const refusal = page.getByRole("alert");
      await expect(refusal).toContainText(x.notAbsolute);
      await refusal.getByText(x.details).click();
      await expect(refusal).toContainText("folder path must be absolute: docs/b");
      await screenshot(page, `wizard-3-refused-${look.theme}-${look.lang}`);

      await field.fill(join(docs, "b"));
      await page.getByRole("button", { name: x.cont }).click();
      await page.getByText(x.watch, { exact: true }).click();
      await expect(page.getByLabel(x.start)).toBeChecked();
      await expectNoSeriousA11yViolations(page, `wizard step 4 ${look.lang} ${look.theme}`);
      await screenshot(page, `wizard-4-sync-${look.theme}-${look.lang}`);
      await page.getByRole("button", { name: x.complete }).click();

      // The first sync starts on its own once the setup is saved.
      await expect
        .poll(async () => ((await kivrel.server.control("files")) as { files: unknown[] }).files.length)
        .toBe(1);
      const stored = JSON.parse(readFileSync(kivrel.configPath, "utf8"));
      expect(stored.serverUrl).toBe(kivrel.server.apiUrl);
      expect(stored.syncMode).toBe("watcher");
      expect(stored.syncFolders).toMatchObject([{ folderPath: join(docs, "b"), collectionId: "col-notes" }]);
    });
  }
});
