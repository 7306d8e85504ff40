#include <cerrno>

#include <gtest/gtest.h>

#include "common/os_error.h"

namespace kivrel {
namespace {

TEST(OsError, TextsAreLowerCaseAndShaped) {
  EXPECT_EQ(ErrnoText(ENOENT), "no such file or directory");
  EXPECT_EQ(ErrnoError("open", "/x/y", EACCES).message(), "open /x/y: permission denied");
  struct Case {
    const char* in;
    const char* out;
  };
  for (const auto& c : {Case{"Couldn't resolve host", "couldn't resolve host"},
                        Case{"TLS failed", "TLS failed"}, Case{"A", "a"}, Case{"", ""}}) {
    EXPECT_EQ(LowerFirst(c.in), c.out) << c.in;
  }
}

}  // namespace
}  // namespace kivrel
