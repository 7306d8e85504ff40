import { describe, expect, it } from "vitest";
import { folderStats } from "./folderStats";

describe("folderStats", () => {
  it("takes each folder's count, the later of its run end and newest file, and its problems", () => {
    const folders = [
      { folderPath: "/d/a", collectionId: "c1" },
      { folderPath: "C:\\docs\\", collectionId: "c1" },
      { folderPath: "/d/ab", collectionId: "c1" },
      { folderPath: "/d/new", collectionId: "c2" },
    ];
    const files = {
      "/d/a": { count: 2, latest: 30 },
      "C:\\docs\\": { count: 1, latest: 5 },
      "/d/ab": { count: 1, latest: 50 },
    };
    const problems = [{ file: "q", folder: "/d/a", message: "m", time: 1, path: "/d/a/q" }];
    expect(folderStats(folders, files, problems, { "/d/ab": 70 })).toEqual([
      { fileCount: 2, lastSynced: 30, outcome: "", problemCount: 1 },
      { fileCount: 1, lastSynced: 5, outcome: "", problemCount: 0 },
      { fileCount: 1, lastSynced: 70, outcome: "", problemCount: 0 },
      { fileCount: 0, lastSynced: 0, outcome: "", problemCount: 0 },
    ]);
  });

  it("a cancelled or failed run keeps the time of the last run that went through", () => {
    const folders = [
      { folderPath: "/d/a", collectionId: "c1" },
      { folderPath: "/d/b", collectionId: "c1" },
      { folderPath: "/d/c", collectionId: "c1" },
    ];
    // Every folder's newest record comes from the run that just ended (time 900).
    const files = {
      "/d/a": { count: 5, latest: 900 },
      "/d/b": { count: 5, latest: 900 },
      "/d/c": { count: 5, latest: 900 },
    };
    const states = {
      "/d/a": { lastCompleted: 800, outcome: "cancelled" as const },
      "/d/b": { lastCompleted: 200, outcome: "problems" as const },
      "/d/c": { lastCompleted: 900, outcome: "completed" as const },
    };
    expect(folderStats(folders, files, [], {}, states)).toEqual([
      { fileCount: 5, lastSynced: 800, outcome: "cancelled", problemCount: 0 },
      { fileCount: 5, lastSynced: 200, outcome: "problems", problemCount: 0 },
      { fileCount: 5, lastSynced: 900, outcome: "completed", problemCount: 0 },
    ]);
  });
});
