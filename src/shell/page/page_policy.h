// What both programs send with the page: its content security policy and the
// headers that keep it from being framed or sniffed. Owned here so the
// desktop view and the browser-mode server can never drift apart.
#pragma once

#include <string>
#include <string_view>

namespace kivrel::shell {

// The page's own files only: no frames, no plugins, no form posts elsewhere.
// Inline styles stay allowed because dialog libraries inject style elements.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; font-src 'self' data:; connect-src 'self'; object-src 'none'; "
    "frame-src 'none'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'";

// Headers sent with every answer that carries the page or its data.
struct PageHeader {
  std::string_view name;
  std::string_view value;
};
inline constexpr PageHeader kPageHeaders[] = {
    {"Content-Security-Policy", kContentSecurityPolicy},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
    {"X-Frame-Options", "DENY"},
};

// `html` with a meta element carrying the policy placed right after <head>,
// for views that take no headers from their own scheme.
std::string WithContentSecurityPolicy(std::string_view html);

}  // namespace kivrel::shell
