// The few POSIX calls the test suites make, for the Windows build (forced in
// by CMake): environment changes and temporary folders, on the CRT's wide
// calls so that UTF-8 names survive. No <windows.h>: its macros would reach
// every test.
#pragma once

#include <direct.h>
#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>

namespace kivrel::test_shim {

inline std::wstring Wide(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end())).wstring();
}

inline std::string Narrow(const wchar_t* wide) {
  std::u8string s = std::filesystem::path(wide).u8string();
  return std::string(s.begin(), s.end());
}

}  // namespace kivrel::test_shim

// An empty value removes the variable on Windows, as unsetenv would.
inline int setenv(const char* name, const char* value, int overwrite) {
  using kivrel::test_shim::Wide;
  if (overwrite == 0 && _wgetenv(Wide(name).c_str()) != nullptr) return 0;
  return _wputenv_s(Wide(name).c_str(), Wide(value).c_str()) == 0 ? 0 : -1;
}

// fs::path::c_str() is wide on Windows.
inline int setenv(const char* name, const wchar_t* value, int overwrite) {
  return setenv(name, kivrel::test_shim::Narrow(value).c_str(), overwrite);
}

inline int unsetenv(const char* name) {
  return _wputenv_s(kivrel::test_shim::Wide(name).c_str(), L"") == 0 ? 0 : -1;
}

inline char* mkdtemp(char* tmpl) {
  std::string_view t(tmpl);
  if (t.size() < 6 || t.substr(t.size() - 6) != "XXXXXX") return nullptr;
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    for (size_t i = t.size() - 6; i < t.size(); ++i) tmpl[i] = kChars[rd() % (sizeof kChars - 1)];
    if (_wmkdir(kivrel::test_shim::Wide(tmpl).c_str()) == 0) return tmpl;
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}
