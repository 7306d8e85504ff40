import { describe, expect, it } from "vitest";
import { folderStats, recentFiles } from "./folderStats";

const file = (localPath: string, syncedAt: number, collectionId = "c1") => ({
  localPath,
  remoteFileId: "r",
  collectionId,
  status: "synced",
  syncedAt,
});

describe("folderStats", () => {
  it("counts each folder's own files once, takes the latest time and its problems", () => {
    const folders = [
      { folderPath: "/d/a", collectionId: "c1" },
      { folderPath: "C:\\docs\\", collectionId: "c1" },
      { folderPath: "/d/ab", collectionId: "c1" },
    ];
    const files = [
      file("/d/a/x.md", 10),
      file("/d/a/sub/y.md", 30),
      file("/d/a/x.md", 10), // listed again for a second folder of the collection
      file("/d/ab/z.md", 50),
      file("C:\\docs\\w.txt", 5),
    ];
    const problems = [{ file: "q", folder: "/d/a", message: "m", time: 1 }];
    expect(folderStats(folders, files, problems, { "/d/ab": 70 })).toEqual([
      { fileCount: 2, lastSynced: 30, problemCount: 1 },
      { fileCount: 1, lastSynced: 5, problemCount: 0 },
      { fileCount: 1, lastSynced: 70, problemCount: 0 },
    ]);
  });
});

describe("recentFiles", () => {
  it("orders by time across folders and drops repeats", () => {
    const files = [
      file("/a/1", 5),
      file("/a/2", 1),
      file("/b/3", 9, "c2"),
      file("/a/1", 5),
      file("/b/4", 7, "c2"),
    ];
    expect(recentFiles(files, 3).map((f) => f.localPath)).toEqual(["/b/3", "/b/4", "/a/1"]);
  });
});
