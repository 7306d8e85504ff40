// Opening the program's address in the user's browser at start.
#pragma once

#include <string>

#include "common/error.h"

namespace kivrel::shell {

// Whether this platform opens the browser unless told not to (Windows: yes;
// Linux: no, the address is printed for the user or a test to open).
bool OpensBrowserAtStart();
Status OpenInBrowser(const std::string& url);

}  // namespace kivrel::shell
