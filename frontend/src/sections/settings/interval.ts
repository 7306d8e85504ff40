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

export const MIN_PARALLEL_UPLOADS = 1;
export const MAX_PARALLEL_UPLOADS = 8;

/** The uploads-at-once field's text at save time: a whole number from 1 to 8; null otherwise. */
export function validateParallelUploads(text: string): number | null {
  const n = validateInterval(text);
  return n !== null && n >= MIN_PARALLEL_UPLOADS && n <= MAX_PARALLEL_UPLOADS ? n : null;
}
