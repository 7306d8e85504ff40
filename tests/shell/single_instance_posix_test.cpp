// The desktop's single-instance lock (a POSIX socket; Windows has no desktop
// program yet).
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "shell/instance/single_instance.h"
#include "support/temp_dir.h"

namespace kivrel::shell {
namespace {

namespace fs = std::filesystem;

using TempDir = kivrel::testing::TempDir;

TEST(SingleInstanceTest, SecondLaunchWakesTheFirstAndALaterStartTakesOver) {
  TempDir dir;
  // The pointer is non-null only for the first holder of the identifier in this directory.
  auto first = SingleInstance::Acquire(dir.path(), "com.example.test");
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_NE(*first, nullptr);
  std::atomic<int> launches{0};
  (*first)->Listen([&] { ++launches; });

  for (int i = 1; i <= 2; ++i) {
    auto second = SingleInstance::Acquire(dir.path(), "com.example.test");
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_EQ(*second, nullptr) << "a second holder of the lock";
    // Told before Acquire returned: the reply comes after the callback.
    EXPECT_EQ(launches.load(), i);
  }

  // Another identifier is another instance.
  auto other = SingleInstance::Acquire(dir.path(), "com.example.other");
  ASSERT_TRUE(other);
  EXPECT_NE(*other, nullptr);

  // SocketPath is read before Close, since afterward the socket file must be gone.
  std::string socket = (*first)->SocketPath();
  (*first)->Close();
  EXPECT_FALSE(fs::exists(socket));
  auto next = SingleInstance::Acquire(dir.path(), "com.example.test");
  ASSERT_TRUE(next) << next.error().message();
  EXPECT_NE(*next, nullptr);
}

TEST(SingleInstanceTest, StaleSocketOfADeadInstanceIsReplaced) {
  TempDir dir;
  // A socket file left behind by a process that died holding the lock.
  std::string stale = dir.path() + "/com.example.test.sock";
  {
    auto f = fopen(stale.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
  }
  auto first = SingleInstance::Acquire(dir.path(), "com.example.test");
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_NE(*first, nullptr);
  struct stat st {};
  ASSERT_EQ(stat(stale.c_str(), &st), 0);
  // The leftover regular file was replaced by a real socket, so the stale entry did not block the
  // new holder.
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
}

TEST(SingleInstanceTest, RuntimeDirRefusesADirectoryOthersMayWrite) {
  TempDir dir;
  // Mode 0777 lets any user write to the directory, which RuntimeDir must refuse.
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  std::string keep = saved ? saved : "";
  setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  auto chosen = RuntimeDir();
  ASSERT_TRUE(chosen) << chosen.error().message();
  // When refused, RuntimeDir falls back to /tmp plus the effective user id.
  EXPECT_EQ(*chosen, "/tmp/" + std::to_string(geteuid()));

  ASSERT_EQ(chmod(dir.path().c_str(), 0700), 0);
  auto own = RuntimeDir();
  ASSERT_TRUE(own);
  EXPECT_EQ(*own, dir.path());
  // The variable is restored or removed as it was, so later tests see the original environment.
  if (saved)
    setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
  else
    unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace kivrel::shell
