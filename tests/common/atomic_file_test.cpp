#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "common/atomic_file.h"
#include "support/temp_dir.h"
#ifdef _WIN32
#include "common/wide.h"
#endif

namespace kivrel {
namespace {

namespace fs = std::filesystem;
using kivrel::testing::TempDir;

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

[[maybe_unused]] mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(AtomicFile, ReplacesAndLeavesNoTemporaryFile) {
  TempDir dir;
  const std::string path = dir / "f.json";
  ASSERT_TRUE(WriteFileAtomic(path, "one", 0600));
  EXPECT_EQ(readAll(path), "one");
  ASSERT_TRUE(WriteFileAtomic(path, "two", 0640));
  EXPECT_EQ(readAll(path), "two");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(AtomicFile, GivesTheModeWhateverTheUmask) {
#ifdef _WIN32
  GTEST_SKIP() << "permission bits do not apply on Windows: files inherit their folder's ACL";
#else
  TempDir dir;
  const std::string path = dir / "f.json";
  const mode_t old = ::umask(0);  // the mode must not depend on the umask
  ASSERT_TRUE(WriteFileAtomic(path, "one", 0600));
  ::umask(old);
  EXPECT_EQ(modeOf(path), 0600u);
  ASSERT_TRUE(WriteFileAtomic(path, "two", 0640));
  EXPECT_EQ(modeOf(path), 0640u);
#endif
}

TEST(AtomicFile, KeepExistingLeavesAFileThatIsThere) {
  TempDir dir;
  const std::string path = dir / "key";
  ASSERT_TRUE(WriteFileAtomic(path, "first", 0600, Publish::KeepExisting));
  ASSERT_TRUE(WriteFileAtomic(path, "second", 0600, Publish::KeepExisting));
  EXPECT_EQ(readAll(path), "first");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(AtomicFile, FailuresNameTheCallAndLoseNothing) {
  TempDir dir;
  auto missing = WriteFileAtomic(dir / "no/such/f", "x", 0600);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with("create " + dir.path() + "/no/such/.f.tmp-"))
      << missing.error().message();
#ifdef _WIN32
  EXPECT_TRUE(missing.error().message().ends_with(": " + SystemErrorText(3 /* ERROR_PATH_NOT_FOUND */)))
#else
  EXPECT_TRUE(missing.error().message().ends_with(": no such file or directory"))
#endif
      << missing.error().message();

  // A directory in the way: the rename fails and the temporary file goes.
  fs::create_directory(dir / "d");
  std::ofstream(dir / "d/inside") << "kept";
  auto blocked = WriteFileAtomic(dir / "d", "x", 0600);
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().message().starts_with("rename " + dir.path() + "/d: "))
      << blocked.error().message();
  EXPECT_EQ(readAll(dir / "d/inside"), "kept");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace kivrel
