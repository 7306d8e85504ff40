#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "walk/tree_walk.h"

namespace kivrel::walk {
namespace {

namespace fs = std::filesystem;

// Records what the walk meets; `onDirectory` may change the tree mid-walk.
class Recorder final : public Visitor {
 public:
  Status Directory(const Entry& dir, bool& /*descend*/) override {
    seen.push_back(std::string(dir.Path()) + "/");
    if (onDirectory) onDirectory(dir);
    return {};
  }
  Status Other(const Entry& entry) override {
    auto info = entry.Stat();
    if (!info) return Fail(info.error());
    seen.push_back(std::string(entry.Path()) + " " + std::to_string(info->Size));
    return {};
  }

  std::vector<std::string> seen;
  std::function<void(const Entry&)> onDirectory;
};

// A chain d0/d1/.../d{depth-1}, each directory holding a file and the next;
// what a walk shown as "w" meets in it.
std::vector<std::string> makeChain(const std::string& root, int depth) {
  std::vector<std::string> want = {"w/"};
  std::string rel;
  for (int i = 0; i < depth; ++i) {
    rel += "/d" + std::to_string(i);
    fs::create_directory(root + rel);
    want.push_back("w" + rel + "/");
    std::ofstream(root + rel + "/f.txt") << std::string(static_cast<size_t>(i), 'x');
  }
  // Pre-order, names ascending: "d" sorts before "f.txt" at every level.
  for (int i = depth - 1; i >= 0; --i) {
    std::string at = "w";
    for (int j = 0; j <= i; ++j) at += "/d" + std::to_string(j);
    want.push_back(at + "/f.txt " + std::to_string(i));
  }
  return want;
}

TEST(TreeWalk, DeeperThanItsOpenDescriptorsItStillMeetsEverythingInOrder) {
  testing::TempDir dir;
  const auto want = makeChain(dir.path(), 12);
  for (size_t window : {size_t{2}, size_t{3}, size_t{64}}) {
    Recorder rec;
    Options options;
    options.MaxOpenDirs = window;
    ASSERT_TRUE(Walk(dir.path(), "w", rec, options)) << "window " << window;
    EXPECT_EQ(rec.seen, want) << "window " << window;
  }
}

TEST(TreeWalk, ADirectoryLeftBehindThatMovesEndsTheWalk) {
#ifdef _WIN32
  GTEST_SKIP() << "a directory with open handles below it cannot be moved";
#else
  testing::TempDir dir;
  makeChain(dir.path(), 6);
  fs::create_directory(dir / "elsewhere");
  Recorder rec;
  // Deep in the chain, with d1's descriptor given up, d2 moves away: climbing
  // back through ".." must not take the new parent for d1.
  rec.onDirectory = [&](const Entry& e) {
    if (e.Path() == "w/d0/d1/d2/d3/d4") fs::rename(dir / "d0/d1/d2", dir / "elsewhere/d2");
  };
  Options options;
  options.MaxOpenDirs = 2;
  const Status walked = Walk(dir.path(), "w", rec, options);
  ASSERT_FALSE(walked);
  EXPECT_NE(walked.error().message().find("directory moved during the walk: w/d0/d1"), std::string::npos)
      << walked.error().message();
#endif
}

}  // namespace
}  // namespace kivrel::walk
