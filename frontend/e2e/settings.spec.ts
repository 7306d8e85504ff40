import { mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { configuredConfig, expect, test } from "./fixtures";

// The picker answers a second folder: a folder may be configured only once.
test.use({ config: configuredConfig(), pickFolders: ["second-folder"] });

test("connection test, interval field and save rules", async ({ page, kivrel }) => {
  await kivrel.open(page);
  await page.getByRole("navigation").getByRole("button", { name: "Settings" }).click();
  await expect(page.getByRole("heading", { name: "Settings", level: 1 })).toBeVisible();
  const save = page.getByRole("button", { name: "Save", exact: true });
  await expect(save).toBeDisabled();
  await expect(page.getByRole("button", { name: "Quit Application" })).toHaveCount(0);
  await expect(page.getByRole("button", { name: "Clear Sync History (Coming soon)" })).toBeDisabled();

  // A URL without the API path is normalised into the field by the test, which enables Save.
  const url = page.getByLabel("Tarnwick Base URL");
  await expect(url).toHaveValue(kivrel.server.apiUrl);
  await url.fill(kivrel.server.baseUrl);
  await page.getByRole("button", { name: "Test Connection" }).click();
  const status = page.getByTestId("test-status");
  await expect(status).toHaveText("✓ Connected successfully");
  await expect(status).toHaveClass(/text-success/);
  await expect(url).toHaveValue(kivrel.server.apiUrl);
  await expect(save).toBeEnabled();

  // The health check needs no key; a server that answers it badly fails the test.
  await kivrel.server.control("fail", {
    method: "POST",
    body: JSON.stringify({ method: "GET", path: "/health", status: 503, times: 1 }),
  });
  await page.getByRole("button", { name: "Test Connection" }).click();
  await expect(status).toHaveText(
    `✗ Connection failed: ${kivrel.server.apiUrl}: unexpected status code: 503`,
  );
  await expect(status).toHaveClass(/text-red-700/);
  await url.fill("");
  await page.getByRole("button", { name: "Test Connection" }).click();
  await expect(status).toHaveText("Server URL is required");

  // The interval field may be empty while it is edited; Save checks it and says what is wrong.
  await page.getByRole("radio", { name: "Scheduled" }).click();
  await expect(page.getByTestId("background-notice")).toBeVisible();
  const interval = page.getByLabel("Interval");
  await expect(interval).toHaveValue("15");
  await interval.press("End");
  await interval.press("Backspace");
  await interval.press("Backspace");
  await expect(interval).toHaveValue("");
  await interval.pressSequentially("30");
  await expect(interval).toHaveValue("30");
  for (const bad of ["0", "-3", "", "2.5"]) {
    await interval.fill(bad);
    await expect(interval).toHaveValue(bad);
    await save.click();
    await expect(page.getByRole("alert")).toHaveText(
      "Enter the interval as a whole number of minutes, at least 1.",
    );
    await expect(interval).toHaveAttribute("aria-invalid", "true");
  }
  await interval.fill("90");
  await expect(interval).toHaveValue("90");
  await expect(page.getByRole("alert")).toHaveCount(0);
  // Clicks in the interval row do not pick the option again, and "manual" hides the row.
  await page.getByRole("radio", { name: "Manual" }).click();
  await expect(interval).toHaveCount(0);
  await expect(page.getByTestId("background-notice")).toHaveCount(0);
  // Back to the stored mode still counts as a change.
  await expect(save).toBeEnabled();
});

test("watcher mode, saved, shows Quit and syncs a changed file by itself", async ({ page, kivrel }) => {
  test.setTimeout(120_000);
  await kivrel.open(page);
  await page.getByRole("navigation").getByRole("button", { name: "Settings" }).click();
  await page.getByText("Watch for changes", { exact: true }).click();
  await expect(page.getByRole("radio", { name: "Watch for changes" })).toBeChecked();
  await expect(page.getByTestId("background-notice")).toHaveText(/closing the window will hide the app/);
  await expect(page.getByRole("button", { name: "Quit Application" })).toHaveCount(0);
  await expect(page.getByTestId("unsaved")).toHaveText("Unsaved changes");
  await page.getByRole("button", { name: "Save", exact: true }).click();

  await expect(page.getByTestId("toast")).toHaveText("Settings saved");
  await expect(page.getByTestId("unsaved")).toHaveCount(0);
  await expect(page.getByRole("button", { name: "Quit Application" })).toBeVisible();
  await expect(page.getByRole("radio", { name: "Watch for changes" })).toBeChecked();
  await expect(page.getByRole("button", { name: "Save", exact: true })).toBeDisabled();
  const saved = JSON.parse(readFileSync(kivrel.configPath, "utf8")) as Record<string, unknown>;
  expect(saved.syncMode ?? saved.SyncMode).toBe("watcher");

  await page.getByRole("navigation").getByRole("button", { name: "Folders" }).click();
  const folder = join(kivrel.tempDir, "folders", "picked-folder");
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, "changed.md"), "# changed by hand");
  await expect(page.getByTestId("recently-synced").getByText("changed.md", { exact: true })).toBeVisible({
    timeout: 60_000,
  });
  await expect(page.getByTestId("last-sync")).toBeVisible();
});

test("changed file types are saved and kept after a reload", async ({ page, kivrel }) => {
  await kivrel.open(page);
  await page.getByRole("navigation").getByRole("button", { name: "Settings" }).click();
  const box = (name: string) => page.getByRole("checkbox", { name: new RegExp(`^${name}\\b`) });
  // Stored: .pdf, .txt, .md.
  await expect(box("PDF")).toBeChecked();
  await expect(box("Text")).toBeChecked();
  await expect(box("OpenDocument")).not.toBeChecked();
  // Text is only partly stored, so a click completes it instead of removing it.
  await box("Text").click();
  await expect(box("Text")).toBeChecked();
  await box("OpenDocument").click();
  await box("PDF").click();
  await expect(box("PDF")).not.toBeChecked();
  await page.getByRole("button", { name: "Save", exact: true }).click();
  await expect(page.getByRole("button", { name: "Save", exact: true })).toBeDisabled();

  await page.reload();
  await page.getByRole("navigation").getByRole("button", { name: "Settings" }).click();
  await expect(box("OpenDocument")).toBeChecked();
  await expect(box("PDF")).not.toBeChecked();
  await expect(box("Text")).toBeChecked();

  // A folder change afterwards leaves the stored list alone.
  await page.getByRole("navigation").getByRole("button", { name: "Folders" }).click();
  await page.getByRole("button", { name: "Add Folder" }).click();
  const dialog = page.getByRole("dialog", { name: "Add Folder" });
  await dialog.getByRole("button", { name: "Reports", exact: true }).click();
  await dialog.getByRole("button", { name: "Select Folder" }).click();
  await expect(page.getByTestId("folder-row")).toHaveCount(2);
  await page.getByRole("navigation").getByRole("button", { name: "Settings" }).click();
  await expect(box("OpenDocument")).toBeChecked();
  await expect(box("PDF")).not.toBeChecked();
});

test("a failed save keeps the entries and says why; so does a failed folder add", async ({
  page,
  kivrel,
}) => {
  await kivrel.open(page);
  // A directory where the configuration file belongs makes every save fail.
  rmSync(kivrel.configPath);
  mkdirSync(kivrel.configPath);

  await page.getByRole("navigation").getByRole("button", { name: "Settings" }).click();
  await page.getByRole("radio", { name: "Scheduled" }).click();
  await page.getByLabel("Interval").fill("45");
  await page.getByRole("button", { name: "Save", exact: true }).click();
  await expect(page.getByTestId("settings-error")).toHaveText(/^failed to save config: .+/);
  await expect(page.getByRole("radio", { name: "Scheduled" })).toBeChecked();
  await expect(page.getByLabel("Interval")).toHaveValue("45");
  await expect(page.getByRole("button", { name: "Save", exact: true })).toBeEnabled();

  // The entries are still unsaved: leaving asks first.
  await page.getByRole("navigation").getByRole("button", { name: "Folders" }).click();
  await page
    .getByRole("dialog", { name: "Leave without saving?" })
    .getByRole("button", { name: "Discard changes" })
    .click();
  await expect(page.getByTestId("folders-error")).toHaveText(/^failed to save config: .+/);
  await page.getByRole("button", { name: "Add Folder" }).click();
  const dialog = page.getByRole("dialog", { name: "Add Folder" });
  await dialog.getByRole("button", { name: "Reports", exact: true }).click();
  await dialog.getByRole("button", { name: "Select Folder" }).click();
  await expect(dialog.getByRole("alert")).toHaveText(/^failed to save config: .+/);
  await expect(dialog.getByRole("button", { name: "Reports", exact: true })).toHaveAttribute(
    "aria-pressed",
    "true",
  );
  await expect(page.getByTestId("folder-row")).toHaveCount(1);
});

test("the API key stays on the native side: masked, changed on request, never sent to the page", async ({
  page,
  kivrel,
}) => {
  const traffic: Promise<string>[] = [];
  page.on("request", (r) => {
    if (r.url().includes("/bridge/")) traffic.push(Promise.resolve(r.postData() ?? ""));
  });
  page.on("response", (r) => {
    if (r.url().includes("/bridge/call")) traffic.push(r.text().catch(() => ""));
  });
  await kivrel.open(page);
  await page.getByRole("navigation").getByRole("button", { name: "Settings" }).click();
  await expect(page.getByTestId("api-key-masked")).toBeVisible();
  await expect(page.getByLabel("API Key")).toHaveCount(0);
  const status = page.getByTestId("test-status");
  await page.getByRole("button", { name: "Test Connection" }).click();
  await expect(status).toHaveText("✓ Connected successfully");

  // Another address gets no stored key: the page asks for it before anything is sent.
  const url = page.getByLabel("Tarnwick Base URL");
  await url.fill("http://192.0.2.1");
  await expect(page.getByTestId("unencrypted-notice")).toHaveText(
    "Not encrypted: the API key and your files travel in the clear",
  );
  await page.getByRole("button", { name: "Test Connection" }).click();
  await expect(status).toHaveText("Enter the API key again for a new server address");
  await expect(page.getByLabel("API Key")).toBeVisible();
  await page.getByRole("button", { name: "Keep the stored key" }).click();
  await url.fill(kivrel.server.apiUrl);
  await expect(page.getByTestId("unencrypted-notice")).toHaveCount(0);

  // A save without a new key keeps the stored one.
  await page.getByRole("radio", { name: "Scheduled" }).click();
  await page.getByRole("button", { name: "Save", exact: true }).click();
  await expect(page.getByTestId("toast")).toHaveText("Settings saved");
  await expect(page.getByTestId("api-key-masked")).toBeVisible();
  await page.getByRole("button", { name: "Test Connection" }).click();
  await expect(status).toHaveText("✓ Connected successfully");
  const saved = JSON.parse(readFileSync(kivrel.configPath, "utf8")) as { apiKey: string };
  expect(saved.apiKey).not.toBe("");

  const seen = await Promise.all(traffic);
  expect(seen.length).toBeGreaterThan(0);
  for (const text of seen) expect(text).not.toContain(kivrel.server.apiKey);
});
