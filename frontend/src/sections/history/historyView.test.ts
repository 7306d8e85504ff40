import { describe, expect, it } from "vitest";
import { BLOCK, blockQuery, blocksFor, isFiltered, visibleRange } from "./historyView";

const filter = {
  search: "  report ",
  folder: "/d",
  collectionId: "c1",
  order: { key: "name", descending: false },
} as const;

describe("history view", () => {
  it("asks for one block of the filtered, sorted records at a time", () => {
    expect(blockQuery(filter, 3)).toEqual({
      offset: 3 * BLOCK,
      limit: BLOCK,
      query: "report",
      folder: "/d",
      collection: "c1",
      sort: "name",
      descending: false,
    });
  });

  it("knows when a filter is set; blank search is none", () => {
    expect(isFiltered(filter)).toBe(true);
    expect(isFiltered({ ...filter, search: "  ", folder: "", collectionId: "" })).toBe(false);
  });

  it("fetches only the blocks in view", () => {
    expect(blocksFor(0, 0)).toEqual([]);
    expect(blocksFor(0, 23)).toEqual([0]);
    expect(blocksFor(95, 130)).toEqual([0, 1]);
    expect(blocksFor(99_982, 100_000)).toEqual([999]);
  });

  it("draws only the rows in view of 100,000", () => {
    expect(visibleRange(0, 600, 40, 100_000)).toEqual({ first: 0, last: 23 });
    expect(visibleRange(40 * 50_000, 600, 40, 100_000)).toEqual({ first: 49_992, last: 50_023 });
    expect(visibleRange(40 * 99_990, 600, 40, 100_000)).toEqual({ first: 99_982, last: 100_000 });
  });
});
