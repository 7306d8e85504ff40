#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/atomic_file.h"
#include "common/json_fields.h"
#include "common/path.h"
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

TEST(JsonFields, KeysFoldAsciiCaseAndTheLastWins) {
  auto ordered = nlohmann::ordered_json::parse(R"({"serverUrl":1,"SERVERURL":2})");
  EXPECT_EQ(*json_fields::FindFold(ordered, "ServerURL"), 2) << "document order: the last key wins";
  EXPECT_EQ(json_fields::FindFold(ordered, "missing"), nullptr);
  EXPECT_EQ(json_fields::FindFold(nlohmann::ordered_json::array(), "a"), nullptr);
  EXPECT_TRUE(json_fields::EqualFold("syncInterval", "SYNCinterval"));
  EXPECT_FALSE(json_fields::EqualFold("syncInterval", "syncInterva"));
  EXPECT_FALSE(json_fields::EqualFold("\xc3\xa9", "\xc3\x89")) << "only ASCII folds";
}

TEST(JsonFields, WholeNumbersWithinInt64) {
  using json_fields::IntRead;
  struct Case {
    const char* text;
    IntRead want;
    int64_t value;
  };
  for (const auto& c : std::vector<Case>{{"0", IntRead::Ok, 0},
                                         {"-9223372036854775808", IntRead::Ok, INT64_MIN},
                                         {"9223372036854775807", IntRead::Ok, INT64_MAX},
                                         {"9223372036854775808", IntRead::OutOfRange, -1},
                                         {"18446744073709551615", IntRead::OutOfRange, -1},
                                         {"1.5", IntRead::NotWhole, -1},
                                         {"1e3", IntRead::NotWhole, -1},
                                         {"\"7\"", IntRead::NotWhole, -1},
                                         {"null", IntRead::NotWhole, -1}}) {
    int64_t out = -1;
    EXPECT_EQ(json_fields::ReadInt64(nlohmann::json::parse(c.text), out), c.want) << c.text;
    EXPECT_EQ(out, c.value) << c.text;
  }
}

TEST(JsonFields, ExceptionTextDropsTheTag) {
  try {
    auto doc = nlohmann::json::parse("[1,");
    FAIL() << doc.dump();
  } catch (const nlohmann::json::exception& e) {
    auto text = json_fields::ExceptionText(e);
    EXPECT_TRUE(text.starts_with("parse error at line 1, column 4: syntax error")) << text;
  }
}

TEST(CleanPath, LexicalCleaning) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "."},
      {"/", "/"},
      {"//", "/"},
      {"//a//b/", "/a/b"},
      {"/a/b/", "/a/b"},
      {"a/./b/../c", "a/c"},
      {"/a//b/./c/..", "/a/b"},
      {"../a", "../a"},
      {"/../a", "/a"},
      {"./", "."},
      {"a/..", "."},
      {"a/../../b", "../b"},
      {"a\\b/", "a\\b"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CleanPath(in), want) << "input " << in;
}

// The platform's rules for matching a folder to a path.
TEST(PathRules, AbsoluteKeysAndFolderMatching) {
  using Below = std::tuple<std::string, std::string, bool>;
#ifdef _WIN32
  const std::vector<std::pair<std::string, bool>> absolute = {
      {"C:\\data", true},       {"c:/data", true}, {"\\\\server\\share", true},
      {"//server/share", true}, {"C:data", false}, {"\\data", false},
      {"data", false},          {"", false},
  };
  const std::vector<Below> below = {
      {"C:\\Data\\Docs\\a.txt", "c:/data/docs", true},
      {"C:\\DATA\\docs", "c:\\data\\Docs", true},
      {"C:\\data\\docs2\\a", "C:\\data\\docs", false},
      {"C:\\data\\\u00c4RZTE\\a", "C:\\data\\\u00e4rzte", true},
  };
  EXPECT_EQ(PathKey("C:\\Data\\.\\Docs\\"), "c:/data/docs");
  EXPECT_EQ(PathKey("\\\\Server\\Share\\x"), "//server/share/x");
#else
  const std::vector<std::pair<std::string, bool>> absolute = {
      {"/data", true}, {"data", false}, {"", false}, {"C:\\data", false}};
  const std::vector<Below> below = {
      {"/data/docs/a.txt", "/data/docs", true},
      {"/data/docs/x", "/data/docs/", true},
      {"/data/docs2/a", "/data/docs", false},
      {"/Data/docs/a", "/data/docs", false},  // letter case counts here
  };
  EXPECT_EQ(PathKey("/Data//./Docs/"), "/Data/Docs");
#endif
  for (const auto& [path, want] : absolute) EXPECT_EQ(IsAbsolutePath(path), want) << path;
  for (const auto& [path, folder, want] : below) {
    EXPECT_EQ(IsSameOrBelow(path, folder), want) << path << " in " << folder;
  }
  EXPECT_FALSE(IsSameOrBelow("/data", ""));
}

}  // namespace
}  // namespace kivrel
