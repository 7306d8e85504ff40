/*
 * Tests WalkDirs, which calls back once for each directory below a root. Each call gets the
 * '/'-joined path, a name `here` that reaches the same directory from the walking task, and a flag
 * that prunes the children when cleared. The local Walk helper records each path under a mutex,
 * checks that `here` and the path name one directory, and can skip chosen subtrees. AllDirs builds
 * the expected list with std::filesystem. The tests cover completeness, duplicates,
 * parent-before-child order, links inside and at the root, roots that are no directory, pruning
 * and a failing callback.
 */
#include "watcher/registration_walk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "support/platform_skip.h"
#include "watcher_fixture.h"

namespace kivrel::watcher {
namespace {

namespace fs = std::filesystem;

// Every directory below `dir` (itself included), found without following
// links, joined with '/' as the walk joins them.
void AllDirs(const std::string& dir, std::vector<std::string>& out) {
  // The root is included, so the list compares directly with what the walk reports.
  out.push_back(dir);
  // is_directory follows links, so the is_symlink check leaves linked directories out entirely,
  // neither listed nor entered.
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_directory() && !e.is_symlink()) AllDirs(dir + "/" + e.path().filename().string(), out);
}

// Returns the directories in the order the walk reported them; `skip` decides which of them keep
// their children out.
std::vector<std::string> Walk(const std::string& root,
                              const std::function<bool(const std::string&)>& skip = {}) {
  // The callback locks before touching `seen` or reporting a check, so the recording holds even if
  // calls come from more than one task.
  std::mutex mu;
  std::vector<std::string> seen;
  auto st = WalkDirs(root, [&](const std::string& dir, const char* here, bool& descend) -> Status {
    std::lock_guard lock(mu);
    seen.push_back(dir);
    // `here` must name the very same directory from the walking task.
#ifdef _WIN32
    EXPECT_EQ(std::string(here), dir);  // no working directory walks there: the whole path
#else
    // Matching st_ino and st_dev show that both names resolve to one directory, however
    // differently they are spelled.
    struct stat a, b;
    EXPECT_EQ(::stat(here, &a), 0) << dir;
    EXPECT_EQ(::stat(dir.c_str(), &b), 0) << dir;
    EXPECT_TRUE(a.st_ino == b.st_ino && a.st_dev == b.st_dev) << dir << " vs " << here;
#endif
    // Clearing descend prunes only the children; the skipped directory itself is already recorded.
    if (skip && skip(dir)) descend = false;
    return {};
  });
  // Errors from the walk would otherwise be lost, since only the list is returned.
  EXPECT_TRUE(st);
  return seen;
}

TEST(TreeWalkTest, VisitsEveryDirectoryOnceParentsFirstWithoutFollowingLinks) {
  testing::TempDir tmp;
  const std::string root = tmp.path() + "/root";
  // Wide and deep: leaves, inner directories, a chain deeper than the walk
  // keeps descriptors for, files, and links that must not be followed.
  for (int i = 0; i < 30; ++i) fs::create_directories(root + "/w" + std::to_string(i) + "/leaf");
  std::string deep = root + "/deep";
#ifdef _WIN32
  constexpr int kDepth = 40;  // the C runtime's listing, which checks the walk, ends at 260 characters
#else
  constexpr int kDepth = 80;
#endif
  // The chain goes deeper than the walk keeps descriptors open, so it must work its way back up to
  // reach the remaining siblings.
  for (int i = 0; i < kDepth; ++i) deep += "/d" + std::to_string(i);
  fs::create_directories(deep + "/x");
  std::ofstream(root + "/w1/file.txt") << "x";
  fs::create_directories(tmp.path() + "/outside/inner");
  // Without symlink support the test still runs, just without the link.
  if (kivrel::testing::CanMakeSymlinks())
    fs::create_directory_symlink(tmp.path() + "/outside", root + "/w2/link");

  auto seen = Walk(root);
  std::vector<std::string> want;
  AllDirs(root, want);
  // The root is reported before anything else.
  ASSERT_EQ(seen.front(), root);
  // Order among siblings is not checked, so both lists are sorted before the set of paths is
  // compared.
  std::vector<std::string> sorted = seen;
  std::sort(sorted.begin(), sorted.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(sorted, want);
  // A set as large as the list means no directory was reported twice.
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), seen.size());

  // A directory is always visited after its parent.
  for (size_t i = 0; i < seen.size(); ++i) {
    // The walk joins with '/', so parent_path gives the parent's recorded string, e.g. root +
    // "/w3/leaf" gives root + "/w3".
    const std::string parent = fs::path(seen[i]).parent_path().string();
    // The root is the one entry without a recorded parent.
    if (seen[i] == root) continue;
    auto at = std::find(seen.begin(), seen.end(), parent);
    ASSERT_NE(at, seen.end()) << seen[i];
    // The parent's index must be below i, so it was reported earlier.
    EXPECT_LT(at - seen.begin(), static_cast<long>(i)) << seen[i];
  }
}

TEST(TreeWalkTest, RootsThatAreNotDirectoriesVisitNothingAndALinkedRootIsFollowed) {
  KIVREL_SKIP_WITHOUT_SYMLINKS();
  testing::TempDir tmp;
  std::ofstream(tmp.path() + "/file") << "x";
  fs::create_directories(tmp.path() + "/dir/sub");
  fs::create_directory_symlink(tmp.path() + "/dir", tmp.path() + "/link");
  fs::create_symlink(tmp.path() + "/file", tmp.path() + "/filelink");
  // A missing root, a plain file and a link to a file each visit nothing, and Walk also expects
  // success, so none of them counts as an error.
  for (const std::string rel : {"missing", "file", "filelink"})
    EXPECT_TRUE(Walk(tmp.path() + "/" + rel).empty()) << rel;
  // A linked root is followed, and the reported paths keep the link's name rather than the
  // target's.
  EXPECT_EQ(Walk(tmp.path() + "/link"),
            (std::vector<std::string>{tmp.path() + "/link", tmp.path() + "/link/sub"}));
}

TEST(TreeWalkTest, SkippedSubtreesAndErrorsStopWhereTheySay) {
  testing::TempDir tmp;
  const std::string root = tmp.path();
  fs::create_directories(root + "/a/a1/a2");
  fs::create_directories(root + "/b/b1");

  // Only "a" prunes its children: "a" itself is listed, while "a/a1" and "a/a1/a2" never are.
  auto seen = Walk(root, [&](const std::string& d) { return d == root + "/a"; });
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{root, root + "/a", root + "/b", root + "/b/b1"}));

  std::vector<std::string> visited;
  std::mutex mu;
  // This walk fails at "a/a1" instead of skipping it.
  auto st = WalkDirs(root, [&](const std::string& dir, const char*, bool&) -> Status {
    std::lock_guard lock(mu);
    visited.push_back(dir);
    if (dir == root + "/a/a1") return Fail("boom");
    return {};
  });
  ASSERT_FALSE(st);
  // The callback's error is returned unchanged.
  EXPECT_EQ(st.error().message(), "boom");
  // The failing directory's children are never visited; whether "b" was reached is left open.
  EXPECT_EQ(std::count(visited.begin(), visited.end(), root + "/a/a1/a2"), 0);
}

}  // namespace
}  // namespace kivrel::watcher
