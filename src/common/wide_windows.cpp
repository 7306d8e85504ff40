/*
 * UTF-8/UTF-16 conversion and system error text for Windows. Each conversion first asks the system
 * for the output length, then converts into a buffer of exactly that size.
 */
#include <windows.h>

#include "common/os_error.h"
#include "common/wide.h"

namespace kivrel {

std::wstring Widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int len = static_cast<int>(utf8.size());
  // Passing the length instead of -1 means no terminator is needed or counted, and embedded NULs
  // are converted too.
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), len, nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), len, out.data(), n);
  return out;
}

std::string Narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int len = static_cast<int>(wide.size());
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), len, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), len, out.data(), n, nullptr, nullptr);
  return out;
}

std::string SystemErrorText(unsigned long code) {
  wchar_t* buf = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  // A code the system has no text for becomes, for example, "error 1234".
  std::string text = n > 0 ? Narrow(std::wstring_view(buf, n)) : "error " + std::to_string(code);
  if (buf != nullptr) LocalFree(buf);
  // System messages end in ".\r\n". Trimming from the back removes all of it, so "The system
  // cannot find the file specified.\r\n" becomes "...specified" before its first letter is
  // lowered.
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == '.' || text.back() == ' '))
    text.pop_back();
  return LowerFirst(std::move(text));
}

Error SystemError(std::string_view op, std::string_view path, unsigned long code) {
  return Error(fmt::format("{} {}: {}", op, path, SystemErrorText(code)));
}

}  // namespace kivrel
