/**
 * The text of a failure: a rejected bridge call carries the native error's text (the desktop
 * shell rejects with the bare string), a failure raised in the page carries its message.
 * The fallback is used only when that text is empty.
 */
export function failureText(err: unknown, fallback = ""): string {
  let text = "";
  if (typeof err === "string") text = err;
  else if (err instanceof Error) text = err.message;
  else if (err && typeof err === "object" && "message" in err && typeof err.message === "string")
    text = err.message;
  return text !== "" ? text : fallback;
}

/** A catch handler for a failure the store already shows in its error banner: the console keeps the detail. */
export const logFailure = (step: string) => (err: unknown) => console.error(`Failed to ${step}:`, err);

/** What kind of failure the program named: unreachable, refused-key, not-a-document-server, … */
export interface FailureKind {
  kind: string;
  detail: string;
}

/** The kind and detail a rejected call carries, or null when the program named none. */
export function failureKind(err: unknown): FailureKind | null {
  if (!err || typeof err !== "object" || !("kind" in err) || typeof err.kind !== "string" || err.kind === "")
    return null;
  const detail = "detail" in err && typeof err.detail === "string" ? err.detail : failureText(err);
  return { kind: err.kind, detail };
}
