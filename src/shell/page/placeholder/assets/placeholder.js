// Stand-in page: reads the configuration over the bridge and lists events.
const EVENTS = ["sync:progress", "sync:complete", "sync:error", "sync:cancelled", "sync:auto-triggered"];

function httpBridge() {
  let source = null;
  return {
    async call(method, ...args) {
      const res = await fetch("/bridge/call", {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        credentials: "same-origin",
        body: JSON.stringify({ method, args }),
      });
      const body = await res.json();
      if ("error" in body) throw new Error(body.error);
      return body.result;
    },
    on(name, handler) {
      if (!source) source = new EventSource("/bridge/events");
      const listener = (e) => handler(JSON.parse(e.data));
      source.addEventListener(name, listener);
      return () => source.removeEventListener(name, listener);
    },
  };
}

const bridge = window.kivrel ?? httpBridge();
const list = document.getElementById("events");
for (const name of EVENTS) {
  bridge.on(name, (payload) => {
    const li = document.createElement("li");
    li.textContent = `${name} ${JSON.stringify(payload)}`;
    list.appendChild(li);
  });
}

const out = document.getElementById("config");
bridge
  .call("GetConfig")
  .then((cfg) => {
    const shown = { ...cfg, apiKey: cfg.apiKey ? "••••" : "" };
    out.textContent = JSON.stringify(shown, null, 2);
  })
  .catch((err) => {
    out.textContent = `GetConfig failed: ${err.message ?? err}`;
  });
