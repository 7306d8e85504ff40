// An upload whose answer never comes (held past a cancel's grace) may have
// left a copy on the server that no record names: the next run finds it by
// listing the collection, deletes it and uploads the file once more.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "one_collection_fixture.h"

namespace kivrel::sync {
namespace {

using testutil::writeFile;

class UnansweredUploadTest : public testutil::OneCollectionTest {
 protected:
  void SetUp() override {
    OneCollectionTest::SetUp();
    config::Config c = config::DefaultConfig();
    c.ParallelUploads = 1;  // nothing but the held upload is on its way
    c.SyncFolders = {{dir.path(), "col-1", {{".txt"}}}};
    cfg->Set(std::move(c));
    writeFile(dir / "a.txt", "alpha");
    writeFile(dir / "b.txt", "bravo");
  }

  // Runs a sync that is cancelled while the server holds the answer to the
  // first upload past the grace, the copy already stored.
  void cancelWithAnAnswerHeld() {
    testing::Fault held;
    held.method = "POST";
    held.path = "/files";
    held.answerDelay = std::chrono::seconds(30);
    held.times = 1;
    server.AddFault(held);
    Context ctx;
    Status done;
    std::thread runner([&] { done = engine->Sync(ctx, nullptr); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (server.Files().empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ctx.Cancel();
    runner.join();
    ASSERT_EQ(server.Files().size(), 1u) << "the held upload never reached the server";
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().IsCanceled());
    EXPECT_EQ(engine->GetStatus().FilesFailed, 1) << "the unanswered upload fails once";
    EXPECT_TRUE(db->ListAllSyncedFiles()->empty());
    server.ClearFaults();
  }

  // Each local file has one record, naming the one server copy of it.
  void expectOneCopyPerFile() {
    const auto records = db->ListAllSyncedFiles();
    ASSERT_TRUE(records);
    ASSERT_EQ(records->size(), 2u);
    std::set<std::string> recorded;
    for (const auto& r : *records) recorded.insert(r.RemoteFileID);
    std::set<std::string> stored;
    for (const auto& f : server.Files()) stored.insert(f.id);
    EXPECT_EQ(stored, recorded);
  }
};

TEST_F(UnansweredUploadTest, TheNextRunDeletesTheUnansweredCopy) {
  ASSERT_NO_FATAL_FAILURE(cancelWithAnAnswerHeld());
  ASSERT_TRUE(engine->Sync(Context(), nullptr));
  expectOneCopyPerFile();
  EXPECT_EQ(server.RequestsTo("/api/collections/col-1/files").size(), 1u);
  // Found once, looked for no more.
  ASSERT_TRUE(engine->Sync(Context(), nullptr));
  EXPECT_EQ(server.RequestsTo("/api/collections/col-1/files").size(), 1u);
}

TEST_F(UnansweredUploadTest, TheNoteOutlivesARestart) {
  ASSERT_NO_FATAL_FAILURE(cancelWithAnAnswerHeld());
  reopen();
  ASSERT_TRUE(engine->Sync(Context(), nullptr));
  expectOneCopyPerFile();
}

TEST_F(UnansweredUploadTest, AServerThatCannotListKeepsTheNoteAndDeletesNothing) {
  ASSERT_NO_FATAL_FAILURE(cancelWithAnAnswerHeld());
  testing::Fault noList;
  noList.method = "GET";
  noList.path = "/api/collections/col-1/files";
  noList.status = 404;
  noList.body = R"({"error":"not found"})";
  server.AddFault(noList);
  ASSERT_TRUE(engine->Sync(Context(), nullptr));
  EXPECT_EQ(server.Files().size(), 3u) << "the unanswered copy stays while it cannot be told apart";
  EXPECT_TRUE(db->UnansweredUploads().size() == 1u);
  server.ClearFaults();
  ASSERT_TRUE(engine->Sync(Context(), nullptr));
  expectOneCopyPerFile();
}

// Name and size are all a listing tells: a copy of the same name and size
// that someone else put there makes ours impossible to tell apart, so both stay.
TEST_F(UnansweredUploadTest, ACopyThatMayBeSomeoneElsesIsNeverDeleted) {
  ASSERT_NO_FATAL_FAILURE(cancelWithAnAnswerHeld());
  const std::string held = server.Files().front().name;
  const std::string theirs = server.AddFile("col-1", held, held == "a.txt" ? "alpha" : "bravo");
  ASSERT_TRUE(engine->Sync(Context(), nullptr));
  std::set<std::string> stored;
  for (const auto& f : server.Files()) stored.insert(f.id);
  EXPECT_TRUE(stored.contains(theirs)) << "a copy that may not be ours was deleted";
  EXPECT_EQ(server.Files().size(), 4u) << "ours and theirs stay beside the two recorded copies";
  EXPECT_TRUE(server.RequestsTo("/files/" + theirs).empty());
}

// Its file gone here (a folder unmounted meanwhile), the unanswered copy may
// be the last one left: it stays.
TEST_F(UnansweredUploadTest, TheCopyOfAFileGoneHereStays) {
  ASSERT_NO_FATAL_FAILURE(cancelWithAnAnswerHeld());
  const auto copy = server.Files().front();
  std::filesystem::remove(dir / copy.name);
  ASSERT_TRUE(engine->Sync(Context(), nullptr));
  EXPECT_TRUE(server.File(copy.id).has_value()) << "the only copy of a vanished file was deleted";
}

}  // namespace
}  // namespace kivrel::sync
