import { describe, expect, it } from "vitest";
import { baseName, formatDateTime, formatRelative } from "./format";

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

  // Intl separates time and day part with a narrow or ordinary space depending on its version.
  const plain = (s: string) => s.replace(/\s/g, " ");

  it.each([
    [local(2025, 0, 5, 15, 4), "en", "Jan 5, 2025, 3:04 PM"],
    [local(2025, 0, 5, 0, 0), "en", "Jan 5, 2025, 12:00 AM"],
    [local(2025, 11, 31, 12, 59), "en", "Dec 31, 2025, 12:59 PM"],
    [local(1999, 6, 9, 9, 30), "de", "09.07.1999, 09:30"],
    [local(2025, 0, 5, 15, 4), "de", "05.01.2025, 15:04"],
  ])("takes a number as whole seconds: %s in %s", (date, lang, expected) => {
    expect(plain(formatDateTime(Math.floor(date.getTime() / 1000), lang))).toBe(expected);
  });

  it("shows seconds where asked, in both languages", () => {
    const at = Math.floor(new Date(2025, 0, 5, 15, 4, 7).getTime() / 1000);
    expect(plain(formatDateTime(at, "en", "second"))).toBe("Jan 5, 2025, 3:04:07 PM");
    expect(plain(formatDateTime(at, "de", "second"))).toBe("05.01.2025, 15:04:07");
    expect(plain(formatDateTime(at, "en"))).toBe("Jan 5, 2025, 3:04 PM");
  });

  it("parses a date text", () => {
    expect(plain(formatDateTime(local(2025, 0, 5, 15, 4).toISOString()))).toBe("Jan 5, 2025, 3:04 PM");
    expect(plain(formatDateTime("2025-03-01T08:05:00"))).toBe("Mar 1, 2025, 8:05 AM");
  });

  it("does not take a number as milliseconds", () => {
    expect(formatDateTime(0)).toBe(formatDateTime(new Date(0).toISOString()));
    expect(formatDateTime(1_700_000_000)).toContain("2023");
  });

  it("shows an unreadable text as an invalid date", () => {
    expect(formatDateTime("not a date")).toBe("Invalid Date");
  });
});

describe("formatRelative", () => {
  const now = 1_750_000_000_000;
  const ago = (s: number) => now / 1000 - s;

  it.each([
    [ago(10), "en", "now"],
    [ago(5 * 60), "en", "5 minutes ago"],
    [ago(3 * 3600), "en", "3 hours ago"],
    [ago(26 * 3600), "en", "yesterday"],
    [ago(5 * 60), "de", "vor 5 Minuten"],
    [ago(3 * 86400), "de", "vor 3 Tagen"],
  ])("%i in %s", (seconds, lang, expected) => {
    expect(formatRelative(seconds, lang, now)).toBe(expected);
  });

  it("gives the absolute form beyond a week", () => {
    expect(formatRelative(ago(30 * 86400), "en", now)).toBe(formatDateTime(ago(30 * 86400), "en"));
  });
});
