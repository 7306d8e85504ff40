/*
 * Supplies the scripts the shell injects into the web view and the address tests applied to
 * navigations. The bridge and language scripts each find a WebKit message handler and post text to
 * it. The trace script also installs a frozen window.__kivrelTrace object, which the shell drives
 * by evaluating calls into it. All URI tests share one case-insensitive prefix match.
 */
#include "shell/gtk/page_scripts.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "shell/bridge/bridge_script.h"

namespace kivrel::shell {
namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char want, char got) {
           return std::tolower(static_cast<unsigned char>(got)) == want;
         });
}

}  // namespace

// The wrapper evaluates to a posting function when the kivrel handler exists and to a falsy value
// otherwise. It is built once and kept in a function static, so the returned view stays valid.
std::string_view BridgeScript() {
  // WebKit's script message handler, looked up once at document start.
  static const std::string script = PageBridgeScript(R"JS((function (channel) {
    return channel && function (text) { channel.postMessage(text); };
  })(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kivrel))JS");
  return script;
}

std::string_view LanguageScript() {
  // The last value starts as null, so the first report always posts; after that, only a real
  // change of the tag posts. If the root element is missing, watching waits for DOMContentLoaded.
  return R"JS((function () {
  "use strict";
  const channel = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.kivrelLanguage;
  if (!channel) return;
  let last = null;
  function report() {
    const lang = document.documentElement.lang || "";
    if (lang === last) return;
    last = lang;
    channel.postMessage(lang);
  }
  function watch() {
    report();
    new MutationObserver(report).observe(document.documentElement,
                                         { attributes: true, attributeFilter: ["lang"] });
  }
  if (document.documentElement) watch();
  else document.addEventListener("DOMContentLoaded", watch, { once: true });
})();
)JS";
}

std::string_view TraceScript() {
  // Paint timing is used when the engine lists the paint entry type; otherwise two nested
  // animation frames after load stand in. The controller is non-writable and frozen, so the page
  // cannot replace it, and page text is cut to 2000 characters.
  return R"JS((function () {
  "use strict";
  const channel = window.webkit.messageHandlers.kivrelTrace;
  function report(record) { channel.postMessage(JSON.stringify(record)); }
  let painted = false;
  function paint(kind) { if (!painted) { painted = true; report({ trace: "first-paint", kind: kind }); } }
  const timed = typeof PerformanceObserver !== "undefined" &&
      (PerformanceObserver.supportedEntryTypes || []).indexOf("paint") >= 0;
  if (timed) {
    new PerformanceObserver(function (list) {
      for (const e of list.getEntries()) if (e.name === "first-contentful-paint") paint("contentful");
    }).observe({ type: "paint", buffered: true });
  } else {
    // Without paint timing: the frame after the load.
    window.addEventListener("load", function () {
      requestAnimationFrame(function () { requestAnimationFrame(function () { paint("frame"); }); });
    });
  }
  Object.defineProperty(window, "__kivrelTrace", { value: Object.freeze({
    call: function (id, method, args) {
      window.kivrel.call(method, ...args).then(
        function (v) { report({ trace: "reply", id: id, ok: true, value: v === undefined ? null : v }); },
        function (e) { report({ trace: "reply", id: id, ok: false, value: e }); });
    },
    text: function () {
      report({ trace: "text", value: document.body ? document.body.innerText.slice(0, 2000) : "" });
    },
    listen: function (name) {
      window.kivrel.on(name, function (p) { report({ trace: "event", name: name, value: p }); });
    },
    // The first visible control whose text or accessible name is `label`,
    // pressed the way a mouse does (menus open on pointer down).
    click: function (label) {
      const all = document.querySelectorAll("button, a, [role=menuitem], [role=tab], [role=option]");
      const target = Array.from(all).find(function (el) {
        return el.getClientRects().length > 0 &&
            (el.textContent.trim() === label || el.getAttribute("aria-label") === label);
      });
      if (target) {
        const at = { bubbles: true, cancelable: true, button: 0, pointerType: "mouse", isPrimary: true };
        target.dispatchEvent(new PointerEvent("pointerdown", at));
        target.dispatchEvent(new MouseEvent("mousedown", at));
        target.dispatchEvent(new PointerEvent("pointerup", at));
        target.dispatchEvent(new MouseEvent("mouseup", at));
        target.click();
      }
      report({ trace: "clicked", value: target ? label : null });
    }
  }) });
})();
)JS";
}

bool IsPageURI(std::string_view uri) {
  constexpr std::string_view kPrefix = "kivrel://app/";
  return uri.size() >= kPrefix.size() && StartsWithNoCase(uri, kPrefix);
}

bool IsPageBlobURI(std::string_view uri) {
  constexpr std::string_view kPrefix = "blob:";
  return StartsWithNoCase(uri, kPrefix) && IsPageURI(uri.substr(kPrefix.size()));
}

bool IsExternalLink(std::string_view uri) {
  // Only these three schemes count, and case is ignored.
  return StartsWithNoCase(uri, "https://") || StartsWithNoCase(uri, "http://") ||
         StartsWithNoCase(uri, "mailto:");
}

}  // namespace kivrel::shell
