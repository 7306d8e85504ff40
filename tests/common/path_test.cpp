#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "common/path.h"

namespace kivrel {
namespace {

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

TEST(RelativeTo, BelowTheRootOnly) {
  struct Case {
    std::string root, path;
    std::optional<std::string> want;
  };
  for (const auto& c : std::vector<Case>{{"/d", "/d/a/b", "a/b"},
                                         {"/d/", "/d/a", "a"},
                                         {"/d", "/d", std::nullopt},
                                         {"/d", "/d2/a", std::nullopt},
                                         {"/", "/a", "a"},
                                         {"", "a/b", "a/b"}}) {
    SCOPED_TRACE(c.root + " " + c.path);
    const auto got = RelativeTo(c.root, c.path);
    EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, c.want);
  }
}

}  // namespace
}  // namespace kivrel
