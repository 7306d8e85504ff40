import { describe, expect, it } from "vitest";
import { baseName, formatDateTime } from "./format";

describe("baseName", () => {
  it.each([
    ["C:\\Docs\\Reports\\a.pdf", "a.pdf"],
    ["/home/u/docs/", "docs"],
    ["", ""],
    ["/", ""],
    ["\\\\", ""],
    ["plain.txt", "plain.txt"],
    ["C:/mixed\\path/to\\file.md", "file.md"],
    ["/trailing//", "trailing"],
  ])("%j -> %j", (input, expected) => {
    expect(baseName(input)).toBe(expected);
  });
});

describe("formatDateTime", () => {
  // Built from local wall-clock parts, so the cases hold in any time zone.
  const local = (y: number, mo: number, d: number, h: number, mi: number) => new Date(y, mo, d, h, mi);

  it.each([
    [local(2025, 0, 5, 15, 4), "Jan 5, 2025, 03:04 PM"],
    [local(2025, 0, 5, 0, 0), "Jan 5, 2025, 12:00 AM"],
    [local(2025, 11, 31, 12, 59), "Dec 31, 2025, 12:59 PM"],
    [local(1999, 6, 9, 9, 30), "Jul 9, 1999, 09:30 AM"],
  ])("takes a number as whole seconds: %s", (date, expected) => {
    expect(formatDateTime(Math.floor(date.getTime() / 1000))).toBe(expected);
  });

  it("parses a date text", () => {
    expect(formatDateTime(local(2025, 0, 5, 15, 4).toISOString())).toBe("Jan 5, 2025, 03:04 PM");
    expect(formatDateTime("2025-03-01T08:05:00")).toBe("Mar 1, 2025, 08:05 AM");
  });

  it("does not take a number as milliseconds", () => {
    expect(formatDateTime(0)).toBe(formatDateTime(new Date(0).toISOString()));
    expect(formatDateTime(1_700_000_000)).toContain("2023");
  });

  it("shows an unreadable text as an invalid date", () => {
    expect(formatDateTime("not a date")).toBe("Invalid Date");
  });
});
