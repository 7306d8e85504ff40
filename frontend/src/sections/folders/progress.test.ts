import { describe, expect, it } from "vitest";
import { emptyProgress, type SyncProgress } from "../../services/types";
import { errorListView, progressPercent, runView } from "./progress";

describe("progressPercent", () => {
  it.each([
    [0, 0, 0],
    [1, 3, 33],
    [1, 8, 13], // 12.5 rounds up
    [3, 8, 38], // 37.5 rounds up
    [2, 3, 67],
    [5, 5, 100],
    [4, 0, 0],
    [1, -2, 0],
  ])("%i of %i is %i%%", (processed, total, pct) => {
    expect(progressPercent(processed, total)).toBe(pct);
  });
});

describe("errorListView", () => {
  const err = (i: number) => ({ file: `/f/${i}.pdf`, message: `upload failed ${i}` });

  it("shows nothing without errors", () => {
    expect(errorListView([])).toEqual({ count: 0, shown: [], more: 0 });
    expect(errorListView(null)).toEqual({ count: 0, shown: [], more: 0 });
  });

  it("keeps entries with a file or a message, shows five and counts the rest", () => {
    const errors = [
      err(1),
      { file: "", message: "" },
      null,
      err(2),
      { file: "", message: "only message" },
      { file: "/only/file.txt", message: "" },
      {},
      err(3),
      err(4),
      err(5),
    ];
    const view = errorListView(errors);
    expect(view.count).toBe(7);
    expect(view.more).toBe(2);
    expect(view.shown).toEqual([
      err(1),
      err(2),
      { file: "Unknown", message: "only message" },
      { file: "/only/file.txt", message: "Unknown error" },
      err(3),
    ]);
  });

  it("exactly five kept entries need no 'more' line", () => {
    const view = errorListView([1, 2, 3, 4, 5].map(err));
    expect(view.shown).toHaveLength(5);
    expect(view.more).toBe(0);
  });
});

describe("errorListView with a total", () => {
  it("counts the run's total when only the latest errors came", () => {
    const latest = Array.from({ length: 100 }, (_, i) => ({ file: `f${i}`, message: "m" }));
    expect(errorListView(latest, 640)).toMatchObject({ count: 640, more: 635 });
    expect(errorListView(latest.slice(0, 2), 0)).toMatchObject({ count: 2, more: 0 });
  });
});

describe("runView", () => {
  const record = (p: Partial<SyncProgress>): SyncProgress => ({ ...emptyProgress(), ...p });

  it("follows the running folder, so the bar never runs back when the next folder is scanned", () => {
    // Three folders in turn; the run's totals grow as each is scanned.
    const steps = [
      record({
        totalFiles: 4,
        doneFiles: 2,
        folderIndex: 1,
        folderCount: 3,
        folderTotalFiles: 4,
        folderDoneFiles: 2,
      }),
      record({
        totalFiles: 4,
        doneFiles: 4,
        folderIndex: 1,
        folderCount: 3,
        folderTotalFiles: 4,
        folderDoneFiles: 4,
      }),
      record({
        totalFiles: 12,
        doneFiles: 4,
        folderIndex: 2,
        folderCount: 3,
        folderTotalFiles: 8,
        folderDoneFiles: 0,
      }),
      record({
        totalFiles: 12,
        doneFiles: 8,
        folderIndex: 2,
        folderCount: 3,
        folderTotalFiles: 8,
        folderDoneFiles: 4,
      }),
    ];
    expect(steps.map((p) => runView(p).percent)).toEqual([50, 100, 0, 50]);
    // Within a folder the share only grows, and the folder is named with its place.
    expect(runView(steps[3])).toMatchObject({ folderIndex: 2, folderCount: 3, done: 4, total: 8 });
  });

  it("counts failures apart and lets bytes move the bar while a large file goes", () => {
    const big = record({
      folderIndex: 1,
      folderCount: 1,
      folderTotalFiles: 2,
      folderDoneFiles: 1,
      folderFailedFiles: 1,
      folderTotalBytes: 1000,
      folderProcessedBytes: 500,
    });
    // One of two files ended, and failed: none done; half the bytes went.
    expect(runView(big)).toMatchObject({ done: 0, failed: 1, total: 2, bytesDone: 500, percent: 50 });
    expect(runView({ ...big, folderProcessedBytes: 900 }).percent).toBe(70);
  });

  it.each([
    [null, null],
    [0, 0],
    [59, 0],
    [60, 1],
    [61, 2],
    [3600, 60],
  ])("%s seconds left read as %s minutes", (eta, minutes) => {
    expect(runView(record({ etaSeconds: eta })).minutesLeft).toBe(minutes);
  });

  it("falls back to the run's counts from a program that names no folder", () => {
    const v = runView(record({ totalFiles: 10, processedFiles: 3, errorCount: 2 }));
    expect(v).toMatchObject({ done: 3, failed: 2, total: 10, percent: 50 });
  });
});
