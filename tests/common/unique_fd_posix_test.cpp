// Descriptors as POSIX has them; Windows code holds handles instead.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "common/unique_fd.h"

namespace kivrel {
namespace {

TEST(UniqueFd, ClosesOnceAndMoves) {
  int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  {
    UniqueFd a(raw);
    UniqueFd b(std::move(a));
    EXPECT_FALSE(a.valid());
    EXPECT_EQ(b.get(), raw);
    UniqueFd c;
    c = std::move(b);
    EXPECT_EQ(c.get(), raw);
  }
  EXPECT_EQ(::fcntl(raw, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);

  UniqueFd d(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  const int kept = d.release();
  EXPECT_FALSE(d.valid());
  EXPECT_EQ(::fcntl(kept, F_GETFD) >= 0, true);
  ::close(kept);
}

}  // namespace
}  // namespace kivrel
