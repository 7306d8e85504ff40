#include <windows.h>

#include <shellapi.h>

#include "common/wide.h"
#include "shell/web/browser.h"

namespace kivrel::shell {

namespace {

Status shellOpen(const std::wstring& target, const char* what) {
  // Below 32 is an error code (the call predates HRESULTs).
  auto rc = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (rc <= 32) return Fail(std::string(what) + ": " + SystemErrorText(static_cast<unsigned long>(rc)));
  return {};
}

}  // namespace

bool OpensBrowserAtStart() { return true; }

Status OpenInBrowser(const std::string& url) { return shellOpen(Widen(url), "opening the browser"); }

Status OpenInFileManager(std::string_view path) {
  std::wstring wide = Widen(std::string(path));
  // Explorer takes only its own separator.
  for (auto& c : wide) {
    if (c == L'/') c = L'\\';
  }
  return shellOpen(wide, "opening the folder");
}

}  // namespace kivrel::shell
