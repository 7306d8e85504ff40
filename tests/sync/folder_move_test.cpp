// A folder given a new path, over real records and real folders: what is
// found at the new place keeps its record, nothing else of the old place
// follows it, and a sibling whose path merely begins the same is untouched.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "one_collection_fixture.h"
#include "sync/folder_move.h"

namespace kivrel::sync {
namespace {

using ::testing::UnorderedElementsAre;
using testutil::writeFile;
namespace fs = std::filesystem;

class FolderMoveTest : public testutil::OneCollectionTest {
 protected:
  void SetUp() override {
    OneCollectionTest::SetUp();
    from = dir.path() + "/docs";
    sibling = dir.path() + "/docs2";
    for (const char* f : {"x.txt", "sub/y.txt", "gone.txt", "m.md"}) writeFile(from + "/" + f);
    writeFile(sibling + "/z.txt");
    base = config::DefaultConfig();
    base.FileTypes = std::vector<std::string>{".txt", ".md"};
    base.SyncFolders = {{from, "col-1", {}}, {sibling, "col-1", {}}};
    cfg->Set(base);
    ASSERT_TRUE(engine->Sync(Context(), nullptr));
    ASSERT_EQ(server.Files().size(), 5u);
    ASSERT_TRUE(db->SaveProblems(
        {{"x.txt", from, "stuck", 1, from + "/x.txt"}, {"z.txt", sibling, "stuck", 1, sibling + "/z.txt"}},
        std::nullopt));
  }

  // Remote ID by local path, of the collection's records at or below `folder`.
  std::map<std::string, std::string> records(const std::string& folder) {
    std::map<std::string, std::string> out;
    auto listed = db->ListSyncedFilesInFolder("col-1", folder);
    EXPECT_TRUE(listed);
    for (const auto& r : listed.value_or(std::vector<store::SyncedFile>{})) out[r.LocalPath] = r.RemoteFileID;
    return out;
  }

  std::string from, sibling;
  config::Config base;
};

TEST_F(FolderMoveTest, OnlyFilesFoundAndKeptAtTheNewPlaceAreCarriedOver) {
  const auto before = records(from);
  const std::string to = dir.path() + "/moved";
  fs::rename(from, to);
  fs::remove(to + "/gone.txt");
  writeFile(to + "/new.txt");
  config::Config now = base;
  // Its own types now leave .md out: that record is not carried, so no run deletes its copy.
  now.SyncFolders = {{to, "col-1", std::vector<std::string>{".txt"}}, {sibling, "col-1", {}}};
  auto outcome = MoveFolderRecords(*db, now, now.SyncFolders->front(), from, "col-1", true);
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(outcome->Carried, 2);
  EXPECT_EQ(outcome->Forgotten, 2);
  EXPECT_THAT(records(to),
              UnorderedElementsAre(std::pair{to + "/x.txt", before.at(from + "/x.txt")},
                                   std::pair{to + "/sub/y.txt", before.at(from + "/sub/y.txt")}));
  EXPECT_TRUE(records(from).empty());
  EXPECT_EQ(records(sibling).size(), 1u);
  // The old place's guard and problems do not follow; the sibling keeps its own.
  EXPECT_FALSE(db->GetFolderGuard(from).value());
  EXPECT_TRUE(db->GetFolderGuard(sibling).value());
  auto problems = db->ListProblems();
  ASSERT_TRUE(problems);
  ASSERT_EQ(problems->size(), 1u);
  EXPECT_EQ(problems->front().Folder, sibling);

  cfg->Set(now);
  server.ClearRequests();
  ASSERT_TRUE(engine->Sync(Context(), nullptr));
  std::vector<std::string> sent;
  for (const auto& r : server.Requests()) {
    EXPECT_NE(r.method, "DELETE") << r.path;
    if (r.method == "POST") sent.push_back(r.path);
  }
  EXPECT_EQ(sent.size(), 1u) << "only new.txt";
  EXPECT_EQ(server.Files().size(), 6u);
}

// Moved into a folder of its own old place: each record is carried by its
// own path, none overwritten by another still waiting to move.
TEST_F(FolderMoveTest, AFolderMovedBelowItsOldPlace) {
  writeFile(from + "/sub/x.txt");
  ASSERT_TRUE(engine->Sync(Context(), nullptr));
  const auto before = records(from);
  ASSERT_EQ(before.size(), 5u);
  const std::string to = from + "/sub";
  writeFile(to + "/sub/x.txt");
  writeFile(to + "/sub/y.txt");
  config::Config now = base;
  now.SyncFolders = {{to, "col-1", {}}, {sibling, "col-1", {}}};
  auto outcome = MoveFolderRecords(*db, now, now.SyncFolders->front(), from, "col-1", true);
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_THAT(records(from),
              UnorderedElementsAre(std::pair{to + "/x.txt", before.at(from + "/x.txt")},
                                   std::pair{to + "/sub/x.txt", before.at(from + "/sub/x.txt")},
                                   std::pair{to + "/sub/y.txt", before.at(from + "/sub/y.txt")}));
  EXPECT_EQ(outcome->Forgotten, 2);
}

TEST_F(FolderMoveTest, AnotherFolderForgetsEveryRecordOfTheOldPlace) {
  const std::string to = dir.path() + "/other";
  fs::copy(from, to, fs::copy_options::recursive);
  config::Config now = base;
  now.SyncFolders = {{to, "col-1", {}}, {sibling, "col-1", {}}};
  auto outcome = MoveFolderRecords(*db, now, now.SyncFolders->front(), from, "col-1", false);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->Carried, 0);
  EXPECT_EQ(outcome->Forgotten, 4);
  EXPECT_TRUE(records(from).empty());
  EXPECT_TRUE(records(to).empty());
  EXPECT_EQ(records(sibling).size(), 1u);
}

}  // namespace
}  // namespace kivrel::sync
