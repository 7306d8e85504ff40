// Skips a test, saying why, where the system cannot set up what it needs:
// symbolic links (Windows without the privilege to make them, and Wine) and
// POSIX permission bits (Windows keeps access in ACLs).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

namespace kivrel::testing {

inline bool CanMakeSymlinks() {
  static const bool can = [] {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path probe = fs::temp_directory_path(ec) / "kivrel-symlink-probe";
    fs::remove(probe, ec);
    fs::create_directory_symlink(fs::temp_directory_path(ec), probe, ec);
    const bool made = !ec && fs::is_symlink(probe, ec);
    fs::remove(probe, ec);
    return made;
  }();
  return can;
}

}  // namespace kivrel::testing

#define KIVREL_SKIP_WITHOUT_SYMLINKS()                                                              \
  do {                                                                                              \
    if (!::kivrel::testing::CanMakeSymlinks())                                                      \
      GTEST_SKIP() << "this system cannot create symbolic links (Wine; Windows without the right)"; \
  } while (false)

#ifdef _WIN32
#define KIVREL_SKIP_WITHOUT_PERMISSION_BITS() \
  GTEST_SKIP() << "Windows keeps access rights in ACLs, not POSIX permission bits"
#else
#define KIVREL_SKIP_WITHOUT_PERMISSION_BITS() \
  do {                                        \
  } while (false)
#endif
