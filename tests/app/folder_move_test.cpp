// Edit Folder's answer when a folder is given a new path.
#include <set>

#include "app/app_fixture.h"
#include "app/bridge_methods.h"

namespace kivrel::app::testing {
namespace {

using Copies = std::multiset<std::pair<std::string, std::string>>;

class FolderMoveTest : public AppTest {
 protected:
  // "old" (a, b, c) and its prefix sibling "oldc" (e) synced; then "old" is
  // renamed to "new", where c.txt is gone and d.txt is new.
  void SetUp() override {
    AppTest::SetUp();
    oldDir = makeFolder("old", {"a.txt", "sub/b.txt", "c.txt"});
    sibling = makeFolder("oldc", {"e.txt"});
    writeConfig(configured("manual", {folder(oldDir), folder(sibling)}));
    start();
    ASSERT_TRUE(app->StartSync());
    ASSERT_EQ(waitForEnd().name, "sync:complete");
    ASSERT_EQ(server->Files().size(), 4u);
    newDir = root + "/new";
    fs::rename(oldDir, newDir);
    fs::remove(newDir + "/c.txt");
    writeFile(newDir + "/d.txt", "d");
  }

  // Saves the new path with `answer` and runs once; answers the uploads and deletes of that run.
  std::pair<std::set<std::string>, size_t> saveAndSync(const json& in) {
    Bridge bridge(app);
    EXPECT_TRUE(bridge.Call("SetConfig", json::array({in})));
    server->ClearRequests();
    shell->Clear();
    EXPECT_TRUE(app->StartSync());
    EXPECT_EQ(waitForEnd().name, "sync:complete");
    std::set<std::string> uploads;
    size_t deletes = 0;
    for (const auto& r : server->Requests()) {
      if (r.method == "POST" && r.path == "/files")
        for (const auto& p : r.parts)
          if (p.filename) uploads.insert(*p.filename);
      if (r.method == "DELETE") ++deletes;
    }
    return {uploads, deletes};
  }

  json moved(bool filesMoved, const std::string& collection = "col-1") {
    json in = configured("manual", {folder(newDir, collection), folder(sibling)});
    in["movedFolders"] = {{newDir, {{"from", oldDir}, {"moved", filesMoved}}}};
    return in;
  }

  Copies copies() const {
    Copies out;
    for (const auto& f : server->Files()) out.emplace(f.collectionId, f.name);
    return out;
  }

  std::string oldDir, sibling, newDir;
};

// Only the files found at the new place keep their records: nothing
// unchanged goes up again, and the copy of the file not there stays.
TEST_F(FolderMoveTest, AMovedFolderUploadsOnlyWhatIsNewAndDeletesNothing) {
  auto [uploads, deletes] = saveAndSync(moved(true));
  EXPECT_EQ(uploads, (std::set<std::string>{"d.txt"}));
  EXPECT_EQ(deletes, 0u);
  EXPECT_EQ(copies(), (Copies{{"col-1", "a.txt"},
                              {"col-1", "b.txt"},
                              {"col-1", "c.txt"},
                              {"col-1", "d.txt"},
                              {"col-1", "e.txt"}}));
  // The carried records are the new place's own: a change there replaces the old copy.
  writeFile(newDir + "/a.txt", "changed");
  std::tie(uploads, deletes) = saveAndSync(configured("manual", {folder(newDir), folder(sibling)}));
  EXPECT_EQ(uploads, (std::set<std::string>{"a.txt"}));
  EXPECT_EQ(deletes, 1u);
  EXPECT_EQ(copies().size(), 5u);
}

TEST_F(FolderMoveTest, AnotherFolderUploadsEverythingAndLeavesTheOldCopies) {
  auto [uploads, deletes] = saveAndSync(moved(false));
  EXPECT_EQ(uploads, (std::set<std::string>{"a.txt", "b.txt", "d.txt"}));
  EXPECT_EQ(deletes, 0u);
  EXPECT_EQ(copies().size(), 7u);
  // The old records are forgotten: the old path added back uploads again.
  fs::create_directories(oldDir);
  writeFile(oldDir + "/c.txt", "c");
  std::tie(uploads, deletes) =
      saveAndSync(configured("manual", {folder(newDir), folder(sibling), folder(oldDir)}));
  EXPECT_EQ(uploads, (std::set<std::string>{"c.txt"}));
  EXPECT_EQ(deletes, 0u);
}

// The collection's answer still finds the folder by its old path.
TEST_F(FolderMoveTest, AMovedFolderCanMoveItsCopiesToAnotherCollectionInTheSameSave) {
  json in = moved(true, "col-2");
  in["moveCopies"] = {{newDir, true}};
  auto [uploads, deletes] = saveAndSync(in);
  EXPECT_EQ(uploads, (std::set<std::string>{"a.txt", "b.txt", "d.txt"}));
  EXPECT_EQ(deletes, 2u);
  EXPECT_EQ(copies(), (Copies{{"col-2", "a.txt"},
                              {"col-2", "b.txt"},
                              {"col-2", "d.txt"},
                              {"col-1", "c.txt"},
                              {"col-1", "e.txt"}}));
}

TEST_F(FolderMoveTest, ABadAnswerIsRefusedAndChangesNothing) {
  const std::string shape =
      R"(SetConfig: argument 1: "movedFolders" must map each new folder path to {"from": its old path, "moved": true or false})";
  const std::vector<std::pair<json, std::string>> cases = {
      {"yes", shape},
      {{{newDir, oldDir}}, shape},
      {{{newDir, {{"from", oldDir}}}}, shape},
      {{{newDir, {{"from", oldDir}, {"moved", "yes"}}}}, shape},
      {{{newDir, {{"from", ""}, {"moved", true}}}}, shape},
      {{{newDir, {{"from", oldDir}, {"moved", true}, {"also", 1}}}}, shape},
      {{{newDir, {{"from", newDir}, {"moved", true}}}},
       "SetConfig: argument 1: \"movedFolders\": \"" + newDir + "\" cannot move from itself"},
      {{{newDir, {{"from", oldDir}, {"moved", true}}}, {sibling, {{"from", oldDir}, {"moved", true}}}},
       "SetConfig: argument 1: \"movedFolders\": \"" + oldDir + "\" cannot move to two places"},
  };
  Bridge bridge(app);
  for (const auto& [answer, message] : cases) {
    SCOPED_TRACE(answer.dump());
    json in = moved(true);
    in["movedFolders"] = answer;
    auto saved = bridge.Call("SetConfig", json::array({in}));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message(), message);
  }
  EXPECT_EQ(app->GetConfig().SyncFolders[0].FolderPath, oldDir);
}

}  // namespace
}  // namespace kivrel::app::testing
