/*
 * Tests PlanRun, which turns a configuration snapshot's folder list into the folders one run
 * covers and fills a list with the reasons why other entries were left out. With a null path it
 * plans a full run over the usable folders in list order. With a path it plans a run over that one
 * folder, matched exactly, and fails with a message when the path is absent or was left out. The
 * last test checks that TransferWidth and MaxFileBytes keep the upload width and file size limit
 * within bounds.
 */
#include "sync/run_plan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sync_test_util.h"

namespace kivrel::sync {
namespace {

using ::testing::ElementsAre;
using testutil::TempDir;

// Collects the planned folder paths in plan order so ElementsAre can compare them.
std::vector<std::string> paths(const RunPlan& plan) {
  std::vector<std::string> out;
  for (const auto& f : plan.folders) out.push_back(f.FolderPath);
  return out;
}

// A list as an older file may hold it: a relative path, a folder inside
// another, one folder twice.
class RunPlanTest : public ::testing::Test {
 protected:
  std::shared_ptr<const config::Config> snapshot() const {
    config::Config c = config::DefaultConfig();
    // Five entries: only a and the first c1 are usable, and each of the other three yields one
    // reason in leftOut.
    c.SyncFolders = std::vector<config::SyncFolder>{{a, "col-1", {}},
                                                    {"rel", "col-1", {}},
                                                    {a + "/b", "col-2", {}},
                                                    {c1, "col-3", {}},
                                                    {c1, "col-4", {}}};
    return std::make_shared<const config::Config>(std::move(c));
  }

  TempDir dir;
  std::string a = dir / "a";
  std::string c1 = dir / "c";
};

TEST_F(RunPlanTest, AFullRunTakesTheUsableFoldersAndNamesTheOthers) {
  std::vector<std::string> leftOut;
  auto plan = PlanRun(snapshot(), nullptr, leftOut);
  ASSERT_TRUE(plan) << plan.error().message();
  EXPECT_THAT(paths(*plan), ElementsAre(a, c1));
  // Of the duplicate c1 entries the first one is kept, so the collection is col-3 and not col-4.
  EXPECT_EQ(plan->folders[1].CollectionID, "col-3");
  EXPECT_FALSE(plan->singleFolder);
  EXPECT_THAT(leftOut,
              ElementsAre("folder path must be absolute: rel", "folder " + a + "/b lies inside folder " + a,
                          "folder configured twice: " + c1));
}

TEST_F(RunPlanTest, AFolderRunFollowsTheSameRule) {
  struct Case {
    std::string path;
    std::string error;  // empty: planned over that one folder
  };
  // Matching is byte-exact: a trailing slash, a name in another case and the empty path are all
  // reported as not found.
  const std::vector<Case> cases = {
      {a, ""},
      {c1, ""},  // the first of the two entries
      {a + "/b", "folder left out of the sync: folder " + a + "/b lies inside folder " + a},
      {"rel", "folder left out of the sync: folder path must be absolute: rel"},
      {a + "/", "folder not found in configuration: " + a + "/"},
      {dir / "A", "folder not found in configuration: " + dir / "A"},
      {"", "folder not found in configuration: "},
  };
  for (const auto& c : cases) {
    std::vector<std::string> leftOut;
    auto plan = PlanRun(snapshot(), &c.path, leftOut);
    // A folder run still reports all three left-out entries, not only the one asked for.
    EXPECT_EQ(leftOut.size(), 3u) << c.path;
    if (c.error.empty()) {
      ASSERT_TRUE(plan) << c.path << ": " << plan.error().message();
      EXPECT_THAT(paths(*plan), ElementsAre(c.path));
      EXPECT_TRUE(plan->singleFolder);
    } else {
      ASSERT_FALSE(plan) << c.path;
      EXPECT_EQ(plan.error().message(), c.error);
    }
  }
}

TEST(RunPlanSettingsTest, WidthAndSizeLimitStayInBounds) {
  config::Config c = config::DefaultConfig();
  for (const auto& [asked, width] : std::vector<std::pair<int64_t, size_t>>{
           {0, config::kMinParallelUploads}, {3, 3}, {1000, config::kMaxParallelUploads}}) {
    c.ParallelUploads = asked;
    EXPECT_EQ(TransferWidth(c), width) << asked;
  }
  for (const auto& [mb, bytes] : std::vector<std::pair<int64_t, int64_t>>{
           {0, 0}, {-1, 0}, {2, int64_t{2} << 20}, {int64_t{1} << 50, 0}}) {
    c.MaxFileSizeMb = mb;
    EXPECT_EQ(MaxFileBytes(c), bytes) << mb;
  }
}

}  // namespace
}  // namespace kivrel::sync
