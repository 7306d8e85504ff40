// The script a web view injects at document start, before any page script:
// it defines window.kivrel (call/on) on top of the view's own way to post a
// message, and window.__kivrelBridge, through which the native side settles
// calls and sends events (see view_endpoint.h).
#pragma once

#include <string>
#include <string_view>

namespace kivrel::shell {

// `poster` is a JavaScript expression giving a function that posts one text
// message to the native side, or a false value when the view offers no
// channel (then the script defines nothing).
std::string PageBridgeScript(std::string_view poster);

}  // namespace kivrel::shell
