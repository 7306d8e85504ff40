/*
 * Builds the injected page script as text, with the poster expression spliced between two
 * raw-string halves. The script keeps a map of pending promises keyed by an increasing id and a
 * map of listener sets per event name. window.kivrel.call posts {id, method, args} and returns a
 * promise that window.__kivrelBridge.settle resolves or rejects by that id, and emit calls each
 * listener of a name.
 */
#include "shell/bridge/bridge_script.h"

namespace kivrel::shell {

std::string PageBridgeScript(std::string_view poster) {
  // A rejected call carries the error's text alone, or {message, kind, detail}
  // when the error has a kind.
  std::string script = R"JS((function () {
  "use strict";
  const post = )JS";
  // The poster is pasted in as raw JavaScript, unescaped, so it must be a complete expression.
  // Running the script again returns early because window.kivrel already exists.
  script += poster;
  script += R"JS(;
  if (window.kivrel || !post) return;
  const pending = new Map();
  const listeners = new Map();
  let next = 1;
  function call(method, ...args) {
    return new Promise(function (resolve, reject) {
      const id = next++;
      pending.set(id, { resolve: resolve, reject: reject });
      try {
        post(JSON.stringify({ id: id, method: String(method), args: args }));
      } catch (e) {
        pending.delete(id);
        reject(e && e.message ? e.message : String(e));
      }
    });
  }
  function on(name, handler) {
    let set = listeners.get(name);
    if (!set) { set = new Set(); listeners.set(name, set); }
    const entry = function (payload) { handler(payload); };
    set.add(entry);
    return function () { set.delete(entry); };
  }
  const native = Object.freeze({
    settle: function (id, ok, value) {
      const p = pending.get(id);
      if (!p) return;
      pending.delete(id);
      if (ok) p.resolve(value); else p.reject(value);
    },
    emit: function (name, payload) {
      const set = listeners.get(name);
      if (!set) return;
      for (const h of Array.from(set)) {
        try { h(payload); } catch (e) { console.error(e); }
      }
    }
  });
  Object.defineProperty(window, "__kivrelBridge", { value: native });
  Object.defineProperty(window, "kivrel", { value: Object.freeze({ call: call, on: on }), enumerable: true });
})();
)JS";
  return script;
}

}  // namespace kivrel::shell
