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

// True when `host` is this machine's loopback: 127.0.0.0/8, ::1 (also as
// ::ffff:127.x.y.z) or localhost.
bool IsLoopbackHost(std::string_view host);

// True for a plain http:// address whose host is not this machine's
// loopback, or one without a scheme, which libcurl takes as http: the key and
// every file would cross the network unencrypted.
bool TravelsInTheClear(std::string_view serverURL);

}  // namespace kivrel::api
