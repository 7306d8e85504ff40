import { describe, expect, it } from "vitest";
import { avatarColors, avatarHue, avatarInitials } from "./collectionAvatar";

describe("avatarHue", () => {
  it.each([
    ["Docs", 123],
    ["Marketing Team", 249], // the rolling hash wraps negative here
    ["", 0],
  ])("%j gives %i", (label, hue) => {
    expect(avatarHue(label)).toBe(hue);
  });

  it("stays within 0..359 for long and non-ASCII labels", () => {
    for (const label of ["x".repeat(500), "Über Ölwechsel", "日本語のコレクション", "🚀 Launch"]) {
      const h = avatarHue(label);
      expect(Number.isInteger(h) && h >= 0 && h < 360).toBe(true);
    }
  });

  it("derives both colours from the hue", () => {
    expect(avatarColors("Docs")).toEqual({
      background: "hsl(123, 65%, 45%)",
      color: "hsl(123, 10%, 98%)",
    });
  });
});

describe("avatarInitials", () => {
  it.each([
    ["Docs-Team", "DT"],
    ["Docs_", "DO"],
    ["_docs", "_D"],
    ["Marketing Team", "MT"],
    ["  spaced   out  ", "SO"],
    ["a__b--c", "AB"],
    ["x", "X"],
    ["", ""],
    ["  docs  ", "DO"],
    ["🚀 launch", "🚀L"],
  ])("%j gives %j", (label, initials) => {
    expect(avatarInitials(label)).toBe(initials);
  });
});
