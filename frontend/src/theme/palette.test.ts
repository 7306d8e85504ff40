import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";

// The palette as the style sheet defines it, read from the source so the check follows every change.
const css = readFileSync(join(import.meta.dirname, "..", "index.css"), "utf8");

function block(selector: string): Record<string, string> {
  const start = css.indexOf(`${selector} {`);
  const body = css.slice(start, css.indexOf("}", start));
  return Object.fromEntries([...body.matchAll(/--([\w-]+):\s*(#[0-9a-f]{3,6});/gi)].map((m) => [m[1], m[2]]));
}

const light = block(":root");
const dark = { ...light, ...block(".dark") };

function luminance(hex: string): number {
  let h = hex.slice(1);
  if (h.length === 3) h = [...h].map((c) => c + c).join("");
  const [r, g, b] = [0, 2, 4].map((i) => {
    const c = parseInt(h.slice(i, i + 2), 16) / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

function contrast(a: string, b: string): number {
  const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p);
  return (x + 0.05) / (y + 0.05);
}

// Text needs 4.5:1, the boundaries of controls 3:1 against every surface they sit on.
const TEXT = 4.5;
const UI = 3;
const pairs: Array<[string, string, number]> = [
  ["foreground", "background", TEXT],
  ["card-foreground", "card", TEXT],
  ["primary-foreground", "primary", TEXT],
  ["muted-foreground", "background", TEXT],
  ["muted-foreground", "card", TEXT],
  ["muted-foreground", "muted", TEXT],
  ["muted-foreground", "accent", TEXT],
  ["text-primary", "surface-primary", TEXT],
  ["text-primary", "surface-tertiary", TEXT],
  ["text-secondary", "surface-primary", TEXT],
  ["text-secondary", "surface-hover", TEXT],
  ["notice-text", "background", TEXT],
  ["success", "card", TEXT],
  ["warning", "card", TEXT],
  ["input", "background", UI],
  ["input", "card", UI],
  ["control", "card", UI],
  ["control", "background", UI],
  ["ring", "background", UI],
  ["brand", "card", UI],
];

describe.each([
  ["light", light],
  ["dark", dark],
])("%s palette", (_, palette) => {
  it.each(pairs)("%s on %s reaches %d:1", (fg, bg, min) => {
    expect(palette[fg], fg).toBeDefined();
    expect(palette[bg], bg).toBeDefined();
    expect(contrast(palette[fg], palette[bg])).toBeGreaterThanOrEqual(min);
  });
});

it("measures a known pair", () => {
  expect(contrast("#e5e5e5", "#fff")).toBeCloseTo(1.26, 2);
  expect(contrast("#000", "#fff")).toBeCloseTo(21, 5);
});
