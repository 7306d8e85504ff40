// The profile's lock file names the running program and its process: made
// private to the user, and tightened when an older version left it wider.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "shell/instance/profile_lock.h"
#include "support/temp_dir.h"

namespace kivrel::shell {
namespace {

TEST(ProfileLockModeTest, LockFileIsPrivateAndAnOlderWiderOneIsTightened) {
  kivrel::testing::TempDir dir;
  const mode_t old = ::umask(0);
  for (const bool existed : {false, true}) {
    SCOPED_TRACE(existed ? "left 0644 by an older version" : "new");
    const std::string profile = dir / (existed ? "old" : "new");
    const std::string file = profile + "/" + std::string(ProfileLock::kFileName);
    if (existed) {
      std::filesystem::create_directories(profile);
      ::close(::open(file.c_str(), O_WRONLY | O_CREAT, 0644));
    }
    ProfileHolder holder;
    auto lock = ProfileLock::Acquire(profile, "test", holder);
    ASSERT_TRUE(lock && *lock) << (lock ? "refused" : lock.error().message());
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  ::umask(old);
}

}  // namespace
}  // namespace kivrel::shell
