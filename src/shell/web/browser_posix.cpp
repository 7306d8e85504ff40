#include "shell/web/browser.h"

namespace kivrel::shell {

bool OpensBrowserAtStart() { return false; }

Status OpenInBrowser(const std::string&) { return Fail("opening a browser is not supported here"); }

}  // namespace kivrel::shell
