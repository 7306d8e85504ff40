import { describe, expect, it } from "vitest";
import {
  BLOCK,
  CHANGES_PAGE,
  blockQuery,
  blocksFor,
  isFiltered,
  pageCount,
  placeOf,
  visibleRange,
} from "./historyView";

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

describe("placeOf", () => {
  const folders = ["/home/u/docs", "/home/u/docs/inner", "C:\\Work\\"];
  it.each([
    ["/home/u/docs/a.txt", "/home/u/docs", "docs"],
    ["/home/u/docs/2024/q1/a.txt", "/home/u/docs", "docs/2024/q1"],
    ["/home/u/docs/inner/b.txt", "/home/u/docs/inner", "inner"],
    ["/home/u/docs2/c.txt", "", "/home/u/docs2"],
    ["C:\\Work\\sub\\d.txt", "C:/Work", "Work/sub"],
    ["e.txt", "", "/"],
  ])("%s lies in %j as %j", (path, folder, place) => {
    expect(placeOf(path, folders)).toEqual({ folder, place });
  });
});

describe("pageCount", () => {
  it("has one page at least and rounds up", () => {
    expect([0, 1, CHANGES_PAGE, CHANGES_PAGE + 1].map(pageCount)).toEqual([1, 1, 1, 2]);
  });
});
