// Whole runs of the engine against real folders, a real state.db and the fake
// server: links, folder conflicts, odd server answers, failed records,
// superseded copies, files still being written and the error list.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "api/client.h"
#include "config/shared_config.h"
#include "configured_engine.h"
#include "fake_server/fake_server.h"
#include "logger/logger.h"
#include "store/sqlite_store.h"
#include "support/platform_skip.h"
#include "sync/engine.h"
#include "sync_test_util.h"

namespace kivrel::sync {
namespace {

using ::testing::HasSubstr;
using testutil::TempDir;
using testutil::writeFile;

// Runs the whole engine against a real state.db and an API client aimed at a fake server that
// knows collections col-1 and col-2. The engine takes its folder list from cfg, so each test calls
// setFolders before Sync.
class EngineRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = store::NewSQLiteStore(dbDir / "state.db");
    ASSERT_TRUE(opened) << opened.error().message();
    db = *opened;
    hooked = std::make_shared<testutil::HookedStore>(db);
    engine = testutil::NewConfiguredEngine(api::NewClient(server.BaseURL(), "test-key"), hooked, cfg, log);
  }

  // The config is rebuilt from the defaults on each call, so folders from an earlier call do not
  // linger.
  void setFolders(std::vector<config::SyncFolder> folders) {
    config::Config c = config::DefaultConfig();
    c.ParallelUploads = 1;  // the cases follow one file after another
    c.SyncFolders = std::move(folders);
    cfg->Set(std::move(c));
  }
  // Only the newest report is kept. Tests reset `last` before a run whose count they check, so an
  // old value cannot pass the check.
  SyncCallback recorder() {
    return [this](SyncProgress p) { last = std::move(p); };
  }
  // The names are sorted so the checks do not depend on upload order. Duplicates are kept, for
  // example the same name uploaded to two collections.
  std::vector<std::string> serverNames() {
    std::vector<std::string> out;
    for (const auto& f : server.Files()) out.push_back(f.name);
    std::sort(out.begin(), out.end());
    return out;
  }
  // Matches a substring of any logged message, at any level.
  bool logged(const std::string& text) {
    for (const auto& e : log->GetLogs())
      if (e.Message.find(text) != std::string::npos) return true;
    return false;
  }

  TempDir dir;
  TempDir dbDir;
  testing::FakeServer server{[] {
    testing::FakeServerOptions o;
    o.collections = {{"col-1", "One", ""}, {"col-2", "Two", ""}};
    return o;
  }()};
  std::shared_ptr<store::SQLiteStore> db;
  std::shared_ptr<testutil::HookedStore> hooked;
  std::shared_ptr<config::SharedConfig> cfg = std::make_shared<config::SharedConfig>();
  std::shared_ptr<logger::Logger> log = logger::Logger::New(1000, testutil::devNull());
  std::shared_ptr<testutil::ConfiguredEngine> engine;
  SyncProgress last;
};

// k.txt points at a key outside the folder, env.txt at the process environment, and linked/ at a
// directory. None of them is followed. real.txt's size is read from the opened file.
TEST_F(EngineRunTest, LinksBelowTheFolderSendNothingAndSizesComeFromTheOpenedFile) {
  // The test is skipped where the platform cannot create symlinks.
  KIVREL_SKIP_WITHOUT_SYMLINKS();
  const std::string folder = dir / "docs";
  writeFile(dir / "private/seal.key", "secret");
  writeFile(folder + "/real.txt", "12345");
  std::filesystem::create_symlink(dir / "private/seal.key", folder + "/k.txt");
  std::filesystem::create_symlink("/proc/self/environ", folder + "/env.txt");
  std::filesystem::create_directory_symlink(dir / "private", folder + "/linked");
  // .key is in the type filter, so seal.key would be uploaded if the linked/ directory link were
  // followed.
  setFolders({{folder, "col-1", {{".txt", ".key"}}}});

  ASSERT_TRUE(engine->Sync(Context(), recorder()));
  EXPECT_EQ(serverNames(), std::vector<std::string>{"real.txt"});
  // 5 is the length of "12345".
  EXPECT_EQ(nlohmann::json::parse(server.Files()[0].metadata)["file_size"], 5);
  // The three skipped links are k.txt, env.txt and linked.
  EXPECT_TRUE(logged("Skipped 3 links in folder " + folder));

  // The configured folder itself may be a link.
  std::filesystem::create_directory_symlink(folder, dir / "alias");
  // When the configured root itself is a link to docs, it is synced to col-2, so real.txt goes up
  // once more. The col-1 copy from the first run stays on the server.
  setFolders({{dir / "alias", "col-2", {{".txt"}}}});
  ASSERT_TRUE(engine->Sync(Context(), recorder()));
  EXPECT_EQ(serverNames(), (std::vector<std::string>{"real.txt", "real.txt"}));
}

TEST_F(EngineRunTest, ConflictingFoldersAreRefusedOnSaveAndOnlyTheFirstSyncs) {
  struct Case {
    std::vector<std::string> paths;
    std::string want;  // "" = accepted
  };
#ifdef _WIN32
  // Drive letters and UNC paths; '\\' and '/' alike, letter case ignored.
  const std::vector<Case> cases = {
      {{"C:\\d", "C:\\d\\sub"}, "folder C:\\d\\sub lies inside folder C:\\d"},
      {{"C:\\d\\sub", "c:/D/"}, "folder C:\\d\\sub lies inside folder c:/D/"},
      {{"C:\\d", "c:\\D\\.\\"}, "folder configured twice: c:\\D\\.\\"},
      {{"C:\\s\\Docs", "C:\\s\\docs"}, "folder configured twice: C:\\s\\docs"},
      {{"docs"}, "folder path must be absolute: docs"},
      {{"\\d"}, "folder path must be absolute: \\d"},
      {{"\\\\srv\\share\\d", "C:\\d", "C:\\dd"}, ""},
  };
#else
  // "/d/./" normalises to "/d", so it counts as a duplicate. "/dd" is accepted next to "/d",
  // because a shared name prefix is not nesting. "/s/Docs" and "/s/docs" are accepted as distinct
  // folders.
  const std::vector<Case> cases = {
      {{"/d", "/d/sub"}, "folder /d/sub lies inside folder /d"},
      {{"/d/sub", "/d/"}, "folder /d/sub lies inside folder /d/"},
      {{"/d", "/d/./"}, "folder configured twice: /d/./"},
      {{"docs"}, "folder path must be absolute: docs"},
      {{"/s/Docs", "/s/docs", "/d", "/dd"}, ""},
  };
#endif
  for (const auto& c : cases) {
    std::vector<config::SyncFolder> folders;
    for (size_t i = 0; i < c.paths.size(); ++i)
      folders.push_back({c.paths[i], i % 2 ? "col-2" : "col-1", {}});
    auto valid = config::ValidateFolders(folders);
    // An empty string in `want` means the list is accepted.
    EXPECT_EQ(valid ? std::string() : valid.error().message(), c.want);
  }

  // A file that already holds nested folders: the inner one is left out with
  // a warning, so nothing is uploaded twice or deleted as vanished.
  const std::string d = dir / "d";
  writeFile(d + "/top.txt");
  writeFile(d + "/sub/inner.txt");
  writeFile(d + "/sub/note.md");
  // The d/sub entry is left out and the relative "rel" entry too, so inner.txt and note.md are
  // uploaded through d, whose empty type list takes every file.
  setFolders({{d, "col-1", {}}, {d + "/sub", "col-1", {{".md"}}}, {"rel", "col-1", {}}});
  // The second run must neither upload again nor delete anything.
  for (int run = 0; run < 2; ++run) ASSERT_TRUE(engine->Sync(Context(), recorder()));
  EXPECT_EQ(serverNames(), (std::vector<std::string>{"inner.txt", "note.md", "top.txt"}));
  // Three uploads across both runs, one per file, show that the second run sent nothing.
  EXPECT_EQ(server.RequestsTo("/files").size(), 3u);
  EXPECT_TRUE(logged("Folder left out of the sync: folder " + d + "/sub lies inside folder " + d));
  EXPECT_TRUE(logged("Folder left out of the sync: folder path must be absolute: rel"));
}

// Each folder keeps its own file. Neither folder's records are taken for the other's vanished
// files, so no DELETE is sent over two runs.
TEST_F(EngineRunTest, CaseDifferentSiblingsKeepTheirServerCopies) {
  writeFile(dir / "s/Docs/a.txt");
  writeFile(dir / "s/docs/b.txt");
  setFolders({{dir / "s/Docs", "col-1", {}}, {dir / "s/docs", "col-1", {}}});
  for (int run = 0; run < 2; ++run) ASSERT_TRUE(engine->Sync(Context(), recorder()));
  EXPECT_EQ(serverNames(), (std::vector<std::string>{"a.txt", "b.txt"}));
  for (const auto& r : server.Requests()) EXPECT_NE(r.method, "DELETE") << r.path;
}

TEST_F(EngineRunTest, ServerAnswersWithoutFileOrIDAreHandled) {
  // Vanished files whose server copy is gone (404) or was never known.
  const std::string f = dir.path();
  for (const auto& [path, remote] : std::vector<std::pair<std::string, std::string>>{
           {f + "/gone-404.txt", "no-such-remote"}, {f + "/gone-empty.txt", ""}}) {
    store::SyncedFile r{"id" + path, path, remote, "col-1", 1, 1, "synced"};
    ASSERT_TRUE(db->UpsertSyncedFile(r));
  }
  // An upload answered 201 without an ID is a failed upload.
  writeFile(f + "/new.txt");
  // The fault is used once, so the second run's upload succeeds.
  server.AddFault(testing::Fault{.method = "POST",
                                 .path = "/files",
                                 .status = 201,
                                 .body = R"({"file":{"name":"new.txt"}})",
                                 .times = 1});
  setFolders({{f, "col-1", {}}});
  // The run fails because of the upload alone. Both deletes end without an error.
  ASSERT_FALSE(engine->Sync(Context(), recorder()));
  ASSERT_EQ(last.Errors.size(), 1u);
  EXPECT_EQ(last.Errors[0], (SyncError{"new.txt", "failed to upload: server answer holds no file ID"}));
  // new.txt is left unrecorded, so the next run tries it again.
  EXPECT_FALSE(*db->GetSyncedFile(f + "/new.txt"));
  EXPECT_FALSE(*db->GetSyncedFile(f + "/gone-404.txt"));
  EXPECT_FALSE(*db->GetSyncedFile(f + "/gone-empty.txt"));
  // The empty-ID record and the unknown-ID record together caused one request to the server, and
  // both records were dropped.
  EXPECT_EQ(server.RequestsTo("/files/").size() + server.RequestsTo("/files/no-such-remote").size(), 1u);
  ASSERT_TRUE(engine->Sync(Context(), recorder()));
  EXPECT_TRUE(*db->GetSyncedFile(f + "/new.txt"));
}

TEST_F(EngineRunTest, AFailedRecordStopsTheFolderAndTheNextRunContinues) {
  for (const char* n : {"a.txt", "b.txt", "c.txt"}) writeFile(dir / n);
  setFolders({{dir.path(), "col-1", {}}});
  int writes = 0;
  hooked->hook = [&](std::string_view op) -> Status {
    // Only RecordUpload calls are counted. With one upload at a time, the second call is b.txt's.
    if (op == "RecordUpload" && ++writes == 2) return Fail("database or disk is full");
    return {};
  };
  Status done = engine->Sync(Context(), recorder());
  ASSERT_FALSE(done);
  EXPECT_EQ(server.RequestsTo("/files").size(), 2u);  // nothing after the failed record
  ASSERT_EQ(last.Errors.size(), 1u);
  EXPECT_EQ(last.Errors[0], (SyncError{"b.txt", "failed to update state: database or disk is full"}));
  // c.txt is never sent in this run.
  EXPECT_TRUE(logged("Stopped syncing folder " + dir.path()));

  hooked->hook = nullptr;
  ASSERT_TRUE(engine->Sync(Context(), recorder()));
  // b.txt is uploaded again and recorded, and c.txt is uploaded for the first time.
  EXPECT_EQ(db->ListAllSyncedFiles()->size(), 3u);
  // b.txt's first copy was never recorded: the next run deleted it.
  EXPECT_EQ(server.Files().size(), 3u);
}

// Each file that could not be recorded counts as failed and is listed once,
// whichever write failed.
TEST_F(EngineRunTest, AFileThatCannotBeRecordedFailsOnce) {
  writeFile(dir / "keep.txt");
  setFolders({{dir.path(), "col-1", {}}});
  ASSERT_TRUE(engine->Sync(Context(), recorder()));
  // Each operation fails in its own pass. For DeleteSyncedFile, a.txt is first synced and then
  // removed, so the run has a delete to record.
  for (const char* failing : {"BeginBatch", "RecordUpload", "DeleteSyncedFile"}) {
    SCOPED_TRACE(failing);
    const bool deleting = std::string_view(failing) == "DeleteSyncedFile";
    writeFile(dir / "a.txt");
    if (deleting) {
      ASSERT_TRUE(engine->Sync(Context(), recorder()));
      std::filesystem::remove(dir / "a.txt");
    }
    hooked->hook = [&](std::string_view op) -> Status {
      if (op == failing) return Fail("database or disk is full");
      return {};
    };
    ASSERT_FALSE(engine->Sync(Context(), recorder()));
    hooked->hook = nullptr;
    // keep.txt is unchanged, so nothing counts as processed.
    EXPECT_EQ(engine->GetStatus().FilesFailed, 1);
    EXPECT_EQ(engine->GetStatus().FilesProcessed, 0);
    EXPECT_EQ(last.ErrorCount, 1);
    ASSERT_EQ(last.Errors.size(), 1u);
    EXPECT_EQ(last.Errors[0], (SyncError{"a.txt", "failed to update state: database or disk is full"}));

    ASSERT_TRUE(engine->Sync(Context(), recorder()));
    // A failed delete record keeps a.txt's record, which is dropped on this run. A failed upload
    // record leaves a.txt unrecorded, so it is uploaded and recorded now.
    EXPECT_EQ(db->ListAllSyncedFiles()->size(), deleting ? 1u : 2u);
    EXPECT_EQ(server.Files().size(), deleting ? 1u : 2u) << "the unrecorded copy was deleted";
    // Removing a.txt and syncing returns to keep.txt alone, so each pass starts from the same
    // state.
    std::filesystem::remove(dir / "a.txt");
    ASSERT_TRUE(engine->Sync(Context(), recorder()));
    ASSERT_EQ(server.Files().size(), 1u);
  }
}

// The list of recent changes is for the user's eyes: a store that cannot
// keep it costs one warning, not the run.
TEST_F(EngineRunTest, ChangesThatCannotBeNotedLeaveTheRunAlone) {
  for (const char* n : {"a.txt", "b.txt"}) writeFile(dir / n);
  setFolders({{dir.path(), "col-1", {}}});
  // Every RecordChange call fails, yet exactly one warning per folder is expected, not one per
  // file.
  hooked->hook = [](std::string_view op) -> Status {
    return op == "RecordChange" ? Fail("disk I/O error") : Status{};
  };
  ASSERT_TRUE(engine->Sync(Context(), recorder()));
  EXPECT_EQ(engine->GetStatus().FilesProcessed, 2);
  EXPECT_EQ(db->ListAllSyncedFiles()->size(), 2u);
  std::vector<std::string> warnings;
  for (const auto& e : log->GetLogs())
    if (e.Message.starts_with("Could not note")) warnings.push_back(e.Level + ": " + e.Message);
  EXPECT_EQ(warnings, (std::vector<std::string>{"warn: Could not note the recent changes of folder " +
                                                dir.path() + ": disk I/O error"}));

  hooked->hook = nullptr;
  std::filesystem::remove(dir / "a.txt");
  ASSERT_TRUE(engine->Sync(Context(), recorder()));
  // The two uploads of the failed noting were never kept, so the deletion is the only change
  // listed.
  auto page = db->QueryRecentChanges({});
  ASSERT_TRUE(page);
  // At is copied from the result because the time of the run is not fixed.
  EXPECT_EQ(page->Changes,
            (std::vector<store::RecentChange>{
                {page->Changes.at(0).At, dir.path(), dir.path() + "/a.txt", store::ChangeKind::Deleted}}));
}

TEST_F(EngineRunTest, SupersededCopiesAreDeletedOrQueuedUntilTheServerConfirms) {
  const std::string a = dir / "a.txt";
  writeFile(a, "v1");
  setFolders({{dir.path(), "col-1", {}}});
  ASSERT_TRUE(engine->Sync(Context(), recorder()));
  const std::string v1 = (*db->GetSyncedFile(a))->RemoteFileID;

  // "v22" has a different length from "v1".
  writeFile(a, "v22");
  server.AddFault(testing::Fault{
      .method = "DELETE", .path = "/files/" + v1, .status = 503, .body = R"({"error":"busy"})", .times = 1});
  // A failed delete of the superseded copy does not fail the run. The copy is queued instead.
  ASSERT_TRUE(engine->Sync(Context(), recorder()));
  const std::string v2 = (*db->GetSyncedFile(a))->RemoteFileID;
  EXPECT_NE(v2, v1);
  EXPECT_TRUE(server.File(v1));
  // The queued entry holds the old remote ID, the collection and the local path.
  EXPECT_EQ(*db->ListPendingDeletes(), (std::vector<store::PendingDelete>{{v1, "col-1", a}}));

  // The next run retries it; a 404 also counts as done.
  ASSERT_TRUE(engine->Sync(Context(), recorder()));
  EXPECT_FALSE(server.File(v1));
  EXPECT_TRUE(db->ListPendingDeletes()->empty());
  ASSERT_TRUE(db->AddPendingDelete({"never-there", "col-1", a}));
  ASSERT_TRUE(engine->Sync(Context(), recorder()));
  EXPECT_TRUE(db->ListPendingDeletes()->empty());
  // Only the current copy of a.txt remains.
  EXPECT_EQ(server.Files().size(), 1u);
}

TEST_F(EngineRunTest, ChangesWithinOneSecondAndFilesStillBeingWrittenAreUploaded) {
  const std::string a = dir / "a.txt";
  writeFile(a, "one");
  testutil::setMTime(a, 1700000000, 100);
  setFolders({{dir.path(), "col-1", {}}});
  ASSERT_TRUE(engine->Sync(Context(), recorder()));
  struct Case {
    std::string content;
    long nanos;
    bool uploads;
  };
  // With the seconds fixed at 1700000000: "one" at 100 ns matches the record. "two" moves to 200
  // ns and is uploaded. "three" keeps the time but changes size from 3 to 5 and is uploaded.
  // "four!" keeps both size 5 and 200 ns, so it is not seen.
  for (const auto& c : std::vector<Case>{{"one", 100, false},
                                         {"two", 200, true},
                                         {"three", 200, true},
                                         {"four!", 200, false /* same size and time: unseen */}}) {
    writeFile(a, c.content);
    testutil::setMTime(a, 1700000000, c.nanos);
    last = {};
    ASSERT_TRUE(engine->Sync(Context(), recorder()));
    EXPECT_EQ(last.ProcessedFiles, c.uploads ? 1 : 0) << c.content;
  }
  // The record holds "three"'s size and time, not "four!"'s.
  const auto rec = **db->GetSyncedFile(a);
  EXPECT_EQ(rec.Size, 5);
  EXPECT_EQ(rec.ModifiedNanos, 200);

  // Stamped within the tick of its upload: uploaded, and uploaded once more
  // by the next run when the stamp moved.
  const std::string b = dir / "b.txt";
  std::ofstream(b) << "fresh";
  // Two seconds ahead of the clock, the stamp is still within the tick when the upload runs.
  testutil::setMTime(b, time(nullptr) + 2);
  ASSERT_TRUE(engine->Sync(Context(), recorder()));
  // A stamp inside the tick is stored as kUnsettledNanos rather than its own nanoseconds.
  EXPECT_EQ((*db->GetSyncedFile(b))->ModifiedNanos, store::kUnsettledNanos);
  last = {};
  // Moving the stamp makes the next run upload the file again, and the run after that finds
  // nothing to do.
  testutil::setMTime(b, 1700000000);
  ASSERT_TRUE(engine->Sync(Context(), recorder()));
  EXPECT_EQ(last.ProcessedFiles, 1);
  last = {};
  ASSERT_TRUE(engine->Sync(Context(), recorder()));
  EXPECT_EQ(last.ProcessedFiles, 0);
}

TEST_F(EngineRunTest, AFolderRunWhoseDetectionFailsFails) {
  setFolders({{dir / "missing", "col-1", {}}});
  std::vector<std::string> phases;
  // A folder run on a missing folder reports "folder not found" rather than the scan error text.
  Status done =
      engine->SyncFolder(Context(), dir / "missing", [&](SyncProgress p) { phases.push_back(p.Phase); });
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "folder not found");
  // The run's start, the folder's, and its problem; never a "complete".
  EXPECT_EQ(phases, (std::vector<std::string>{"scanning", "scanning", "scanning"}));
}

TEST_F(EngineRunTest, ProgressCarriesTheLatestHundredErrorsAndTheirCount) {
  // Three zero-padded digits make byte order match numeric order, so uploads go from f000 to f149.
  for (int i = 0; i < 150; ++i) writeFile(dir / fmt::format("f{:03}.txt", i));
  server.FailNextUploads(150, 500, "no");
  setFolders({{dir.path(), "col-1", {}}});
  ASSERT_FALSE(engine->Sync(Context(), recorder()));
  EXPECT_EQ(last.ErrorCount, 150);
  ASSERT_EQ(last.Errors.size(), SyncProgress::kMaxErrors);
  // 150 failures minus the 100 kept leaves f050 as the oldest entry kept.
  EXPECT_EQ(last.Errors.front().File, "f050.txt");
  EXPECT_EQ(last.Errors.back().File, "f149.txt");
}

}  // namespace
}  // namespace kivrel::sync
