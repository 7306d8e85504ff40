// What the runs did to files, as GetRecentChanges lists it: a run over the
// fake server with an upload, a replacement, a delete and a refused upload.
#include <gtest/gtest.h>

#include <filesystem>

#include "app_fixture.h"

namespace kivrel::app::testing {
namespace {

// The first run uploads kept.txt, changed.txt and gone.txt; the second replaces changed.txt,
// deletes gone.txt, uploads new.txt and fails 0-refused.txt, so seven changes are listed in all.
TEST_F(AppTest, RecentChangesListWhatTheRunsDidNewestFirst) {
  const std::string dir = makeFolder("docs", {"kept.txt", "changed.txt", "gone.txt"});
  json c = configured("manual", {folder(dir)});
  c["parallelUploads"] = 1;  // uploads in name order, so the fault meets the first
  writeConfig(c);
  start();
  Bridge bridge(app);
  ASSERT_TRUE(app->StartSync());
  ASSERT_EQ(waitForEnd().name, "sync:complete");
  // Emptied so that the events recorded next belong to the second run only.
  shell->Clear();

  writeFile(dir + "/changed.txt", "a new version");
  fs::remove(dir + "/gone.txt");
  writeFile(dir + "/0-refused.txt", "refused");
  writeFile(dir + "/new.txt", "new");
  // With one upload at a time in name order, the single faulted POST meets 0-refused.txt, whose
  // leading digit sorts before every other name.
  server->AddFault(kivrel::testing::Fault{
      .method = "POST", .path = "/files", .status = 500, .body = R"({"error":"disk full"})", .times = 1});
  ASSERT_TRUE(app->StartSync());
  ASSERT_EQ(waitForEnd().name, "sync:error");

  // A limit of 4 returns the four newest changes, while total still counts all seven.
  auto page = bridge.Call("GetRecentChanges", json::array({{{"limit", 4}}}));
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_EQ((*page)["total"], 7) << "three uploads of the first run, four changes of the second";
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& ch : (*page)["changes"]) {
    got.emplace_back(ch["kind"], ch["localPath"]);
    EXPECT_EQ(ch["folder"], dir);
    EXPECT_EQ(std::to_string(ch["at"].get<int64_t>()).size(), 10u);
  }
  // Newest first: the delete comes after the uploads, new.txt was sent after changed.txt, and the
  // refused file was tried first of all.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"deleted", dir + "/gone.txt"},
                                                                   {"uploaded", dir + "/new.txt"},
                                                                   {"replaced", dir + "/changed.txt"},
                                                                   {"failed", dir + "/0-refused.txt"}}));
  // Only the failed entry carries the server's error text as its reason; the others have an empty
  // one.
  EXPECT_NE((*page)["changes"][3]["reason"].get<std::string>().find("disk full"), std::string::npos);
  EXPECT_EQ((*page)["changes"][0]["reason"], "");

  // The upper-case search still finds 0-refused.txt, so matching ignores case.
  auto failed = bridge.Call("GetRecentChanges", json::array({{{"kind", "failed"}, {"search", "REFUSED"}}}));
  ASSERT_TRUE(failed);
  EXPECT_EQ((*failed)["total"], 1);
  EXPECT_EQ(
      bridge.Call("GetRecentChanges", json::array({{{"kind", "lost"}}})).error().message(),
      R"(GetRecentChanges: argument 1: "kind" must be one of uploaded, replaced, deleted, failed (got "lost"))");
  // With no argument at all the defaults apply, and the total is unchanged.
  EXPECT_EQ(bridge.Call("GetRecentChanges", json::array()).value()["total"], 7);
}

// A modified file whose upload fails keeps its record, which now says so.
TEST_F(AppTest, ARecordWhoseNewVersionFailedIsMarkedUntilItIsSent) {
  const std::string dir = makeFolder("docs", {"a.txt"});
  writeConfig(configured("manual", {folder(dir)}));
  start();
  ASSERT_TRUE(app->StartSync());
  ASSERT_EQ(waitForEnd().name, "sync:complete");
  shell->Clear();

  writeFile(dir + "/a.txt", "changed");
  // One faulted POST makes the changed a.txt fail, while its earlier record stays.
  server->AddFault(
      kivrel::testing::Fault{.method = "POST", .path = "/files", .status = 500, .body = "{}", .times = 1});
  ASSERT_TRUE(app->StartSync());
  ASSERT_EQ(waitForEnd().name, "sync:error");
  auto files = app->GetSyncedFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].Status, "failed");
  shell->Clear();

  // With the fault used up, the same change is sent and the record is marked synced again.
  ASSERT_TRUE(app->StartSync());
  ASSERT_EQ(waitForEnd().name, "sync:complete");
  EXPECT_EQ(app->GetSyncedFiles().at(0).Status, "synced");
}

}  // namespace
}  // namespace kivrel::app::testing
