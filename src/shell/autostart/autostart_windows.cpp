// A value under the user's Run key, which Windows runs at login.
#include <windows.h>

#include <string>

#include "common/os_error.h"
#include "common/wide.h"
#include "shell/autostart/autostart.h"

namespace kivrel::shell::autostart {
namespace {

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kValueName[] = L"Vorminthal Kivrel";

Error RegistryError(std::string_view op, LSTATUS code) {
  return Error(std::string(op) + " " + Narrow(kRunKey) + ": " + SystemErrorText(static_cast<DWORD>(code)));
}

// One argument as the C runtime's command-line parser reads it back:
// quoted, with backslashes doubled where a quote follows them.
std::wstring QuoteArgument(const std::wstring& arg) {
  // A non-empty argument without blanks or quotes goes bare; an empty one becomes "" so it still
  // counts as an argument.
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
    } else if (c == L'"') {
      // Backslashes before a quote are doubled and one more escapes the quote: a"b becomes "a\"b".
      out.append(backslashes * 2 + 1, L'\\');
      backslashes = 0;
    } else {
      out.append(backslashes, L'\\');
      backslashes = 0;
    }
    if (c != L'\\') out += c;
  }
  out.append(backslashes * 2, L'\\');
  out += L'"';
  return out;
}

}  // namespace

Result<bool> Enabled() {
  DWORD type = 0;
  // With no buffer the call only asks whether a string value by that name exists; any other
  // failure, a value of another type included, is an error.
  LSTATUS rc = RegGetValueW(HKEY_CURRENT_USER, kRunKey, kValueName, RRF_RT_REG_SZ | RRF_NOEXPAND, &type,
                            nullptr, nullptr);
  if (rc == ERROR_FILE_NOT_FOUND) return false;
  if (rc != ERROR_SUCCESS) return Fail(RegistryError("reading", rc));
  return true;
}

Status Enable(const std::vector<std::string>& command) {
  if (command.empty()) return Fail("no command to start at login");
  std::wstring line;
  // Arguments are joined with single spaces, each quoted on its own.
  for (const auto& arg : command) line += (line.empty() ? L"" : L" ") + QuoteArgument(Widen(arg));
  HKEY key = nullptr;
  LSTATUS rc =
      RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) return Fail(RegistryError("opening", rc));
  // The size is in bytes and counts the terminating null.
  rc = RegSetValueExW(key, kValueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(line.c_str()),
                      static_cast<DWORD>((line.size() + 1) * sizeof(wchar_t)));
  // Closed before the result is checked, so a failed write does not leave the key open.
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return Fail(RegistryError("writing", rc));
  return {};
}

Status Disable() {
  LSTATUS rc = RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, kValueName);
  // A value that is not there counts as already disabled.
  if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return Fail(RegistryError("removing from", rc));
  return {};
}

}  // namespace kivrel::shell::autostart
