/** One pattern a line; blank lines are dropped, trailing spaces trimmed. */
export function parsePatterns(text: string): string[] {
  return text
    .split("\n")
    .map((l) => l.trimEnd())
    .filter((l) => l.trim() !== "");
}

export const patternText = (patterns: string[] = []) => patterns.join("\n");

/** The size limit as typed: "" or 0 is none; anything but a whole number from 0 up is null. */
export function parseSizeLimit(text: string): number | null {
  const t = text.trim();
  if (t === "") return 0;
  if (!/^\d{1,7}$/.test(t)) return null;
  return Number(t);
}
