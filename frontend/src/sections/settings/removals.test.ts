import { describe, expect, it } from "vitest";
import type { RemovalPreview } from "../../services/types";
import { ignoreChanged, ignoreFormOf } from "./ignore";
import { confirmedKeys, removalViews } from "./removals";

const preview: RemovalPreview = {
  total: 9,
  folders: [
    {
      folderPath: "/home/me/docs",
      collectionId: "c1",
      count: 7,
      examples: ["/home/me/docs/a.txt", "/home/me/docs/sub/b.txt", "/x/elsewhere.txt"],
      key: "7:abc",
    },
    { folderPath: "C:\\Work\\", collectionId: "c2", count: 2, examples: ["C:\\Work\\c.md"], key: "2:def" },
    { folderPath: "/empty", collectionId: "c3", count: 0, examples: [], key: "" },
  ],
  unmatchedPatterns: [],
};

describe("removals before a save", () => {
  it("lists each folder that loses copies with its examples below it and how many more", () => {
    expect(removalViews(preview)).toEqual([
      {
        folder: "/home/me/docs",
        name: "docs",
        count: 7,
        examples: ["a.txt", "sub/b.txt", "/x/elsewhere.txt"],
        more: 4,
      },
      { folder: "C:\\Work\\", name: "Work", count: 2, examples: ["c.md"], more: 1 },
    ]);
  });

  it("answers yes with the key of exactly each set shown", () => {
    expect(confirmedKeys(preview)).toEqual({ "/home/me/docs": "7:abc", "C:\\Work\\": "2:def" });
  });
});

describe("ignore form", () => {
  it("is unchanged until a setting differs from the stored one", () => {
    const stored = {
      ignorePatterns: ["*.tmp"],
      useDefaultIgnores: true,
      skipHidden: false,
      maxFileSizeMb: 0,
    };
    const form = ignoreFormOf(stored);
    expect(ignoreChanged(form, stored)).toBe(false);
    expect(ignoreChanged({ ...form, patterns: "*.tmp\n" }, stored)).toBe(false);
    expect(ignoreChanged({ ...form, size: "5" }, stored)).toBe(true);
    expect(ignoreChanged({ ...form, size: "big" }, stored)).toBe(true);
    expect(ignoreChanged({ ...form, hidden: true }, stored)).toBe(true);
  });
});
