/*
 * Decides whether a server address would carry data unencrypted across the network. It strips the
 * scheme, path, user part and port to reach the host, then compares the host with this machine's
 * loopback forms.
 */
#include "app/server_address.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace kivrel::app {

namespace {

// The unsigned char cast keeps bytes above 127 from reaching tolower as negative values.
std::string lower(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// A dotted IPv4 address in 127.0.0.0/8, written the usual way.
bool loopbackV4(std::string_view host) {
  int parts = 0;
  int first = -1;
  size_t i = 0;
  // Running while i <= size makes a trailing dot yield an empty last part, so "127.0.0.1." is
  // rejected. "127.1" has two parts and is rejected too.
  while (i <= host.size()) {
    size_t end = host.find('.', i);
    if (end == std::string_view::npos) end = host.size();
    const std::string_view part = host.substr(i, end - i);
    if (part.empty() || part.size() > 3 ||
        !std::ranges::all_of(part, [](char c) { return c >= '0' && c <= '9'; }))
      return false;
    const int value = std::stoi(std::string(part));
    if (value > 255) return false;
    if (parts == 0) first = value;
    ++parts;
    i = end + 1;
  }
  return parts == 4 && first == 127;
}

bool loopbackHost(std::string_view host) {
  const std::string h = lower(host);
  if (h == "localhost" || h.ends_with(".localhost")) return true;
  if (h == "[::1]" || h == "[0:0:0:0:0:0:0:1]") return true;
  if (h.starts_with("[::ffff:") && h.ends_with("]"))
    return loopbackV4(std::string_view(h).substr(8, h.size() - 9));
  return loopbackV4(h);
}

}  // namespace

bool TravelsInTheClear(std::string_view serverURL) {
  // An address without a scheme is taken as http, as libcurl takes it.
  std::string_view rest = serverURL;
  if (const size_t scheme = rest.find("://"); scheme != std::string_view::npos) {
    // The scheme is compared case-insensitively; https or any other scheme returns false.
    if (lower(rest.substr(0, scheme)) != "http") return false;
    rest.remove_prefix(scheme + 3);
  } else if (rest.empty()) {
    return false;
  }
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  std::string_view host = rest;
  if (rest.starts_with('[')) {
    const size_t close = rest.find(']');
    host = close == std::string_view::npos ? rest : rest.substr(0, close + 1);
  } else if (const size_t colon = rest.find(':'); colon != std::string_view::npos) {
    host = rest.substr(0, colon);
  }
  return !loopbackHost(host);
}

}  // namespace kivrel::app
