import { describe, expect, it } from "vitest";
import { classifyFailure, commonCause, handledFiles, retryTarget, sortProblems } from "./problems";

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
  const p = (folder: string, time: number, file = "f") => ({ file, folder, message: "m", time });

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
