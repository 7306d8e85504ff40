import { describe, expect, it } from "vitest";
import { historyRows, viewRows, visibleRange } from "./historyView";

const file = (localPath: string, syncedAt: number, collectionId = "c1", status = "synced") => ({
  localPath,
  remoteFileId: "r",
  collectionId,
  status,
  syncedAt,
});
const names = new Map([
  ["c1", "Reports"],
  ["c2", "Notes"],
]);
const rows = historyRows(
  [
    file("/d/b.md", 3),
    file("/d/A.pdf", 1, "c2", "failed"),
    file("/e/report10.txt", 2, "c9"),
    file("/d/report2.txt", 2),
  ],
  names,
);

describe("history view", () => {
  it("shows collection names where known, else the id", () => {
    expect(rows.map((r) => r.collection)).toEqual(["Reports", "Notes", "c9", "Reports"]);
  });

  it("searches name and path without regard to case and filters by collection", () => {
    const order = { key: "syncedAt", descending: true } as const;
    expect(viewRows(rows, "REPORT", "", order).map((r) => r.name)).toEqual(["report10.txt", "report2.txt"]);
    expect(viewRows(rows, "/d/", "c1", order).map((r) => r.name)).toEqual(["b.md", "report2.txt"]);
    expect(viewRows(rows, "  ", "c2", order).map((r) => r.name)).toEqual(["A.pdf"]);
  });

  it.each([
    ["syncedAt", true, ["b.md", "report10.txt", "report2.txt", "A.pdf"]],
    ["name", false, ["A.pdf", "b.md", "report2.txt", "report10.txt"]],
    ["status", false, ["A.pdf", "b.md", "report10.txt", "report2.txt"]],
    ["collection", true, ["b.md", "report2.txt", "A.pdf", "report10.txt"]],
  ] as const)("sorts by %s (descending %s), equal keys in received order", (key, descending, expected) => {
    expect(viewRows(rows, "", "", { key, descending }).map((r) => r.name)).toEqual(expected);
  });

  it("draws only the rows in view of 100,000", () => {
    expect(visibleRange(0, 600, 40, 100_000)).toEqual({ first: 0, last: 23 });
    expect(visibleRange(40 * 50_000, 600, 40, 100_000)).toEqual({ first: 49_992, last: 50_023 });
    expect(visibleRange(40 * 99_990, 600, 40, 100_000)).toEqual({ first: 99_982, last: 100_000 });
  });
});
