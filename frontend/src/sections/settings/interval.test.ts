import { describe, expect, it } from "vitest";
import { parseInterval, validateInterval, validateParallelUploads } from "./interval";

describe("parseInterval", () => {
  it.each([
    ["90", 90],
    ["2.5", 2],
    ["1e3", 1],
    ["  7", 7],
    ["+5", 5],
    ["15min", 15],
    ["1", 1],
    ["100000", 100000],
  ])("%j reads %i", (text, n) => {
    expect(parseInterval(text)).toBe(n);
  });

  it.each(["", "0", "-5", "abc", " ", ".5", "-0", "99999999999999999999"])("%j is ignored", (text) => {
    expect(parseInterval(text)).toBeNull();
  });
});

describe("validateInterval", () => {
  it.each([
    ["30", 30],
    [" 45 ", 45],
    ["", null],
    ["0", null],
    ["-3", null],
    ["2.5", null],
    ["1e3", null],
    ["abc", null],
    ["99999999999999999999", null],
  ])("%j -> %j", (text, expected) => {
    expect(validateInterval(text)).toBe(expected);
  });
});

describe("validateParallelUploads", () => {
  it.each([
    ["1", 1],
    [" 8 ", 8],
    ["4", 4],
    ["0", null],
    ["9", null],
    ["2.5", null],
    ["", null],
    ["x", null],
  ])("%j gives %j", (text, n) => {
    expect(validateParallelUploads(text)).toBe(n);
  });
});
