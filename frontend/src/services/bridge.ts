// The page's only road to the native side: the desktop shell injects window.kivrel;
// in browser mode the same calls go over HTTP and events arrive as Server-Sent Events.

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
  constructor(message: string) {
    super(message);
    this.name = "BridgeError";
  }
}

export function createHttpTransport(base = ""): Transport {
  let source: EventSource | null = null;
  const handlers = new Map<string, Set<EventHandler>>();
  const attached = new Set<string>();

  const ensureSource = (): EventSource | null => {
    if (!source && typeof EventSource !== "undefined") {
      source = new EventSource(`${base}/bridge/events`, { withCredentials: true });
    }
    return source;
  };

  const attach = (event: string) => {
    const es = ensureSource();
    if (!es || attached.has(event)) return;
    attached.add(event);
    es.addEventListener(event, (e) => {
      let payload: unknown = null;
      const data = (e as MessageEvent).data;
      if (typeof data === "string" && data !== "") {
        try {
          payload = JSON.parse(data);
        } catch {
          payload = data;
        }
      }
      for (const h of [...(handlers.get(event) ?? [])]) h(payload);
    });
  };

  return {
    async call(method, ...args) {
      let response: Response;
      try {
        response = await fetch(`${base}/bridge/call`, {
          method: "POST",
          credentials: "same-origin",
          headers: { "Content-Type": "application/json" },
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
        const rec = body as { result?: unknown; error?: unknown };
        if ("error" in rec && rec.error !== undefined && rec.error !== null) {
          throw new BridgeError(typeof rec.error === "string" ? rec.error : String(rec.error));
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
      attach(event);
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
