// The removals a proposed setting would cause, from real records and real
// folders; and a folder that changed collection moving its copies (each old
// copy deleted only after its new one is recorded) or leaving them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "one_collection_fixture.h"
#include "sync/collection_move.h"
#include "sync/delete_guard.h"
#include "sync/removal_preview.h"

namespace kivrel::sync {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using testutil::writeFile;
namespace fs = std::filesystem;

class RemovalPreviewTest : public testutil::OneCollectionTest {
 protected:
  void SetUp() override {
    OneCollectionTest::SetUp();
    server.SetCollections({{"col-1", "One", ""}, {"col-2", "Two", ""}});
    a = dir.path() + "/a";
    b = dir.path() + "/b";
    for (const char* f : {"x.txt", "y.draft.txt", "notes/n1.txt", "notes/n2.txt", ".hidden.txt", "m.md"})
      writeFile(a + "/" + f);
    for (int i = 0; i < 7; ++i) writeFile(fmt::format("{}/r{}.txt", b, i));
    base = config::DefaultConfig();
    base.FileTypes = std::vector<std::string>{".txt", ".md"};
    base.SyncFolders = {{a, "col-1", {}}, {b, "col-1", {}}};
    cfg->Set(base);
    ASSERT_TRUE(engine->Sync(Context(), nullptr));
    ASSERT_EQ(server.Files().size(), 13u);
  }

  RemovalPreview preview(const config::Config& c) {
    auto got = PreviewRemovals(*db, c);
    EXPECT_TRUE(got) << got.error().message();
    return got.value_or(RemovalPreview{});
  }

  std::string a, b;
  config::Config base;
};

TEST_F(RemovalPreviewTest, CountsAndNamesPerFolderWhatTheSettingLeavesOut) {
  EXPECT_TRUE(preview(base).Folders.empty());

  config::Config c = base;
  c.IgnorePatterns = {"*.draft.txt", "notes/", "r[0-5].txt", "*.pptx", "!x.txt", "# note"};
  c.SkipHidden = true;
  auto got = preview(c);
  ASSERT_EQ(got.Folders.size(), 2u);
  EXPECT_EQ(got.Folders[0].Folder, a);
  EXPECT_EQ(got.Folders[0].Count, 4);
  EXPECT_THAT(got.Folders[0].Examples, UnorderedElementsAre(a + "/y.draft.txt", a + "/notes/n1.txt",
                                                            a + "/notes/n2.txt", a + "/.hidden.txt"));
  EXPECT_EQ(got.Folders[1].Folder, b);
  EXPECT_EQ(got.Folders[1].Count, 6);
  EXPECT_EQ(got.Folders[1].Examples.size(), kHeldExamples);
  // Negations and comments exclude nothing, so only a pattern that could is named.
  EXPECT_THAT(got.UnmatchedPatterns, ElementsAre("*.pptx"));

  // A file type taken away leaves its files out too; a file already gone is
  // deleted whatever is saved and is not counted.
  c = base;
  c.FileTypes = std::vector<std::string>{".txt"};
  fs::remove(a + "/x.txt");
  c.IgnorePatterns = {"x.txt"};
  got = preview(c);
  ASSERT_EQ(got.Folders.size(), 1u);
  EXPECT_EQ(got.Folders[0].Count, 1);
  EXPECT_THAT(got.Folders[0].Examples, ElementsAre(a + "/m.md"));
  EXPECT_TRUE(got.UnmatchedPatterns.empty());
}

// The key the preview gives is the one the run holds by: released ahead,
// exactly that set is deleted; a set that grew meanwhile is held again.
TEST_F(RemovalPreviewTest, AYesGivenAheadDeletesExactlyTheSetShown) {
  config::Config c = base;
  c.IgnorePatterns = {"notes/"};
  auto shown = preview(c);
  ASSERT_EQ(shown.Folders.size(), 1u);
  ASSERT_TRUE(ReleaseAhead(*db, a, shown.Folders[0].Key, shown.Folders[0].Count));

  // Not the same set any more: nothing is deleted, the run asks.
  config::Config more = c;
  more.IgnorePatterns = {"notes/", "x.txt"};
  cfg->Set(more);
  SyncProgress last;
  ASSERT_TRUE(engine->Sync(Context(), [&](SyncProgress p) { last = std::move(p); }));
  EXPECT_EQ(server.Files().size(), 13u);
  ASSERT_EQ(last.Holds.size(), 1u);
  EXPECT_EQ(last.Holds[0].Count, 3);

  cfg->Set(c);
  ASSERT_TRUE(ReleaseAhead(*db, a, shown.Folders[0].Key, shown.Folders[0].Count));
  last = {};
  ASSERT_TRUE(engine->Sync(Context(), [&](SyncProgress p) { last = std::move(p); }));
  EXPECT_TRUE(last.Holds.empty());
  EXPECT_EQ(server.Files().size(), 11u);
  for (const auto& f : server.Files()) EXPECT_NE(f.name.rfind("n", 0), 0u) << f.name;
}

TEST_F(RemovalPreviewTest, AMovedFolderDeletesEachOldCopyOnlyAfterItsNewOne) {
  std::map<std::string, std::string> oldCopies;  // id → name
  for (const auto& f : server.Files())
    if (f.collectionId == "col-1") oldCopies[f.id] = f.name;
  config::Config moved = base;
  moved.SyncFolders = {{a, "col-2", {}}, {b, "col-1", {}}};
  ASSERT_TRUE(BeginMove(*db, a, "col-1"));
  cfg->Set(moved);
  server.ClearRequests();
  // One upload fails: its old copy stays until a later run moves it.
  server.FailNextUploads(1);
  (void)engine->Sync(Context(), nullptr);

  auto countIn = [&](const std::string& collection) {
    return std::ranges::count(server.Files(), collection, &kivrel::testing::StoredFile::collectionId);
  };
  EXPECT_EQ(countIn("col-2"), 5);
  EXPECT_EQ(countIn("col-1"), 7 + 1);
  // Every delete came after the upload of the same file to the new collection.
  std::set<std::string> uploaded;
  for (const auto& r : server.Requests()) {
    if (r.method == "POST" && r.path == "/files" && r.status / 100 == 2) {
      for (const auto& p : r.parts)
        if (p.filename) uploaded.insert(*p.filename);
    }
    if (r.method == "DELETE") {
      const std::string id = r.path.substr(r.path.rfind('/') + 1);
      ASSERT_TRUE(oldCopies.contains(id)) << r.path;
      EXPECT_TRUE(uploaded.contains(oldCopies[id])) << oldCopies[id] << " deleted before its new copy";
    }
  }
  ASSERT_TRUE(engine->Sync(Context(), nullptr));
  EXPECT_EQ(countIn("col-2"), 6);
  EXPECT_EQ(countIn("col-1"), 7);
  auto guard = db->GetFolderGuard(a);
  ASSERT_TRUE(guard && *guard);
  EXPECT_EQ((*guard)->MoveFrom, "");
}

TEST_F(RemovalPreviewTest, ALeftFolderKeepsItsOldCopies) {
  auto forgotten = ForgetCopies(*db, a, "col-1");
  ASSERT_TRUE(forgotten);
  EXPECT_EQ(*forgotten, 6);
  config::Config moved = base;
  moved.SyncFolders = {{a, "col-2", {}}, {b, "col-1", {}}};
  cfg->Set(moved);
  ASSERT_TRUE(engine->Sync(Context(), nullptr));
  EXPECT_EQ(server.Files().size(), 13u + 6u);
  for (const auto& r : server.Requests()) EXPECT_NE(r.method, "DELETE") << r.path;
}

}  // namespace
}  // namespace kivrel::sync
