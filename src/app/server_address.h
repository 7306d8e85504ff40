// What the program can tell about a server address before using it.
#pragma once

#include <string_view>

namespace kivrel::app {

// True for a plain http:// address whose host is not this machine's loopback
// (127.0.0.0/8, ::1, localhost), or one without a scheme, which libcurl
// takes as http: the key and every file would cross the network unencrypted.
bool TravelsInTheClear(std::string_view serverURL);

}  // namespace kivrel::app
