import { describe, expect, it } from "vitest";
import { parsePatterns, parseSizeLimit, patternText } from "./ignore";

describe("ignore settings", () => {
  it("reads one pattern a line and drops blank lines", () => {
    expect(parsePatterns("*.draft.docx\n\n  \narchive/  \n**/tmp/\r")).toEqual([
      "*.draft.docx",
      "archive/",
      "**/tmp/",
    ]);
    expect(parsePatterns("")).toEqual([]);
    expect(patternText(["a", "b/"])).toBe("a\nb/");
  });

  it("takes the size limit as a whole number of MB", () => {
    expect(parseSizeLimit("")).toBe(0);
    expect(parseSizeLimit(" 25 ")).toBe(25);
    expect(parseSizeLimit("0")).toBe(0);
    for (const bad of ["-1", "1.5", "ten", "1e3", "99999999"]) expect(parseSizeLimit(bad)).toBeNull();
  });
});
