export const API_PATH_SUFFIX = "/tarnwick/rag/api";
export const EXAMPLE_BASE_URL = "https://tarnwick.example.com";

const HAS_SCHEME = /^[a-z][a-z0-9+.-]*:\/\//i;

/**
 * The address with the API path; an address typed without a scheme keeps none, so the program
 * picks it (http for this computer and private networks, https otherwise) and answers which.
 */
export function normalizeServerUrl(text: string): string {
  let url = text.trim();
  if (url === "") return url;
  url = url.replace(/\/+$/, "");
  if (!url.endsWith(API_PATH_SUFFIX)) url += API_PATH_SUFFIX;
  return url;
}

/** An empty text when the URL is acceptable, else the message to show. */
export function validateServerUrl(text: string): string {
  if (text.trim() === "") return "Server URL is required";
  try {
    const url = normalizeServerUrl(text);
    const parsed = new URL(HAS_SCHEME.test(url) ? url : `http://${url}`);
    if (parsed.protocol !== "http:" && parsed.protocol !== "https:") throw new Error("scheme");
  } catch {
    return `Invalid URL — enter a valid base URL, e.g. ${EXAMPLE_BASE_URL}`;
  }
  return "";
}

/** The validation message in the language shown; the English texts are the keys' English rows. */
export function serverUrlMessage(
  text: string,
  t: (key: string, o?: Record<string, unknown>) => string,
): string {
  if (text.trim() === "") return t("settings.urlRequired");
  return validateServerUrl(text) ? t("settings.urlInvalid", { example: EXAMPLE_BASE_URL }) : "";
}

/** Loopback hosts: traffic to them never leaves this computer. */
function isLoopbackHost(host: string): boolean {
  const h = host.toLowerCase();
  if (h === "localhost" || h.endsWith(".localhost") || h === "[::1]") return true;
  const v4 = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/.exec(h);
  return v4 !== null && v4.slice(1).every((p) => Number(p) <= 255) && v4[1] === "127";
}

/** True for a plain http:// address to another computer: the key and the files would travel unencrypted. */
export function travelsInTheClear(url: string): boolean {
  let parsed: URL;
  try {
    parsed = new URL(url.trim());
  } catch {
    return false;
  }
  return parsed.protocol === "http:" && !isLoopbackHost(parsed.hostname);
}

/** The address a failed test tried: it leads the program's detail, with the scheme chosen for it. */
export function addressTried(typed: string, detail: string): string {
  for (const scheme of ["http://", "https://"]) {
    if (detail.startsWith(`${scheme}${typed}: `)) return scheme + typed;
  }
  return typed;
}
