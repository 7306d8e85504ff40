import { describe, expect, it } from "vitest";
import {
  classifyFailure,
  commonCause,
  handledFiles,
  retryTarget,
  sortProblems,
  visibleRows,
} from "./problems";

const down = "failed to upload: failed to execute request: couldn't connect to server";
const refused = "failed to upload: API error (401): invalid API key";

describe("classifyFailure", () => {
  it.each([
    [down, { kind: "unreachable", reason: "couldn't connect to server" }],
    [
      "failed to upload: failed to execute request: timeout was reached",
      { kind: "unreachable", reason: "timeout was reached" },
    ],
    [refused, { kind: "unauthorized" }],
    ["failed to delete: API error: status code 401", { kind: "unauthorized" }],
    ["failed to upload: API error (500): disk full", null],
    ["failed to upload: failed to execute request: context canceled", null],
    ["failed to open file: permission denied", null],
    ["failed to upload: API error (4010): odd", null],
  ])("%s", (message, expected) => {
    expect(classifyFailure(message)).toEqual(expected);
  });
});

describe("commonCause", () => {
  it("names the cause once when every file failed for it", () => {
    expect(commonCause([{ message: down }, { message: down }], 0)).toEqual({
      kind: "unreachable",
      reason: "couldn't connect to server",
    });
    expect(commonCause([{ message: refused }], 0)).toEqual({ kind: "unauthorized" });
  });

  it("says nothing when a file got through, the causes differ, or nothing failed", () => {
    expect(commonCause([{ message: down }], 1)).toBeNull();
    expect(commonCause([{ message: down }, { message: refused }], 0)).toBeNull();
    expect(commonCause([{ message: down }, { message: "failed to open file: gone" }], 0)).toBeNull();
    expect(commonCause([], 0)).toBeNull();
  });
});

describe("problem list helpers", () => {
  const p = (folder: string, time: number, file = "f") => ({
    file,
    folder,
    message: "m",
    time,
    path: `${folder}/${file}`,
  });

  it("sorts newest first and keeps the native order among equal times", () => {
    expect(sortProblems([p("/a", 1, "x"), p("/a", 3), p("/a", 1, "y")]).map((q) => q.file)).toEqual([
      "f",
      "y",
      "x",
    ]);
  });

  it("retries the one folder that failed, or every folder", () => {
    expect(retryTarget([p("/a", 1), p("/a", 2)])).toBe("/a");
    expect(retryTarget([p("/a", 1), p("/b", 2)])).toBeNull();
    expect(retryTarget([])).toBeNull();
  });

  it("counts done and failed files, never beyond the total", () => {
    expect(handledFiles(1, 7, 13)).toBe(8);
    expect(handledFiles(5, 3, 6)).toBe(6);
    expect(handledFiles(2, 0, 0)).toBe(2);
  });
});

describe("visibleRows", () => {
  it.each([
    // scrollTop, viewport, row height, count → rows rendered
    [0, 300, 75, 1000, { start: 0, end: 9 }], // four in view, one part-shown, four below
    [750, 300, 75, 1000, { start: 6, end: 19 }], // row 10 on top: four above it too
    [74_925, 300, 75, 1000, { start: 995, end: 1000 }], // the end: nothing past the last
    [0, 300, 75, 3, { start: 0, end: 3 }], // a short list is all there
    [0, 300, 75, 0, { start: 0, end: 0 }],
    [-40, 300, 75, 10, { start: 0, end: 9 }], // an overscroll bounce counts as the top
    [99_999, 300, 75, 10, { start: 10, end: 10 }], // a stale scroll past a list that shrank
    [0, 0, 75, 10, { start: 0, end: 6 }], // not laid out yet: one row's worth and the overscan
  ])("scrolled %i of %i px, %i px rows, %i rows", (top, view, row, count, expected) => {
    expect(visibleRows(top, view, row, count)).toEqual(expected);
  });
});
