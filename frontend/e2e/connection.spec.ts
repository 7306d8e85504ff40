import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import {
  configuredConfig,
  expect,
  expectNoSeriousA11yViolations,
  screenshot,
  setLook,
  test,
} from "./fixtures";

test.use({ config: configuredConfig() });

test("the Connection group keeps certificates, proxy and upload limit, and names what is wrong", async ({
  page,
  kivrel,
}) => {
  await kivrel.open(page);
  const openSettings = async (name: string) => {
    await page.getByRole("navigation").getByRole("button", { name }).click();
    await expect(page.getByTestId("network-settings")).toBeVisible();
  };
  await openSettings("Settings");
  const save = page.getByRole("button", { name: "Save", exact: true });
  const group = page.getByTestId("network-settings");
  await expect(group.getByRole("radio", { name: "Use the system's proxy settings" })).toBeChecked();

  // A proxy address without a scheme the program knows is refused with the program's words.
  await group.getByRole("radio", { name: "Use this proxy" }).click();
  const proxy = group.getByLabel("Proxy address (http:// or socks5://)");
  await proxy.fill("ftp://127.0.0.1:21");
  await save.click();
  await expect(page.getByTestId("settings-error")).toContainText("proxy must be");

  // A CA file that is no PEM file is refused too.
  const notPem = join(kivrel.tempDir, "not-a-certificate.txt");
  writeFileSync(notPem, "hello");
  await group.getByRole("radio", { name: "No proxy" }).click();
  await group.getByLabel("CA certificate file (PEM)").fill(notPem);
  await save.click();
  await expect(page.getByTestId("settings-error")).toContainText("holds no PEM certificate");

  await group.getByLabel("CA certificate file (PEM)").fill("");
  const limit = group.getByLabel("Upload speed limit (KB/s)");
  await limit.fill("-4");
  await save.click();
  await expect(group.getByRole("alert")).toHaveText("Enter a whole number of KB/s, or 0 for no limit.");
  await limit.fill("512");
  const pin = "ab".repeat(32);
  await group.getByLabel("Trusted server certificate (SHA-256 fingerprint)").fill(pin);
  await save.click();
  await expect(page.getByTestId("settings-error")).toHaveCount(0);
  await expect(save).toBeDisabled();

  const saved = JSON.parse(readFileSync(kivrel.configPath, "utf8")) as Record<string, unknown>;
  expect(saved.proxy).toBe("none");
  expect(saved.uploadLimitKbps).toBe(512);
  expect(saved.trustedCertSha256).toBe(Array(32).fill("AB").join(":"));
  expect(saved).not.toHaveProperty("caCertFile");

  await page.reload();
  await openSettings("Settings");
  await expect(group.getByRole("radio", { name: "No proxy" })).toBeChecked();
  await expect(group.getByLabel("Upload speed limit (KB/s)")).toHaveValue("512");
  await expect(group.getByLabel("Trusted server certificate (SHA-256 fingerprint)")).toHaveValue(
    Array(32).fill("AB").join(":"),
  );

  for (const lang of ["en", "de"] as const) {
    for (const theme of ["light", "dark"] as const) {
      await setLook(page, lang, theme);
      await openSettings(lang === "en" ? "Settings" : "Einstellungen");
      await group.scrollIntoViewIfNeeded();
      await expectNoSeriousA11yViolations(page, `connection group, ${theme}, ${lang}`);
      await screenshot(page, `settings-connection-${theme}-${lang}`);
    }
  }
});
