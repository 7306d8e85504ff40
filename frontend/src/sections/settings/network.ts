/** The proxy choice the Settings page shows for a stored proxy value. */
export type ProxyChoice = "system" | "none" | "address";

export function proxyChoice(proxy: string): ProxyChoice {
  return proxy === "system" || proxy === "none" ? proxy : "address";
}

/** The upload limit field's text at save time: a whole number of KB/s, 0 for none; null otherwise. */
export function validateUploadLimit(text: string): number | null {
  if (!/^\s*\d+\s*$/.test(text)) return null;
  const n = Number(text.trim());
  return Number.isSafeInteger(n) ? n : null;
}
