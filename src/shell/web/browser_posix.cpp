/*
 * Non-Windows builds never open a browser at start, and both open calls just return an error.
 */
#include "shell/web/browser.h"

namespace kivrel::shell {

bool OpensBrowserAtStart() { return false; }

Status OpenInBrowser(const std::string&) { return Fail("opening a browser is not supported here"); }

Status OpenInFileManager(std::string_view) {
  return Fail("opening folders is not available in this program");
}

}  // namespace kivrel::shell
