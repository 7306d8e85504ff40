// The page's only road to the native side: the desktop shell injects window.kivrel;
// in browser mode the same calls go over HTTP with the run's token in a header, and events
// arrive as a Server-Sent Events body read with fetch (so it can carry the header too).

export type EventHandler = (payload: unknown) => void;

export interface Transport {
  call(method: string, ...args: unknown[]): Promise<unknown>;
  on(event: string, handler: EventHandler): () => void;
}

declare global {
  interface Window {
    kivrel?: Transport;
  }
}

/** A failure whose message is exactly the native error's text (possibly empty). */
export class BridgeError extends Error {
  /** What kind of failure the program named, where it named one; the message stays its detail. */
  kind?: string;
  detail?: string;
  constructor(message: string, kind?: string, detail?: string) {
    super(message);
    this.name = "BridgeError";
    if (kind) {
      this.kind = kind;
      this.detail = detail ?? message;
    }
  }
}

export const TOKEN_HEADER = "X-Kivrel-Token";
const TOKEN_KEY = "kivrel-token";

/**
 * The run's token: taken once from the address the program printed (and then removed from
 * the visible address), kept for this tab only, so a reload goes on working.
 */
export function takeToken(win: Window = window): string {
  const url = new URL(win.location.href);
  const fromAddress = url.searchParams.get("token");
  if (fromAddress) {
    try {
      win.sessionStorage.setItem(TOKEN_KEY, fromAddress);
    } catch {
      // Storage may be off; the token then lives in this page only.
    }
    url.searchParams.delete("token");
    win.history.replaceState(win.history.state, "", url.pathname + url.search + url.hash);
    return fromAddress;
  }
  try {
    return win.sessionStorage.getItem(TOKEN_KEY) ?? "";
  } catch {
    return "";
  }
}

export interface SseEvent {
  event: string;
  data: string;
}

/** Splits a Server-Sent Events text into whole events; gives back the unfinished rest. */
export function parseSse(text: string): { events: SseEvent[]; rest: string } {
  const events: SseEvent[] = [];
  const normalised = text.replace(/\r\n?/g, "\n");
  let start = 0;
  for (let end = normalised.indexOf("\n\n"); end >= 0; end = normalised.indexOf("\n\n", start)) {
    const block = normalised.slice(start, end);
    start = end + 2;
    let event = "message";
    const data: string[] = [];
    let any = false;
    for (const line of block.split("\n")) {
      if (line === "" || line.startsWith(":")) continue;
      const colon = line.indexOf(":");
      const field = colon < 0 ? line : line.slice(0, colon);
      let value = colon < 0 ? "" : line.slice(colon + 1);
      if (value.startsWith(" ")) value = value.slice(1);
      if (field === "event") event = value;
      else if (field === "data") data.push(value);
      else continue;
      any = true;
    }
    if (any) events.push({ event, data: data.join("\n") });
  }
  return { events, rest: normalised.slice(start) };
}

const RETRY_FIRST_MS = 500;
const RETRY_MAX_MS = 5_000;

export function createHttpTransport(base = "", token: string = takeToken()): Transport {
  const handlers = new Map<string, Set<EventHandler>>();
  let streaming = false;

  const dispatch = ({ event, data }: SseEvent) => {
    let payload: unknown = null;
    if (data !== "") {
      try {
        payload = JSON.parse(data);
      } catch {
        payload = data;
      }
    }
    for (const h of [...(handlers.get(event) ?? [])]) h(payload);
  };

  // One stream for all events; after a drop it comes back on its own, as EventSource does.
  const stream = async () => {
    let delay = RETRY_FIRST_MS;
    for (;;) {
      try {
        const response = await fetch(`${base}/bridge/events`, {
          headers: { [TOKEN_HEADER]: token },
          cache: "no-store",
        });
        // A refused token stays refused: the user has to open the printed address.
        if (response.status === 401 || response.status === 403) return;
        if (response.ok && response.body) {
          const reader = response.body.pipeThrough(new TextDecoderStream()).getReader();
          let buffer = "";
          for (;;) {
            const { value, done } = await reader.read();
            if (done) break;
            delay = RETRY_FIRST_MS;
            const parsed = parseSse(buffer + value);
            buffer = parsed.rest;
            parsed.events.forEach(dispatch);
          }
        }
      } catch {
        // Dropped or not reachable: try again below.
      }
      await new Promise((r) => setTimeout(r, delay));
      delay = Math.min(delay * 2, RETRY_MAX_MS);
    }
  };

  return {
    async call(method, ...args) {
      let response: Response;
      try {
        response = await fetch(`${base}/bridge/call`, {
          method: "POST",
          credentials: "omit",
          headers: { "Content-Type": "application/json", [TOKEN_HEADER]: token },
          body: JSON.stringify({ method, args }),
        });
      } catch (e) {
        throw new BridgeError(e instanceof Error ? e.message : String(e));
      }
      let body: unknown;
      try {
        body = await response.json();
      } catch {
        throw new BridgeError(
          response.ok ? "invalid bridge answer" : `bridge call failed: ${response.status}`,
        );
      }
      if (body && typeof body === "object") {
        const rec = body as { result?: unknown; error?: unknown; kind?: unknown; detail?: unknown };
        if ("error" in rec && rec.error !== undefined && rec.error !== null) {
          throw new BridgeError(
            typeof rec.error === "string" ? rec.error : String(rec.error),
            typeof rec.kind === "string" ? rec.kind : undefined,
            typeof rec.detail === "string" ? rec.detail : undefined,
          );
        }
        if (!response.ok) throw new BridgeError(`bridge call failed: ${response.status}`);
        return rec.result ?? null;
      }
      throw new BridgeError("invalid bridge answer");
    },
    on(event, handler) {
      let set = handlers.get(event);
      if (!set) {
        set = new Set();
        handlers.set(event, set);
      }
      set.add(handler);
      if (!streaming && typeof fetch !== "undefined") {
        streaming = true;
        void stream();
      }
      return () => {
        set.delete(handler);
      };
    },
  };
}

let chosen: Transport | null = null;

/** The desktop message handler when the shell injected it, else HTTP. */
export function getTransport(): Transport {
  if (chosen) return chosen;
  chosen = typeof window !== "undefined" && window.kivrel ? window.kivrel : createHttpTransport();
  return chosen;
}
