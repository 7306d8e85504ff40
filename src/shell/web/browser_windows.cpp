#include <windows.h>

#include <shellapi.h>

#include "common/wide.h"
#include "shell/web/browser.h"

namespace kivrel::shell {

bool OpensBrowserAtStart() { return true; }

Status OpenInBrowser(const std::string& url) {
  std::wstring wide = Widen(url);
  // Below 32 is an error code (the call predates HRESULTs).
  auto rc = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (rc <= 32) return Fail("opening the browser: " + SystemErrorText(static_cast<unsigned long>(rc)));
  return {};
}

}  // namespace kivrel::shell
