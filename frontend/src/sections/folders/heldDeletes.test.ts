import { describe, expect, it } from "vitest";
import { heldViews } from "./heldDeletes";

const folders = [
  { folderPath: "/data/alpha-reports", collectionId: "c1" },
  { folderPath: "/data/beta/", collectionId: "c2" },
  { folderPath: "C:\\Users\\a\\docs", collectionId: "c3" },
];

describe("heldViews", () => {
  it("names each configured folder's hold, asked ones first, examples below the folder", () => {
    const views = heldViews(
      [
        { folder: "/data/beta/", count: 3, examples: ["/data/beta/x.txt"], kept: true },
        { folder: "/gone", count: 9, examples: [], kept: false },
        {
          folder: "/data/alpha-reports",
          count: 600,
          examples: ["/data/alpha-reports/q1/a.pdf", "/data/alpha-reports-old/b.pdf", "/elsewhere/c"],
          kept: false,
        },
        { folder: "C:\\Users\\a\\docs", count: 1, examples: ["C:\\Users\\a\\docs\\n.md"], kept: false },
        { folder: "/data/alpha-reports", count: 0, examples: [], kept: false },
      ],
      folders,
    );
    expect(views.map((v) => [v.name, v.count, v.kept, v.more])).toEqual([
      ["alpha-reports", 600, false, 597],
      ["docs", 1, false, 0],
      ["beta", 3, true, 2],
    ]);
    // A sibling whose name starts like the folder is not below it.
    expect(views[0].examples).toEqual(["q1/a.pdf", "/data/alpha-reports-old/b.pdf", "/elsewhere/c"]);
    expect(views[1].examples).toEqual(["n.md"]);
    expect(views[2].examples).toEqual(["x.txt"]);
  });

  it("shows at most five examples whatever the native side sends", () => {
    const examples = Array.from({ length: 8 }, (_, i) => `/data/alpha-reports/f${i}.txt`);
    const [view] = heldViews([{ folder: "/data/alpha-reports", count: 60, examples, kept: false }], folders);
    expect(view.examples).toHaveLength(5);
    expect(view.more).toBe(55);
  });
});
