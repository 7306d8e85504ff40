const dateTimeFormat = new Intl.DateTimeFormat("en-US", {
  month: "short",
  day: "numeric",
  year: "numeric",
  hour: "2-digit",
  minute: "2-digit",
  hour12: true,
});

/** A number is whole seconds since the epoch; anything else is read as a date text. */
export function formatDateTime(value: number | string | Date): string {
  const date = typeof value === "number" ? new Date(value * 1000) : new Date(value);
  if (Number.isNaN(date.getTime())) return "Invalid Date";
  return dateTimeFormat.format(date);
}

/** The last non-empty component of a path; both "/" and "\" separate components. */
export function baseName(path: string): string {
  const parts = path.split(/[\\/]/).filter((p) => p !== "");
  return parts.length > 0 ? parts[parts.length - 1] : "";
}
