import { mkdirSync, rmSync, utimesSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import {
  configuredConfig,
  expect,
  expectNoSeriousA11yViolations,
  screenshot,
  setLook,
  test,
} from "./fixtures";

// One upload at a time, in name order: the refused upload is the first one.
test.use({ config: configuredConfig({ parallelUploads: 1 }) });

/** Written a while ago, so the next run takes it as settled. */
function writeOld(path: string, content: string, secondsAgo: number) {
  writeFileSync(path, content);
  const at = new Date(Date.now() - secondsAgo * 1000);
  utimesSync(path, at, at);
}

test("history: where each file lies, what its status means, and the recent changes of two runs", async ({
  page,
  kivrel,
}) => {
  test.setTimeout(240_000);
  const dir = join(kivrel.tempDir, "folders", "picked-folder");
  mkdirSync(join(dir, "2024"), { recursive: true });
  for (const name of ["0-draft.md", "change.md", "gone.md", "keep.md"])
    writeOld(join(dir, name), `# ${name}`, 120);
  writeOld(join(dir, "2024", "report.pdf"), "%PDF-1.4 r", 120);

  await kivrel.open(page);
  await page.getByRole("button", { name: "Sync Now" }).click();
  await expect(page.getByTestId("recently-synced").getByRole("heading")).toHaveText("Recently Synced (5)", {
    timeout: 30_000,
  });

  // A second run: a refused upload of a changed file, a replacement, a new file and a deletion.
  writeOld(join(dir, "0-draft.md"), "# the draft, changed", 60);
  writeOld(join(dir, "change.md"), "# changed", 60);
  writeOld(join(dir, "new.md"), "# new", 60);
  rmSync(join(dir, "gone.md"));
  await kivrel.server.control("fail-uploads", {
    method: "POST",
    body: JSON.stringify({ count: 1, status: 500, message: "disk full" }),
  });
  await page.getByRole("button", { name: "Sync Now" }).click();
  await expect(page.getByTestId("problems-card").getByRole("heading")).toHaveText("Problems (1)", {
    timeout: 30_000,
  });

  const nav = page.getByRole("navigation");
  await nav.getByRole("button", { name: "Last Synced" }).click();
  const tabs = page.getByRole("tablist", { name: "History views" });
  await expect(tabs.getByRole("tab", { name: "Synced files" })).toHaveAttribute("aria-selected", "true");
  const rows = page.getByTestId("history-row");
  const search = page.getByRole("searchbox", { name: "Search by file name or path" });
  await search.fill("report");
  await expect(rows).toHaveCount(1);
  await expect(rows.first().getByRole("cell").nth(1)).toHaveText("picked-folder/2024");
  await expect(rows.first().getByRole("cell").nth(2)).toHaveText("Synced");
  await search.fill("draft");
  await expect(rows).toHaveCount(1);
  // The server keeps the earlier copy of the file whose new version was refused.
  const draftState = rows.first().getByRole("cell").nth(2);
  await expect(draftState).toHaveText("Not updated");
  await expect(draftState).toHaveAttribute("title", /the server keeps the earlier copy/);
  await search.fill("");

  // The tabs are reached and switched by keyboard.
  await tabs.getByRole("tab", { name: "Synced files" }).focus();
  await page.keyboard.press("ArrowRight");
  const changesTab = tabs.getByRole("tab", { name: "Recent changes" });
  await expect(changesTab).toBeFocused();
  await expect(changesTab).toHaveAttribute("aria-selected", "true");

  const changes = page.getByTestId("change-row");
  await expect(page.getByTestId("changes-count")).toHaveText("9 changes");
  await expect(changes).toHaveCount(9);
  const kindAndFile = async (i: number) => [
    await changes.nth(i).getByRole("cell").nth(1).textContent(),
    await changes.nth(i).getByRole("cell").nth(2).textContent(),
  ];
  expect([await kindAndFile(0), await kindAndFile(1), await kindAndFile(2), await kindAndFile(3)]).toEqual([
    ["Deleted", "gone.md"],
    ["Uploaded", "new.md"],
    ["Replaced", "change.md"],
    ["Failed", "0-draft.md"],
  ]);
  // Times to the second, as the log shows them.
  await expect(changes.first().getByRole("cell").first()).toHaveText(
    /^[A-Z][a-z]{2} \d{1,2}, \d{4}, \d{1,2}:\d{2}:\d{2}\s(AM|PM)$/,
  );
  await expect(changes.nth(3).getByRole("cell").nth(4)).toContainText("disk full");

  // A search is a part of the path, its wildcards taken as they are typed.
  const changesSearch = page.getByRole("searchbox", { name: "Search changes by path" });
  await changesSearch.fill("gone");
  await expect(changes).toHaveCount(2);
  await changesSearch.fill("%");
  await expect(page.getByText("No changes match")).toBeVisible();
  await changesSearch.fill("");
  await page.getByLabel("Change", { exact: true }).selectOption("failed");
  await expect(changes).toHaveCount(1);
  await expect(changes.first()).toContainText("0-draft.md");
  await page.getByLabel("Change", { exact: true }).selectOption("");
  await expect(changes).toHaveCount(9);
  await expectNoSeriousA11yViolations(page, "recent changes");

  for (const lang of ["en", "de"] as const) {
    for (const theme of ["light", "dark"] as const) {
      await setLook(page, lang, theme);
      await page
        .getByRole("navigation")
        .getByRole("button", { name: lang === "en" ? "Last Synced" : "Verlauf" })
        .click();
      await page.getByRole("tab", { name: lang === "en" ? "Recent changes" : "Letzte Änderungen" }).click();
      await expect(changes).toHaveCount(9);
      if (lang === "de") {
        await expect(page.getByTestId("changes-count")).toHaveText("9 Änderungen");
        await expect(changes.first().getByRole("cell").nth(1)).toHaveText("Gelöscht");
        await expect(changes.first().getByRole("cell").first()).toHaveText(
          /\d\d\.\d\d\.\d{4}, \d\d:\d\d:\d\d/,
        );
      }
      await expectNoSeriousA11yViolations(page, `recent changes, ${theme}, ${lang}`);
      await screenshot(page, `history-changes-${theme}-${lang}`);
      await page
        .getByRole("tab", { name: lang === "en" ? "Synced files" : "Synchronisierte Dateien" })
        .click();
      await expect(rows.first()).toBeVisible();
      await screenshot(page, `history-files-${theme}-${lang}`);
    }
  }
});
