import type { IgnoreSettings } from "../../services/types";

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

/** The ignore settings as typed in Settings. */
export interface IgnoreForm {
  builtin: boolean;
  hidden: boolean;
  patterns: string;
  size: string;
}

export const ignoreFormOf = (c: IgnoreSettings): IgnoreForm => ({
  builtin: c.useDefaultIgnores,
  hidden: c.skipHidden,
  patterns: patternText(c.ignorePatterns),
  size: c.maxFileSizeMb ? String(c.maxFileSizeMb) : "",
});

/** The settings to save and preview; the size limit is null while it is not a number. */
export function ignoreSettingsOf(form: IgnoreForm): Omit<IgnoreSettings, "maxFileSizeMb"> & {
  maxFileSizeMb: number | null;
} {
  return {
    ignorePatterns: parsePatterns(form.patterns),
    useDefaultIgnores: form.builtin,
    skipHidden: form.hidden,
    maxFileSizeMb: parseSizeLimit(form.size),
  };
}

export function ignoreChanged(form: IgnoreForm, stored: IgnoreSettings): boolean {
  const now = ignoreSettingsOf(form);
  return (
    JSON.stringify(now.ignorePatterns) !== JSON.stringify(stored.ignorePatterns) ||
    now.useDefaultIgnores !== stored.useDefaultIgnores ||
    now.skipHidden !== stored.skipHidden ||
    now.maxFileSizeMb !== stored.maxFileSizeMb
  );
}
