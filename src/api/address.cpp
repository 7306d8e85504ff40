/*
 * Decides whether a server address names this machine or a private network, and from that which
 * scheme an address typed without one should get and whether an http address would carry data
 * unencrypted. HostOf cuts an address down to its host, then KindOf lowercases it, drops one
 * trailing dot and tries localhost names, dotted IPv4 and IPv6 in that order, sorting the host
 * into loopback, private or other. The public functions only compare that kind and share no state.
 */
#include "api/address.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

namespace kivrel::api {
namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::optional<std::array<uint8_t, 4>> ParseIPv4(std::string_view s) {
  std::array<uint8_t, 4> out{};
  for (size_t i = 0; i < 4; ++i) {
    if (i > 0) {
      if (s.empty() || s.front() != '.') return std::nullopt;
      s.remove_prefix(1);
    }
    size_t digits = 0;
    unsigned value = 0;
    // Each part reads at most three digits, so "1234.1.1.1" stops after "123" and the leftover "4"
    // then fails the dot check; a leading zero is read as decimal, "010" giving 10.
    while (digits < s.size() && s[digits] >= '0' && s[digits] <= '9' && digits < 3) {
      value = value * 10 + static_cast<unsigned>(s[digits] - '0');
      ++digits;
    }
    // Three digits can reach 999, so anything above 255, such as "256", is refused here.
    if (digits == 0 || value > 255) return std::nullopt;
    out[i] = static_cast<uint8_t>(value);
    s.remove_prefix(digits);
  }
  if (!s.empty()) return std::nullopt;
  return out;
}

int HexValue(char c) {
  c = Lower(c);
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The eight groups of an IPv6 address (a trailing dotted IPv4 part and a
// zone "%eth0" allowed).
std::optional<std::array<uint16_t, 8>> ParseIPv6(std::string_view s) {
  // The zone is dropped unchecked; only the address before '%' is parsed.
  if (auto zone = s.find('%'); zone != std::string_view::npos) s = s.substr(0, zone);
  std::array<uint16_t, 8> head{}, tail{};
  size_t nHead = 0, nTail = 0;
  bool gap = false;
  if (s.starts_with("::")) {
    gap = true;
    s.remove_prefix(2);
  }
  while (!s.empty()) {
    // Groups before the "::" go to head and groups after it to tail, so the copy at the end can
    // put tail against the last slot with zeros between.
    auto& groups = gap ? tail : head;
    auto& n = gap ? nTail : nHead;
    size_t end = s.find(':');
    std::string_view part = s.substr(0, end);
    if (part.find('.') != std::string_view::npos && end == std::string_view::npos) {
      auto v4 = ParseIPv4(part);
      if (!v4 || n + 2 > 8) return std::nullopt;
      groups[n++] = static_cast<uint16_t>((*v4)[0] << 8 | (*v4)[1]);
      groups[n++] = static_cast<uint16_t>((*v4)[2] << 8 | (*v4)[3]);
      s = {};
      break;
    }
    if (part.empty() || part.size() > 4 || n >= 8) return std::nullopt;
    unsigned value = 0;
    for (char c : part) {
      int h = HexValue(c);
      if (h < 0) return std::nullopt;
      value = value * 16 + static_cast<unsigned>(h);
    }
    groups[n++] = static_cast<uint16_t>(value);
    if (end == std::string_view::npos) {
      s = {};
    } else if (s.substr(end).starts_with("::")) {
      // A second "::" would make the gap's length ambiguous, so it fails.
      if (gap) return std::nullopt;
      gap = true;
      s.remove_prefix(end + 2);
    } else {
      s.remove_prefix(end + 1);
      // A single colon with nothing after it, as in "1::2:", fails.
      if (s.empty()) return std::nullopt;
    }
  }
  // A "::" stands for at least one zero group, so with it at most seven groups may be written;
  // without it exactly eight. For "::1", nHead is 0, nTail is 1 and the 1 lands in out[7].
  if (gap ? nHead + nTail > 7 : nHead != 8) return std::nullopt;
  std::array<uint16_t, 8> out{};
  std::copy_n(head.begin(), nHead, out.begin());
  std::copy_n(tail.begin(), nTail, out.end() - static_cast<std::ptrdiff_t>(nTail));
  return out;
}

enum class HostKind { Loopback, Private, Other };

HostKind KindOfIPv4(const std::array<uint8_t, 4>& a) {
  if (a[0] == 127) return HostKind::Loopback;
  // The high nibble of the second byte tests 172.16/12: 172.31 gives 0x1F & 0xF0 = 16, private,
  // while 172.32 gives 0x20, other. 169.254/16 counts as private.
  const bool priv = a[0] == 10 || (a[0] == 172 && (a[1] & 0xF0) == 16) || (a[0] == 192 && a[1] == 168) ||
                    (a[0] == 169 && a[1] == 254);
  return priv ? HostKind::Private : HostKind::Other;
}

// The host part of an address without a scheme: no user, port, path, query or fragment.
std::string_view HostOf(std::string_view address) {
  // Path, query and fragment go first, so an '@' inside them is never taken for user info; the
  // last '@' then ends any user part.
  address = address.substr(0, address.find_first_of("/?#"));
  if (auto at = address.rfind('@'); at != std::string_view::npos) address.remove_prefix(at + 1);
  if (address.starts_with('[')) {
    auto close = address.find(']');
    // Without a closing ']' everything after the '[' is kept.
    return close == std::string_view::npos ? address.substr(1) : address.substr(1, close - 1);
  }
  // More than one colon: an IPv6 address typed without brackets.
  if (std::count(address.begin(), address.end(), ':') > 1) return address;
  // A single colon separates the port: "example.org:8443" gives "example.org".
  return address.substr(0, address.find(':'));
}

}  // namespace

namespace {

HostKind KindOf(std::string_view host) {
  // Brackets are stripped here too, so a host passed straight from a caller as "[::1]" parses.
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  std::string name(host);
  std::transform(name.begin(), name.end(), name.begin(), Lower);
  if (name.ends_with('.')) name.pop_back();
  if (name == "localhost" || name.ends_with(".localhost")) return HostKind::Loopback;
  if (auto v4 = ParseIPv4(name)) return KindOfIPv4(*v4);
  auto v6 = ParseIPv6(name);
  if (!v6) return HostKind::Other;
  const auto& g = *v6;
  bool zeroHead = std::all_of(g.begin(), g.begin() + 5, [](uint16_t x) { return x == 0; });
  if (zeroHead && g[5] == 0 && g[6] == 0 && g[7] == 1) return HostKind::Loopback;  // ::1
  if (zeroHead && g[5] == 0xFFFF) {                                                // ::ffff:a.b.c.d
    return KindOfIPv4({static_cast<uint8_t>(g[6] >> 8), static_cast<uint8_t>(g[6]),
                       static_cast<uint8_t>(g[7] >> 8), static_cast<uint8_t>(g[7])});
  }
  // The 0xFE00 mask tests fc00::/7 and the 0xFFC0 mask tests fe80::/10.
  return (g[0] & 0xFE00) == 0xFC00 || (g[0] & 0xFFC0) == 0xFE80 ? HostKind::Private : HostKind::Other;
}

}  // namespace

bool IsLocalOrPrivateHost(std::string_view host) { return KindOf(host) != HostKind::Other; }

bool IsLoopbackHost(std::string_view host) { return KindOf(host) == HostKind::Loopback; }

bool TravelsInTheClear(std::string_view serverURL) {
  // An address without a scheme is taken as http, as libcurl takes it.
  std::string_view rest = serverURL;
  // Any scheme but http, such as https, is never in the clear; a private host over http still
  // counts as in the clear, and only loopback does not.
  if (const size_t scheme = rest.find("://"); scheme != std::string_view::npos) {
    std::string name(rest.substr(0, scheme));
    std::transform(name.begin(), name.end(), name.begin(), Lower);
    if (name != "http") return false;
    rest.remove_prefix(scheme + 3);
  } else if (rest.empty()) {
    return false;
  }
  return !IsLoopbackHost(HostOf(rest));
}

std::string WithDefaultScheme(std::string_view address) {
  auto trimmed = address;
  while (!trimmed.empty() && (trimmed.front() == ' ' || trimmed.front() == '\t')) trimmed.remove_prefix(1);
  while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\t')) trimmed.remove_suffix(1);
  if (trimmed.empty()) return {};
  if (auto sep = trimmed.find("://"); sep != std::string_view::npos && sep > 0 &&
                                      trimmed.substr(0, sep).find_first_of("/?#@[") == std::string_view::npos)
    return std::string(trimmed);
  return (IsLocalOrPrivateHost(HostOf(trimmed)) ? "http://" : "https://") + std::string(trimmed);
}

}  // namespace kivrel::api
