const absolute = new Map<string, Intl.DateTimeFormat>();
const relative = new Map<string, Intl.RelativeTimeFormat>();

/** "minute" for most of the page; "second" where entries come seconds apart (the log). */
export type TimePrecision = "minute" | "second";

function absoluteFormat(lang: string, precision: TimePrecision): Intl.DateTimeFormat {
  const key = `${lang}/${precision}`;
  let f = absolute.get(key);
  if (!f) {
    const timeStyle = precision === "second" ? "medium" : "short";
    f = new Intl.DateTimeFormat(lang, { dateStyle: "medium", timeStyle });
    absolute.set(key, f);
  }
  return f;
}

const toDate = (value: number | string | Date) =>
  typeof value === "number" ? new Date(value * 1000) : new Date(value);

/** The page's one absolute form of a point in time; a number is whole seconds since the epoch. */
export function formatDateTime(
  value: number | string | Date,
  lang = "en",
  precision: TimePrecision = "minute",
): string {
  const date = toDate(value);
  if (Number.isNaN(date.getTime())) return "Invalid Date";
  return absoluteFormat(lang, precision).format(date);
}

const STEPS: Array<[Intl.RelativeTimeFormatUnit, number]> = [
  ["second", 60],
  ["minute", 60],
  ["hour", 24],
  ["day", 7],
];

/** The page's one relative form ("5 minutes ago"); beyond a week the absolute form. */
export function formatRelative(seconds: number, lang = "en", nowMs = Date.now()): string {
  let amount = Math.round(seconds - nowMs / 1000);
  if (Math.abs(amount) >= 7 * 24 * 3600) return formatDateTime(seconds, lang);
  let f = relative.get(lang);
  if (!f) {
    f = new Intl.RelativeTimeFormat(lang, { numeric: "auto" });
    relative.set(lang, f);
  }
  for (const [unit, size] of STEPS) {
    if (Math.abs(amount) < size) return f.format(unit === "second" ? 0 : amount, unit);
    amount = Math.round(amount / size);
  }
  return f.format(amount, "week");
}

/** The last non-empty component of a path; both "/" and "\" separate components. */
export function baseName(path: string): string {
  const parts = path.split(/[\\/]/).filter((p) => p !== "");
  return parts.length > 0 ? parts[parts.length - 1] : "";
}

const BYTE_UNITS = ["B", "kB", "MB", "GB", "TB"];

/** A byte count for people: decimal units, one decimal from kB up. */
export function formatBytes(bytes: number, lang = "en"): string {
  let value = Math.max(bytes, 0);
  let unit = 0;
  while (value >= 1000 && unit < BYTE_UNITS.length - 1) {
    value /= 1000;
    unit++;
  }
  const digits = unit === 0 ? 0 : 1;
  const number = new Intl.NumberFormat(lang, {
    minimumFractionDigits: digits,
    maximumFractionDigits: digits,
  });
  return `${number.format(value)} ${BYTE_UNITS[unit]}`;
}
