/*
 * Opens a page address in an app-style Edge window when the registry's App Paths entry for
 * msedge.exe names an existing file, the user's hive checked before the machine's; when no such
 * file is found, or starting it fails, the default browser gets the address instead.
 */
#include "shell/win/page_window.h"

#include <windows.h>

#include <cwchar>

#include "common/unique_handle.h"
#include "common/wide.h"
#include "shell/web/browser.h"

namespace kivrel::shell::win {
namespace {

constexpr wchar_t kEdgeAppPath[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe";

// Two RegGetValueW calls: the first asks only for the size in bytes, the second fills a buffer
// that long; the result is cut at its first null and loses one pair of enclosing quotes.
std::optional<std::wstring> DefaultValue(HKEY root, const wchar_t* key) {
  DWORD bytes = 0;
  if (RegGetValueW(root, key, nullptr, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) != ERROR_SUCCESS ||
      bytes < sizeof(wchar_t)) {
    return std::nullopt;
  }
  std::wstring value(bytes / sizeof(wchar_t), L'\0');
  if (RegGetValueW(root, key, nullptr, RRF_RT_REG_SZ, nullptr, value.data(), &bytes) != ERROR_SUCCESS)
    return std::nullopt;
  value.resize(std::wcslen(value.c_str()));
  if (value.size() >= 2 && value.front() == L'"' && value.back() == L'"')
    value = value.substr(1, value.size() - 2);
  return value;
}

}  // namespace

std::optional<std::wstring> EdgePath() {
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    auto path = DefaultValue(root, kEdgeAppPath);
    if (!path || path->empty()) continue;
    DWORD attributes = GetFileAttributesW(path->c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return path;
  }
  return std::nullopt;
}

Status OpenPageWindow(const std::string& url) {
  if (auto edge = EdgePath()) {
    // The address is ours (loopback, digits and a hex token): nothing in it needs escaping.
    std::wstring line = L"\"" + *edge + L"\" --app=\"" + Widen(url) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (CreateProcessW(edge->c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                       &process)) {
      // The child's handles are closed at once; the started process keeps running, and its start
      // alone counts as success.
      UniqueHandle thread(process.hThread);
      UniqueHandle child(process.hProcess);
      return {};
    }
  }
  return OpenInBrowser(url);
}

}  // namespace kivrel::shell::win
