// Script texts and addresses that the desktop shell gives the web view.
#pragma once

#include <string>
#include <string_view>

namespace kivrel::shell {

// The scheme and origin the embedded page is served from.
inline constexpr std::string_view kPageScheme = "kivrel";
inline constexpr std::string_view kPageHost = "app";
inline constexpr std::string_view kStartURI = "kivrel://app/";

// The page bridge (shell/bridge/bridge_script.h) over the "kivrel" handler.
std::string_view BridgeScript();
// Reports the page's language (the root element's lang attribute) to the
// "kivrelLanguage" handler once the document is there and on every change.
std::string_view LanguageScript();
// Test and benchmark diagnostics: reports the first paint and page calls to
// the "kivrelTrace" handler, and clicks controls by their text for tests.
std::string_view TraceScript();

// True for kivrel://app/...
bool IsPageURI(std::string_view uri);
// True for blob:kivrel://app/...: data the page made itself (a saved log).
bool IsPageBlobURI(std::string_view uri);
// Links that may be handed to the user's browser.
bool IsExternalLink(std::string_view uri);

}  // namespace kivrel::shell
