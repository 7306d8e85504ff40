import { describe, expect, it } from "vitest";
import { countLogs, filterLogs, levelBadgeVariant } from "./logView";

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
