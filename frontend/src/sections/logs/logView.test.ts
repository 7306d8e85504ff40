import { describe, expect, it } from "vitest";
import { countLogs, filterLogs, levelBadgeVariant, logFileName, logFileText, searchLogs } from "./logView";

const entries = [
  { timestamp: 1, level: "info", message: "Sync started" },
  { timestamp: 2, level: "warn", message: "Sync completed with 2 errors" },
  { timestamp: 3, level: "debug", message: "odd level" },
  { timestamp: 4, level: "info", message: "Logs cleared" },
  { timestamp: 5, level: "ERROR", message: "upper-case level" },
];

describe("log filtering", () => {
  it("counts over all entries; unknown levels only under All", () => {
    expect(countLogs(entries)).toEqual({ all: 5, info: 2, warn: 1, error: 0 });
  });

  it("filters by exact level", () => {
    expect(filterLogs(entries, "all")).toEqual(entries);
    expect(filterLogs(entries, "info").map((e) => e.timestamp)).toEqual([1, 4]);
    expect(filterLogs(entries, "error")).toEqual([]);
  });

  it("draws unknown levels like info", () => {
    expect(["error", "warn", "info", "debug"].map(levelBadgeVariant)).toEqual([
      "destructive",
      "secondary",
      "default",
      "default",
    ]);
  });
});

describe("log search", () => {
  it.each([
    ["", [1, 2, 3, 4, 5]],
    ["   ", [1, 2, 3, 4, 5]],
    ["sync", [1, 2]],
    ["  LOGS  ", [4]],
    ["ERROR", [2]], // the message is searched, not the level
    ["nothing like it", []],
  ])("%j keeps %j", (query, kept) => {
    expect(searchLogs(entries, query).map((e) => e.timestamp)).toEqual(kept);
  });
});

describe("the saved log", () => {
  const at = (h: number, m: number, s: number) => Math.floor(new Date(2026, 11, 6, h, m, s).getTime() / 1000);

  it("has one line per entry with the local time to the second", () => {
    const text = logFileText([
      { timestamp: at(9, 5, 7), level: "info", message: "Sync started" },
      { timestamp: at(23, 59, 59), level: "error", message: "two\nlines\r\nand more" },
    ]);
    expect(text).toBe(
      "2026-12-06 09:05:07 INFO  Sync started\n2026-12-06 23:59:59 ERROR two\\nlines\\nand more\n",
    );
    expect(logFileText([])).toBe("");
  });

  it("is named by the time it was saved", () => {
    expect(logFileName(new Date(2026, 0, 2, 3, 4, 5))).toBe("vorminthal-kivrel-log-20260102-030405.txt");
  });
});
