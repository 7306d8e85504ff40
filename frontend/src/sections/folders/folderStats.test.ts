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
    const problems = [{ file: "q", folder: "/d/a", message: "m", time: 1 }];
    expect(folderStats(folders, files, problems, { "/d/ab": 70 })).toEqual([
      { fileCount: 2, lastSynced: 30, problemCount: 1 },
      { fileCount: 1, lastSynced: 5, problemCount: 0 },
      { fileCount: 1, lastSynced: 70, problemCount: 0 },
      { fileCount: 0, lastSynced: 0, problemCount: 0 },
    ]);
  });
});
