/** Hue of a collection label: a 31-based rolling hash over UTF-16 code units, kept in signed 32 bits. */
export function avatarHue(label: string): number {
  let h = 0;
  for (let i = 0; i < label.length; i++) {
    h = (Math.imul(31, h) + label.charCodeAt(i)) | 0;
  }
  return Math.abs(h) % 360;
}

export function avatarColors(label: string): { background: string; color: string } {
  const hue = avatarHue(label);
  return {
    background: `hsl(${hue}, 65%, 45%)`,
    color: `hsl(${hue}, 10%, 98%)`,
  };
}

export function avatarInitials(label: string): string {
  const trimmed = label.trim();
  const parts = trimmed.split(/[\s_-]+/).filter((p) => p.length > 0);
  if (parts.length >= 2) {
    return (firstChar(parts[0]!) + firstChar(parts[1]!)).toUpperCase();
  }
  return Array.from(trimmed).slice(0, 2).join("").toUpperCase();
}

// One user-visible character, so a label starting with an emoji keeps it whole.
function firstChar(s: string): string {
  return Array.from(s)[0] ?? "";
}
