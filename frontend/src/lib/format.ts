const absolute = new Map<string, Intl.DateTimeFormat>();
const relative = new Map<string, Intl.RelativeTimeFormat>();

function absoluteFormat(lang: string): Intl.DateTimeFormat {
  let f = absolute.get(lang);
  if (!f) {
    f = new Intl.DateTimeFormat(lang, { dateStyle: "medium", timeStyle: "short" });
    absolute.set(lang, f);
  }
  return f;
}

const toDate = (value: number | string | Date) =>
  typeof value === "number" ? new Date(value * 1000) : new Date(value);

/** The page's one absolute form of a point in time; a number is whole seconds since the epoch. */
export function formatDateTime(value: number | string | Date, lang = "en"): string {
  const date = toDate(value);
  if (Number.isNaN(date.getTime())) return "Invalid Date";
  return absoluteFormat(lang).format(date);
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
