// Opening the program's address in the user's browser at start.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace kivrel::shell {

// Whether this platform opens the browser unless told not to (Windows: yes;
// Linux: no, the address is printed for the user or a test to open).
bool OpensBrowserAtStart();
Status OpenInBrowser(const std::string& url);
// Shows a directory in the system's file manager (Windows: Explorer); the
// browser-mode program elsewhere has none to offer.
Status OpenInFileManager(std::string_view path);

}  // namespace kivrel::shell
