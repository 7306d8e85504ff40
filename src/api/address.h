// The server address as the user typed it.
#pragma once

#include <string>
#include <string_view>

namespace kivrel::api {

// `address` with a scheme: kept as it is when it has one; otherwise
// "http://" for loopback and private hosts (127/8, ::1, localhost, 10/8,
// 172.16/12, 192.168/16, fc00::/7, link-local), where a plain server is
// usual and no one else is on the path, and "https://" for every other host.
std::string WithDefaultScheme(std::string_view address);

// True when `host` (a name or an address, IPv6 with or without brackets) is
// one of the hosts above that get "http://".
bool IsLocalOrPrivateHost(std::string_view host);

}  // namespace kivrel::api
