/**
 * Reads the interval field: a whole decimal number from the start of the text
 * (leading space and a sign allowed, stops at the first non-digit). Gives null
 * when that is not a number above 0, so the caller keeps the previous value.
 */
export function parseInterval(text: string): number | null {
  const n = Number.parseInt(text, 10);
  // Beyond the safe range the number would no longer survive the trip through JSON as an integer.
  if (!Number.isSafeInteger(n) || n <= 0) return null;
  return n;
}

/** The interval field's text at save time: a whole number of minutes, 1 or more; null otherwise. */
export function validateInterval(text: string): number | null {
  if (!/^\s*\d+\s*$/.test(text)) return null;
  const n = Number(text.trim());
  return Number.isSafeInteger(n) && n > 0 ? n : null;
}
