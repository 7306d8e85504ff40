import { type Page } from "@playwright/test";
import { configuredConfig, expect, expectNoSeriousA11yViolations, screenshot, test } from "./fixtures";

/** The names of the scripts the page fetched so far, in order, kept up to date. */
function fetchedScripts(page: Page): string[] {
  const names: string[] = [];
  page.on("request", (r) => {
    const path = new URL(r.url()).pathname;
    if (path.startsWith("/assets/") && path.endsWith(".js")) names.push(path.slice("/assets/".length));
  });
  return names;
}

test.use({ config: configuredConfig() });

test("a configured start shows the main layout with four sections", async ({ page, kivrel }) => {
  const scripts = fetchedScripts(page);
  await kivrel.open(page);
  const header = page.getByRole("banner");
  await expect(header.getByText("File Sync")).toBeVisible();
  const nav = page.getByRole("navigation");
  await expect(nav.getByRole("button")).toHaveText(["Folders", "Settings", "Last Synced", "Logs"]);
  await expect(nav.getByRole("button", { name: "Folders" })).toHaveAttribute("aria-current", "page");
  await expectNoSeriousA11yViolations(page, "layout, light", ["main"]);
  await screenshot(page, "layout-light-en");
  // The first screen needs its entry script alone; the other sections come when first shown.
  await expect(page.getByRole("heading", { name: "Synced Folders", level: 1 })).toBeVisible();
  expect(scripts).toEqual([expect.stringMatching(/^index-[\w-]+\.js$/)]);

  await nav.getByRole("button", { name: "Logs" }).click();
  await expect(page.getByRole("heading", { name: "Application Logs", level: 1 })).toBeVisible();
  expect(scripts).toContainEqual(expect.stringMatching(/^LogsSection-/));
  await nav.getByRole("button", { name: "Settings" }).click();
  await expect(page.getByRole("heading", { name: "Settings", level: 1 })).toBeVisible();
  await nav.getByRole("button", { name: "Last Synced" }).click();
  await expect(page.getByRole("heading", { name: "Sync History", level: 1 })).toBeVisible();
  expect(scripts.filter((s) => /^(de|SetupWizard)-/.test(s))).toEqual([]);
  // Each chunk is fetched once, however often its section is shown again.
  await nav.getByRole("button", { name: "Logs" }).click();
  await expect(page.getByRole("heading", { name: "Application Logs", level: 1 })).toBeVisible();
  expect(new Set(scripts).size).toBe(scripts.length);
  await expect(nav.getByRole("button", { name: "Logs" })).toHaveAttribute("aria-current", "page");
  await expect(nav.getByRole("button", { name: "Folders" })).not.toHaveAttribute("aria-current", "page");
  // Wide window: choosing keeps the sidebar open.
  await expect(page.locator("aside")).toHaveAttribute("data-state", "open");
});

test("language and theme are switched at once and kept after a reload", async ({ page, kivrel }) => {
  const scripts = fetchedScripts(page);
  await kivrel.open(page);
  expect(await page.evaluate(() => localStorage.getItem("kivrel-language"))).toBeNull();
  await expect(page.locator("html")).toHaveClass(/\blight\b/);

  await page.getByRole("button", { name: "Language" }).click();
  const english = page.getByRole("menuitem", { name: "English" });
  await expect(english).toHaveCSS("font-weight", "700");
  await expect(page.getByRole("menuitem", { name: "Deutsch" })).not.toHaveCSS("font-weight", "700");
  // The German table is fetched when German is chosen, not before.
  expect(scripts.filter((s) => s.startsWith("de-"))).toEqual([]);
  await page.getByRole("menuitem", { name: "Deutsch" }).click();
  await expect(page.getByRole("banner").getByText("Datei-Synchronisation")).toBeVisible();
  expect(scripts.filter((s) => s.startsWith("de-"))).toHaveLength(1);
  await expect(page.locator("html")).toHaveAttribute("lang", "de");
  await expect(page.getByRole("navigation").getByRole("button")).toHaveText([
    "Ordner",
    "Einstellungen",
    "Verlauf",
    "Protokolle",
  ]);
  expect(await page.evaluate(() => localStorage.getItem("kivrel-language"))).toBe("de");
  await screenshot(page, "layout-light-de");

  await page.getByRole("button", { name: "Design umschalten" }).click();
  await expect(page.getByRole("menuitem")).toHaveText(["Hell", "Dunkel", "System"]);
  await page.getByRole("menuitem", { name: "Dunkel" }).click();
  await expect(page.locator("html")).toHaveClass(/\bdark\b/);
  await expect(page.locator("body")).toHaveCSS("background-color", "rgb(18, 18, 18)");
  await expectNoSeriousA11yViolations(page, "layout, dark", ["main"]);
  await screenshot(page, "layout-dark-de");

  await page.reload();
  await expect(page.getByRole("banner").getByText("Datei-Synchronisation")).toBeVisible();
  await expect(page.locator("html")).toHaveClass(/\bdark\b/);
  expect(await page.evaluate(() => localStorage.getItem("kivrel-theme"))).toBe("dark");

  await page.getByRole("button", { name: "Sprache" }).click();
  await expect(page.getByRole("menuitem", { name: "Deutsch" })).toHaveCSS("font-weight", "700");
  await page.getByRole("menuitem", { name: "English" }).click();
  await expect(page.getByRole("banner").getByText("File Sync")).toBeVisible();
  await screenshot(page, "layout-dark-en");
  await page.getByRole("button", { name: "Toggle theme" }).click();
  await page.getByRole("menuitem", { name: "Light" }).click();
  await expect(page.locator("html")).toHaveClass(/\blight\b/);
  await expect(page.locator("body")).toHaveCSS("background-color", "rgb(255, 255, 255)");
});

test("the system theme follows the colour scheme; a fixed choice does not", async ({ page, kivrel }) => {
  await page.emulateMedia({ colorScheme: "dark" });
  await kivrel.open(page);
  await expect(page.locator("html")).toHaveClass(/\bdark\b/);
  await page.emulateMedia({ colorScheme: "light" });
  await expect(page.locator("html")).toHaveClass(/\blight\b/);

  await page.getByRole("button", { name: "Toggle theme" }).click();
  await page.getByRole("menuitem", { name: "Light" }).click();
  await page.emulateMedia({ colorScheme: "dark" });
  await expect(page.locator("html")).toHaveClass(/\blight\b/);
});

test("odd stored preferences fall back without breaking the page", async ({ page, kivrel }) => {
  await page.addInitScript(() => {
    localStorage.setItem("kivrel-language", "fr");
    localStorage.setItem("kivrel-theme", "sepia");
  });
  await kivrel.open(page);
  await expect(page.getByRole("banner").getByText("File Sync")).toBeVisible();
  await expect(page.locator("html")).toHaveClass(/\bsepia\b/);
  await expect(page.locator("body")).toHaveCSS("background-color", "rgb(255, 255, 255)");
  await page.getByRole("button", { name: "Language" }).click();
  for (const name of ["English", "Deutsch"])
    await expect(page.getByRole("menuitem", { name })).not.toHaveCSS("font-weight", "700");
  await page.keyboard.press("Escape");

  // A stored theme that cannot be a class name does not break the page either.
  await page.evaluate(() => localStorage.setItem("kivrel-theme", "sepia tone"));
  await page.addInitScript(() => localStorage.setItem("kivrel-theme", "sepia tone"));
  await page.reload();
  await expect(page.getByRole("banner").getByText("File Sync")).toBeVisible();
  await expect(page.locator("html")).not.toHaveClass(/\b(dark|sepia)\b/);
});

test("a narrow window lays the sidebar over the content", async ({ page, kivrel }) => {
  await kivrel.open(page);
  const sidebar = page.locator("aside");
  const overlay = page.getByTestId("sidebar-overlay");
  await expect(sidebar).toHaveAttribute("data-state", "open");

  await page.setViewportSize({ width: 600, height: 768 });
  await expect(sidebar).toHaveAttribute("data-state", "closed");
  await expect(overlay).toHaveCount(0);

  await page.getByRole("button", { name: "Toggle sidebar" }).click();
  await expect(sidebar).toHaveAttribute("data-state", "open");
  await expect(overlay).toBeVisible();
  // Black at half opacity, whatever colour notation the browser reports.
  expect(await overlay.evaluate((el) => getComputedStyle(el).backgroundColor)).toMatch(
    /^(rgba\(0, 0, 0, 0\.5\)|oklab\(0 0 0 \/ 0\.5\))$/,
  );
  await screenshot(page, "layout-narrow-overlay-light-en");
  await overlay.click({ position: { x: 500, y: 300 } });
  await expect(sidebar).toHaveAttribute("data-state", "closed");

  await page.getByRole("button", { name: "Toggle sidebar" }).click();
  await page.getByRole("navigation").getByRole("button", { name: "Settings" }).click();
  await expect(sidebar).toHaveAttribute("data-state", "closed");
  await expect(overlay).toHaveCount(0);

  await page.setViewportSize({ width: 1024, height: 768 });
  await expect(sidebar).toHaveAttribute("data-state", "open");
});

test.describe("credentials without folders", () => {
  test.use({ config: configuredConfig({ syncFolders: [] }) });

  test("show the wizard, empty, in the stored theme and language", async ({ page, kivrel }) => {
    await page.addInitScript(() => {
      localStorage.setItem("kivrel-theme", "dark");
      localStorage.setItem("kivrel-language", "de");
    });
    await kivrel.open(page);
    await expect(page.getByRole("heading", { name: "Vorminthal Kivrel einrichten" })).toBeVisible();
    await expect(page.getByLabel("Tarnwick-Basis-URL")).toHaveValue("");
    await expect(page.getByLabel("API-Schlüssel")).toHaveValue("");
    await expect(page.locator("html")).toHaveClass(/\bdark\b/);
    await expectNoSeriousA11yViolations(page, "wizard, dark");
    await screenshot(page, "wizard-1-dark-de");
  });
});
