#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <future>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "api/client.h"
#include "config/shared_config.h"
#include "configured_engine.h"
#include "fake_server/fake_server.h"
#include "logger/logger.h"
#include "store/sqlite_store.h"
#include "sync/content_digest.h"
#include "sync/engine.h"
#include "sync_test_util.h"

namespace kivrel::sync {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testutil::TempDir;
using testutil::writeFile;

// One report as the tests compare it.
struct Seen {
  std::string phase;
  int64_t total;
  int64_t processed;
  std::string current;
  size_t errors;
  bool operator==(const Seen&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << "{" << s.phase << " " << s.total << " " << s.processed << " '" << s.current << "' " << s.errors
            << "}";
}

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = store::NewSQLiteStore(dbDir / "state.db");
    ASSERT_TRUE(opened) << opened.error().message();
    db = *opened;
    client = api::NewClient(server.BaseURL(), "test-key");
    hooked = std::make_shared<testutil::HookedStore>(db);
    engine = testutil::NewConfiguredEngine(client, hooked, cfg, log);
  }

  void setFolders(std::vector<config::SyncFolder> folders) {
    config::Config c = config::DefaultConfig();
    c.ServerURL = server.BaseURL();
    c.APIKey = "test-key";
    c.ParallelUploads = parallel;
    c.SyncFolders = std::move(folders);
    cfg->Set(std::move(c));
  }

  // The activity log's messages that start with `prefix`, oldest first.
  std::vector<std::string> logged(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& e : log->GetLogs()) {
      if (e.Message.starts_with(prefix)) out.push_back(e.Message);
    }
    return out;
  }

  SyncCallback recorder() {
    return [this](SyncProgress p) {
      // The run also reports while it waits and as transfers end; the states
      // it passes through are what is compared.
      Seen now{p.Phase, p.TotalFiles, p.ProcessedFiles, p.CurrentFile, p.Errors.size()};
      if (seen.empty() || seen.back() != now) seen.push_back(std::move(now));
      last = p;
      if (onReport) onReport(p);
    };
  }

  void sqlExec(const std::string& sql) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open((dbDir / "state.db").c_str(), &raw), SQLITE_OK);
    char* err = nullptr;
    const int rc = sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, &err);
    EXPECT_EQ(rc, SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(raw);
  }

  store::SyncedFile recordOf(const std::string& path) {
    auto got = db->GetSyncedFile(path);
    EXPECT_TRUE(got && *got) << path;
    return got && *got ? **got : store::SyncedFile{};
  }

  TempDir dir;
  TempDir dbDir;
  static testing::FakeServerOptions serverOptions() {
    testing::FakeServerOptions o;
    o.collections = {{"col-1", "One", ""}, {"col-2", "Two", ""}};
    return o;
  }
  testing::FakeServer server{serverOptions()};
  std::shared_ptr<store::SQLiteStore> db;
  std::shared_ptr<testutil::HookedStore> hooked;
  std::shared_ptr<api::Client> client;
  std::shared_ptr<config::SharedConfig> cfg = std::make_shared<config::SharedConfig>();
  std::shared_ptr<logger::Logger> log = logger::Logger::New(1000, testutil::devNull());
  std::shared_ptr<testutil::ConfiguredEngine> engine;
  int64_t parallel = 1;  // uploads at once; one keeps the reports in file order
  std::vector<Seen> seen;
  SyncProgress last;
  std::function<void(const SyncProgress&)> onReport;
};

TEST_F(EngineTest, TwoFolderRunReportsInOrderAndRecordsEveryOutcome) {
  const std::string a = dir / "A", b = dir / "B";
  writeFile(a + "/a1.pdf", "first");
  writeFile(a + "/a2.txt", "second");
  writeFile(b + "/b1.pdf", "third");
  testutil::setMTime(a + "/a1.pdf", 1709647629, 750000000);
  const std::string goneRemote = server.AddFile("col-1", "gone.pdf", "old");
  store::SyncedFile gone{"id-gone", a + "/sub/gone.pdf", goneRemote, "col-1", 5, 5, "synced"};
  ASSERT_TRUE(db->UpsertSyncedFile(gone));
  setFolders({{a, "col-1", {}}, {b, "col-2", {}}});

  Status done = engine->Sync(Context(), recorder());
  ASSERT_TRUE(done) << done.error().message();
  // A file counts as processed once its record is committed: at the end of
  // each phase at the latest, and the next report shows it.
  EXPECT_THAT(seen, ElementsAre(Seen{"scanning", 0, 0, "", 0}, Seen{"scanning", 3, 0, "", 0},
                                Seen{"uploading", 3, 0, "a1.pdf", 0}, Seen{"uploading", 3, 0, "a2.txt", 0},
                                Seen{"deleting", 3, 2, "gone.pdf", 0}, Seen{"deleting", 3, 3, "gone.pdf", 0},
                                Seen{"deleting", 4, 3, "gone.pdf", 0}, Seen{"uploading", 4, 3, "b1.pdf", 0},
                                Seen{"complete", 4, 4, "b1.pdf", 0}));
  EXPECT_THAT(logged("Sync folder "),
              ElementsAre("Sync folder " + a + ": 2 to upload, 1 to delete, 0 unchanged",
                          "Sync folder " + b + ": 1 to upload, 0 to delete, 0 unchanged"));

  // The server holds the three uploads and no longer the deleted file.
  auto files = server.Files();
  ASSERT_EQ(files.size(), 3u);
  EXPECT_FALSE(server.File(goneRemote));
  const auto& first = files[0];
  EXPECT_EQ(first.name, "a1.pdf");
  EXPECT_EQ(first.collectionId, "col-1");
  EXPECT_EQ(first.content, "first");
  auto meta = nlohmann::json::parse(first.metadata);
  EXPECT_EQ(meta["local_path"], a + "/a1.pdf");
  EXPECT_EQ(meta["source_type"], "local_filesystem");
  EXPECT_EQ(meta["content_type"], "application/pdf");
  EXPECT_EQ(meta["file_size"], 5);
  EXPECT_EQ(meta["last_modified"], "2024-03-05T14:07:09Z");
  EXPECT_TRUE(testutil::isRFC3339Seconds(meta["created_date"].get<std::string>())) << meta["created_date"];
  EXPECT_EQ(nlohmann::json::parse(files[1].metadata)["content_type"], "text/plain; charset=utf-8");

  // One record per upload, keyed by path, holding the server's identifier.
  const store::SyncedFile rec = recordOf(a + "/a1.pdf");
  EXPECT_EQ(rec.RemoteFileID, first.id);
  EXPECT_EQ(rec.CollectionID, "col-1");
  EXPECT_EQ(rec.ModifiedAt, 1709647629);
  EXPECT_EQ(rec.Status, "synced");
  EXPECT_TRUE(testutil::IsUUIDv4(rec.ID)) << rec.ID;
  EXPECT_NEAR(rec.SyncedAt, time(nullptr), 60);
  EXPECT_EQ(recordOf(b + "/b1.pdf").CollectionID, "col-2");
  EXPECT_FALSE(*db->GetSyncedFile(a + "/sub/gone.pdf"));

  SyncStatus st = engine->GetStatus();
  EXPECT_FALSE(st.IsSyncing);
  EXPECT_EQ(st.FilesProcessed, 4);
  EXPECT_EQ(st.FilesFailed, 0);
  EXPECT_TRUE(st.LastSyncTime);
  EXPECT_FALSE(st.LastError);

  // Nothing changed: a folder run makes exactly the two empty reports.
  seen.clear();
  ASSERT_TRUE(engine->SyncFolder(Context(), a, recorder()));
  EXPECT_THAT(seen, ElementsAre(Seen{"scanning", 0, 0, "", 0}, Seen{"complete", 0, 0, "", 0}));

  // A modified file is uploaded again, its record replaced and the earlier
  // server copy deleted.
  testutil::setMTime(a + "/a1.pdf", 1709647700);
  seen.clear();
  ASSERT_TRUE(engine->SyncFolder(Context(), a, recorder()));
  EXPECT_EQ(seen.back(), (Seen{"complete", 1, 1, "a1.pdf", 0}));
  const store::SyncedFile again = recordOf(a + "/a1.pdf");
  EXPECT_NE(again.ID, rec.ID);
  EXPECT_NE(again.RemoteFileID, rec.RemoteFileID);
  EXPECT_EQ(again.ModifiedAt, 1709647700);
  EXPECT_EQ(server.Files().size(), 3u);
  EXPECT_FALSE(server.File(rec.RemoteFileID));
  EXPECT_TRUE(db->ListPendingDeletes()->empty());
}

TEST_F(EngineTest, PerFileFailuresAreListedCountedAndRetriedNextRun) {
#ifdef _WIN32
  GTEST_SKIP() << "needs a named pipe inside the folder, which Windows cannot place there";
#else
  const std::string f = dir.path();
  ASSERT_EQ(::mkfifo((f + "/b-pipe.pdf").c_str(), 0644), 0);  // must not stall the run
  writeFile(f + "/c-ok.pdf");
  writeFile(f + "/d-server.pdf");
  store::SyncedFile stuck{"id-s", f + "/g-stuck.pdf", "r-stuck", "col-1", 1, 1, "synced"};
  ASSERT_TRUE(db->UpsertSyncedFile(stuck));
  server.AddFault(testing::Fault{
      .method = "DELETE", .path = "/files/r-stuck", .status = 503, .body = R"({"error":"busy"})"});
  setFolders({{f, "col-1", {}}});
  // The ok file's upload goes through; the next one is refused.
  onReport = [&](const SyncProgress& p) {
    if (p.CurrentFile == "d-server.pdf") server.FailNextUploads(1, 500, "boom");
  };

  Status done = engine->Sync(Context(), recorder());
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "sync completed with 3 errors");
  ASSERT_EQ(last.Phase, "complete");
  EXPECT_EQ(last.ErrorCount, 3);
  EXPECT_EQ(last.Errors,
            (std::vector<SyncError>{
                {"b-pipe.pdf", "failed to open file: open " + f + "/b-pipe.pdf: not a regular file"},
                {"d-server.pdf", "failed to upload: API error (500): boom"},
                {"g-stuck.pdf", "failed to delete: API error (503): busy"}}));
  EXPECT_EQ(last.ProcessedFiles, 1);
  EXPECT_EQ(last.TotalFiles, 4);
  SyncStatus st = engine->GetStatus();
  EXPECT_EQ(st.FilesFailed, 3);
  EXPECT_EQ(st.FilesProcessed, 1);
  EXPECT_EQ(st.LastError, "3 errors occurred");
  EXPECT_TRUE(st.LastSyncTime);
  EXPECT_FALSE(*db->GetSyncedFile(f + "/d-server.pdf"));
  EXPECT_TRUE(*db->GetSyncedFile(f + "/g-stuck.pdf"));  // kept for the next try

  // Next run: what failed is tried again.
  server.ClearFaults();
  onReport = nullptr;
  done = engine->Sync(Context(), recorder());
  ASSERT_FALSE(done);
  std::vector<std::string> failed;
  for (const auto& e : last.Errors) failed.push_back(e.File);
  EXPECT_THAT(failed, ElementsAre("b-pipe.pdf"));
  EXPECT_EQ(last.ProcessedFiles, 2);  // d-server.pdf uploaded, g-stuck.pdf's 404 drops its record
  EXPECT_TRUE(*db->GetSyncedFile(f + "/d-server.pdf"));
  EXPECT_FALSE(*db->GetSyncedFile(f + "/g-stuck.pdf"));
#endif
}

TEST_F(EngineTest, FailedDetectionOfOneFolderLeavesTheOthersToSync) {
  const std::string good = dir / "good", missing = dir / "missing";
  writeFile(good + "/a.pdf");
  setFolders({{missing, "col-1", {}}, {good, "col-1", {}}});
  // The other folder syncs, but the run failed: the missing one is its problem.
  Status done = engine->Sync(Context(), recorder());
  ASSERT_FALSE(done);
  EXPECT_THAT(logged("Error syncing folder "),
              ElementsAre("Error syncing folder " + missing + ": folder not found"));
  EXPECT_EQ(seen.back(), (Seen{"complete", 1, 1, "a.pdf", 1}));
  SyncStatus st = engine->GetStatus();
  EXPECT_EQ(st.LastError, "1 errors occurred");
  EXPECT_TRUE(st.LastSyncTime);

  // A later successful run leaves the earlier text in place.
  setFolders({{good, "col-1", {}}});
  ASSERT_TRUE(engine->Sync(Context(), recorder()));
  EXPECT_EQ(engine->GetStatus().LastError, "1 errors occurred");
}

TEST_F(EngineTest, CancellationBetweenFilesEndsTheRunWithoutCompleting) {
  for (const char* n : {"a.pdf", "b.pdf", "c.pdf"}) writeFile(dir / n);
  setFolders({{dir.path(), "col-1", {}}});
  Context ctx;
  // Cancel as the first upload is being recorded, so the run notices before b.pdf.
  hooked->hook = [&](std::string_view op) -> Status {
    if (op == "RecordUpload") ctx.Cancel();
    return {};
  };
  Status done = engine->Sync(ctx, recorder());
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().IsCanceled());
  EXPECT_EQ(seen.back(), (Seen{"uploading", 3, 0, "a.pdf", 0}));
  SyncStatus st = engine->GetStatus();
  EXPECT_EQ(st.LastError, "sync cancelled");
  EXPECT_FALSE(st.LastSyncTime);
  EXPECT_FALSE(st.IsSyncing);
  EXPECT_EQ(st.FilesProcessed, 1);
  EXPECT_EQ(server.Files().size(), 1u);
  EXPECT_TRUE(*db->GetSyncedFile(dir / "a.pdf"));
}

TEST_F(EngineTest, CancellationDuringAnUploadAbortsIt) {
  testing::Fault slow;
  slow.method = "POST";
  slow.path = "/files";
  slow.delay = std::chrono::seconds(60);
  server.AddFault(slow);
  for (const char* n : {"a.pdf", "b.pdf"}) writeFile(dir / n);
  setFolders({{dir.path(), "col-1", {}}});

  auto runCancelled = [&](Context ctx) {
    std::promise<void> reported;
    bool once = false;
    onReport = [&](const SyncProgress& p) {
      if (p.Phase == "uploading" && !once) {
        once = true;
        reported.set_value();
      }
    };
    std::thread canceller([&, f = reported.get_future()]() mutable {
      f.wait();
      // Most likely inside the upload by now; cancelling just before it
      // starts ends the same way.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      ctx.Cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    Status done = engine->Sync(ctx, recorder());
    canceller.join();
    // Far below the server's delay: the exchange was aborted, not waited out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(45));
    return done;
  };

  // More files remain: the run ends as cancelled.
  Status done = runCancelled(Context());
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().IsCanceled());
  EXPECT_EQ(engine->GetStatus().FilesFailed, 1);
  EXPECT_EQ(engine->GetStatus().LastError, "sync cancelled");
  EXPECT_NE(seen.back().phase, "complete");

  // The last file: the aborted upload is a per-file error and the run completes.
  std::filesystem::remove(dir / "b.pdf");
  seen.clear();
  done = runCancelled(Context());
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "sync completed with 1 errors");
  EXPECT_FALSE(done.error().IsCanceled());
  EXPECT_EQ(last.Phase, "complete");
  ASSERT_EQ(last.Errors.size(), 1u);
  EXPECT_THAT(last.Errors[0].Message, StartsWith("failed to upload: failed to execute request: "));
  EXPECT_EQ(engine->GetStatus().LastError, "1 errors occurred");
}

// Requests of one method to the upload and delete paths.
size_t countRequests(const testing::FakeServer& server, const std::string& method) {
  size_t n = 0;
  for (const auto& r : server.Requests()) n += r.method == method ? 1 : 0;
  return n;
}

// Now, less `back`, as a file time.
std::pair<int64_t, long> timeFromNow(std::chrono::milliseconds offset) {
  const auto t = std::chrono::system_clock::now().time_since_epoch() + offset;
  const auto sec = std::chrono::duration_cast<std::chrono::seconds>(t);
  return {sec.count(), static_cast<long>(std::chrono::nanoseconds(t - sec).count())};
}

// A file saved just before a run may still change within its time stamp; its
// digest, not a second upload, tells the next runs whether it did.
// A stamp ahead of the clock (a network disk's clock running fast) stays
// within the tick on every run.
TEST_F(EngineTest, AFileSavedJustBeforeARunIsUploadedOnce) {
  setFolders({{dir.path(), "col-1", {}}});
  for (const auto offset : {std::chrono::milliseconds(-500), std::chrono::milliseconds(1500)}) {
    SCOPED_TRACE(offset.count());
    const std::string path = dir / ("saved" + std::to_string(offset.count()) + ".txt");
    writeFile(path, "saved");
    const auto [sec, nanos] = timeFromNow(offset);
    testutil::setMTime(path, sec, nanos);
    server.ClearRequests();
    for (int run = 0; run < 3; ++run) ASSERT_TRUE(engine->Sync(Context(), nullptr)) << run;
    EXPECT_EQ(countRequests(server, "POST"), 1u);
    EXPECT_EQ(countRequests(server, "DELETE"), 0u);
    const std::string remote = recordOf(path).RemoteFileID;
    EXPECT_TRUE(server.File(remote)) << "the record names the one copy";
  }
  EXPECT_EQ(server.Files().size(), 2u);
}

TEST_F(EngineTest, ARewriteOfTheSameSizeWithinTheSameTickIsUploaded) {
  const std::string path = dir / "a.txt";
  writeFile(path, "first");
  const auto [sec, nanos] = timeFromNow(std::chrono::milliseconds(1500));
  testutil::setMTime(path, sec, nanos);
  setFolders({{dir.path(), "col-1", {}}});
  ASSERT_TRUE(engine->Sync(Context(), nullptr));
  EXPECT_EQ(recordOf(path).ModifiedNanos, store::kUnsettledNanos);
  EXPECT_FALSE(recordOf(path).ContentDigest.empty());

  // Same size, same time stamp to the nanosecond: only the content tells.
  writeFile(path, "other");
  testutil::setMTime(path, sec, nanos);
  ASSERT_TRUE(engine->Sync(Context(), nullptr));
  EXPECT_EQ(countRequests(server, "POST"), 2u);
  ASSERT_EQ(server.Files().size(), 1u) << "the first copy is deleted";
  EXPECT_EQ(server.Files()[0].content, "other");
  EXPECT_EQ(recordOf(path).RemoteFileID, server.Files()[0].id);
}

// A record left unsettled by an earlier run: the same content settles it
// without an upload; other content (or none kept) is uploaded.
TEST_F(EngineTest, AnUnsettledRecordIsSettledWhenItsContentIsTheSame) {
  setFolders({{dir.path(), "col-1", {}}});
  ASSERT_TRUE(engine->Sync(Context(), nullptr));
  struct Case {
    std::string name;
    std::string uploaded;  // the content the record's digest is of; empty: no digest kept
    bool uploadedAgain;
  };
  for (const Case& c : std::vector<Case>{
           {"same.txt", "content", false}, {"other.txt", "c0ntent", true}, {"nodigest.txt", "", true}}) {
    const std::string path = dir / c.name;
    writeFile(path, "content");  // a minute old
    const std::string remote = server.AddFile("col-1", c.name, "content");
    store::SyncedFile record{"id-" + c.name, path, remote, "col-1", 0, 5, "synced"};
    FileTime mtime;
    auto scanned = engine->scanFolder(Context(), config::SyncFolder{dir.path(), "col-1", {}});
    ASSERT_TRUE(scanned);
    for (const auto& f : *scanned) {
      if (f.Path == path) mtime = f.ModTime;
    }
    record.ModifiedAt = mtime.Seconds;
    record.Size = 7;
    record.ModifiedNanos = store::kUnsettledNanos;
    if (!c.uploaded.empty()) {
      ContentHasher hasher;
      hasher.Update(c.uploaded.data(), c.uploaded.size());
      record.ContentDigest = hasher.Final();
    }
    ASSERT_TRUE(db->UpsertSyncedFile(record));
    server.ClearRequests();
    ASSERT_TRUE(engine->Sync(Context(), nullptr)) << c.name;
    EXPECT_EQ(countRequests(server, "POST"), c.uploadedAgain ? 1u : 0u) << c.name;
    const store::SyncedFile now = recordOf(path);
    if (c.uploadedAgain) {
      EXPECT_NE(now.RemoteFileID, remote) << c.name;
      EXPECT_FALSE(server.File(remote)) << c.name << ": the earlier copy is deleted";
    } else {
      EXPECT_EQ(now.RemoteFileID, remote);
      EXPECT_EQ(now.ModifiedNanos, mtime.Nanos) << "settled";
      EXPECT_EQ(countRequests(server, "DELETE"), 0u);
    }
  }
}

TEST_F(EngineTest, StatusShowsTheRunWhileItLasts) {
  writeFile(dir / "a.pdf");
  setFolders({{dir.path(), "col-1", {}}});
  bool syncingDuringRun = false;
  onReport = [&](const SyncProgress&) { syncingDuringRun = engine->GetStatus().IsSyncing; };
  ASSERT_TRUE(engine->Sync(Context(), recorder()));
  EXPECT_TRUE(syncingDuringRun);
  EXPECT_THAT(seen, ElementsAre(Seen{"scanning", 0, 0, "", 0}, Seen{"scanning", 1, 0, "", 0},
                                Seen{"uploading", 1, 0, "a.pdf", 0}, Seen{"complete", 1, 1, "a.pdf", 0}));
  EXPECT_FALSE(engine->GetStatus().IsSyncing);
  EXPECT_EQ(engine->GetStatus().FilesProcessed, 1);

  // No folders at all: the two reports, and the run counts as done.
  setFolders({});
  seen.clear();
  onReport = nullptr;
  SyncStatus before = engine->GetStatus();
  ASSERT_TRUE(engine->Sync(Context(), recorder()));
  EXPECT_THAT(seen, ElementsAre(Seen{"scanning", 0, 0, "", 0}, Seen{"complete", 0, 0, "", 0}));
  EXPECT_GE(*engine->GetStatus().LastSyncTime, *before.LastSyncTime);
}

TEST_F(EngineTest, OddFileNamesRoundTripThroughServerAndStore) {
#ifdef _WIN32
  // Windows names refuse '"', '\\' and control characters.
  const std::vector<std::string> names = {"with space.pdf", "quote'd.pdf", "\xc3\xbc\x62\x65r.pdf",
                                          std::string(251, 'n') + ".pdf"};
#else
  const std::vector<std::string> names = {
      "with space.pdf", "quote\"d'.pdf",         "back\\slash.pdf",
      "new\nline.pdf",  "\xc3\xbc\x62\x65r.pdf", std::string(251, 'n') + ".pdf",
  };
#endif
  for (const auto& n : names) writeFile(dir / n, n);
  setFolders({{dir.path(), "col-1", {}}});
  ASSERT_TRUE(engine->Sync(Context(), recorder()));
  EXPECT_EQ(engine->GetStatus().FilesProcessed, static_cast<int64_t>(names.size()));
  for (const auto& n : names) {
    const store::SyncedFile rec = recordOf(dir / n);
    auto remote = server.File(rec.RemoteFileID);
    ASSERT_TRUE(remote) << n;
    // The multipart header cannot carry a raw line break; the client escapes it.
    if (n.find('\n') == std::string::npos) {
      EXPECT_EQ(remote->name, n);
    }
    EXPECT_EQ(remote->content, n);
    EXPECT_EQ(nlohmann::json::parse(remote->metadata)["local_path"], dir / n);
  }
  // Matched byte for byte on the next run: nothing to do.
  seen.clear();
  ASSERT_TRUE(engine->Sync(Context(), recorder()));
  EXPECT_THAT(seen, ElementsAre(Seen{"scanning", 0, 0, "", 0}, Seen{"complete", 0, 0, "", 0}));
}

// Many files through the pool: each uploaded once, every count exact, and a
// failure counted once whichever upload meets it.
// Deletes of vanished files go at the width of the uploads, with the same
// counts and records: a failed delete keeps its record for the next run.
TEST_F(EngineTest, ThePoolDeletesVanishedFilesWithExactCounts) {
  parallel = 4;
  constexpr int kFiles = 30;
  for (int i = 0; i < kFiles; ++i) writeFile(dir / fmt::format("f{:02}.txt", i));
  writeFile(dir / "kept.txt");  // an emptied folder would be held back
  setFolders({{dir.path(), "col-1", {}}});
  ASSERT_TRUE(engine->Sync(Context(), nullptr));
  ASSERT_EQ(server.Files().size(), static_cast<size_t>(kFiles + 1));
  for (int i = 0; i < kFiles; ++i) std::filesystem::remove(dir / fmt::format("f{:02}.txt", i));
  server.AddFault(testing::Fault{.method = "DELETE", .path = "", .status = 500, .body = "{}", .times = 2});

  ASSERT_FALSE(engine->Sync(Context(), recorder()));
  EXPECT_EQ(countRequests(server, "DELETE"), static_cast<size_t>(kFiles));
  EXPECT_EQ(server.Files().size(), 3u);
  SyncStatus st = engine->GetStatus();
  EXPECT_EQ(st.FilesProcessed, kFiles - 2);
  EXPECT_EQ(st.FilesFailed, 2);
  EXPECT_EQ(last.ErrorCount, 2);
  for (const auto& e : last.Errors) EXPECT_THAT(e.Message, StartsWith("failed to delete: ")) << e.File;
  ASSERT_EQ(db->ListAllSyncedFiles()->size(), 3u);
  const auto kept = db->ListAllSyncedFiles();
  ASSERT_TRUE(kept);
  for (const auto& r : *kept) EXPECT_TRUE(server.File(r.RemoteFileID)) << r.LocalPath;

  ASSERT_TRUE(engine->Sync(Context(), nullptr));
  EXPECT_EQ(server.Files().size(), 1u);
  EXPECT_EQ(db->ListAllSyncedFiles()->size(), 1u);
}

TEST_F(EngineTest, ThePoolUploadsEachFileOnceWithExactCounts) {
  parallel = 4;
  constexpr int kFiles = 40;
  for (int i = 0; i < kFiles; ++i)
    writeFile(dir / fmt::format("f{:02}.txt", i), fmt::format("body {:02}", i));
  setFolders({{dir.path(), "col-1", {}}});
  server.AddFault(
      testing::Fault{.method = "POST", .path = "/files", .status = 500, .body = "{}", .times = 2});

  ASSERT_FALSE(engine->Sync(Context(), recorder()));
  EXPECT_EQ(server.RequestsTo("/files").size(), static_cast<size_t>(kFiles));
  EXPECT_EQ(server.Files().size(), static_cast<size_t>(kFiles - 2));
  SyncStatus st = engine->GetStatus();
  EXPECT_EQ(st.FilesProcessed, kFiles - 2);
  EXPECT_EQ(st.FilesFailed, 2);
  EXPECT_EQ(last.TotalFiles, kFiles);
  EXPECT_EQ(last.ProcessedFiles, kFiles - 2);
  EXPECT_EQ(last.DoneFiles, kFiles);
  EXPECT_EQ(last.FolderFailedFiles, 2);
  EXPECT_EQ(last.Phase, "complete");
  EXPECT_EQ(last.ErrorCount, 2);
  EXPECT_TRUE(last.Holds.empty());
  EXPECT_TRUE(last.Skipped.empty());
  EXPECT_EQ(last.ProcessedBytes, last.TotalBytes);
  ASSERT_EQ(last.Errors.size(), 2u);
  std::set<std::string> names;
  for (const auto& f : server.Files()) {
    EXPECT_TRUE(names.insert(f.name).second) << f.name;
    EXPECT_EQ(recordOf(dir / f.name).RemoteFileID, f.id);
    EXPECT_EQ(f.content, "body " + f.name.substr(1, 2));
  }
  EXPECT_EQ(db->ListAllSyncedFiles()->size(), static_cast<size_t>(kFiles - 2));

  // The next run uploads just the two that failed.
  ASSERT_TRUE(engine->Sync(Context(), recorder()));
  EXPECT_EQ(server.RequestsTo("/files").size(), static_cast<size_t>(kFiles + 2));
  EXPECT_EQ(db->ListAllSyncedFiles()->size(), static_cast<size_t>(kFiles));
}

// A cancelled pool run ends at once; what was recorded is exactly what the
// run counted, and the next run uploads the rest, none of it twice.
TEST_F(EngineTest, CancellingThePoolKeepsRecordsExact) {
  parallel = 4;
  constexpr int kFiles = 30;
  for (int i = 0; i < kFiles; ++i) writeFile(dir / fmt::format("f{:02}.txt", i));
  setFolders({{dir.path(), "col-1", {}}});
  Context ctx;
  int written = 0;
  hooked->hook = [&](std::string_view op) -> Status {
    if (op == "RecordUpload" && ++written == 10) {
      // Uploads still on their way hang until the cancel aborts them.
      testing::Fault hang;
      hang.method = "POST";
      hang.path = "/files";
      hang.delay = std::chrono::seconds(60);
      server.AddFault(hang);
      ctx.Cancel();
    }
    return {};
  };
  const auto start = std::chrono::steady_clock::now();
  Status done = engine->Sync(ctx, recorder());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().IsCanceled());
  hooked->hook = nullptr;

  const SyncStatus st = engine->GetStatus();
  const auto records = db->ListAllSyncedFiles();
  EXPECT_GE(st.FilesProcessed, 10);
  EXPECT_EQ(static_cast<int64_t>(records->size()), st.FilesProcessed);
  EXPECT_LE(st.FilesFailed, 4);  // only the uploads in flight were aborted
  for (const auto& r : *records) EXPECT_TRUE(server.File(r.RemoteFileID)) << r.LocalPath;

  server.ClearFaults();
  const size_t before = server.RequestsTo("/files").size();
  ASSERT_TRUE(engine->Sync(Context(), recorder()));
  EXPECT_EQ(db->ListAllSyncedFiles()->size(), static_cast<size_t>(kFiles));
  // The aborted uploads may reach the server's record after `before` was
  // taken; beyond them, each unrecorded file is sent once.
  const size_t sent = server.RequestsTo("/files").size() - before;
  EXPECT_GE(sent, static_cast<size_t>(kFiles) - records->size());
  EXPECT_LE(sent, static_cast<size_t>(kFiles) - records->size() + 4);
}

// A record that cannot be written in a pool run stops the folder; the
// records already written are committed and counted, the uploads still in
// flight are failures, and the next run uploads exactly what is unrecorded.
TEST_F(EngineTest, AFailedRecordInThePoolKeepsTheBatchExact) {
  parallel = 3;
  constexpr int kFiles = 12;
  for (int i = 0; i < kFiles; ++i) writeFile(dir / fmt::format("f{:02}.txt", i));
  setFolders({{dir.path(), "col-1", {}}});
  int written = 0;
  hooked->hook = [&](std::string_view op) -> Status {
    if (op == "RecordUpload" && ++written == 5) return Fail("database or disk is full");
    return {};
  };
  ASSERT_FALSE(engine->Sync(Context(), recorder()));
  hooked->hook = nullptr;
  const SyncStatus st = engine->GetStatus();
  EXPECT_EQ(st.FilesProcessed, 4);
  EXPECT_EQ(db->ListAllSyncedFiles()->size(), 4u);
  const auto uploads = static_cast<int64_t>(server.RequestsTo("/files").size());
  EXPECT_LT(uploads, kFiles);
  EXPECT_EQ(st.FilesProcessed + st.FilesFailed, uploads);
  EXPECT_EQ(last.ErrorCount, st.FilesFailed);
  EXPECT_EQ(last.Errors[0].Message, "failed to update state: database or disk is full");

  ASSERT_TRUE(engine->Sync(Context(), recorder()));
  EXPECT_EQ(db->ListAllSyncedFiles()->size(), static_cast<size_t>(kFiles));
  EXPECT_EQ(server.RequestsTo("/files").size(), static_cast<size_t>(uploads + kFiles - 4));
}

// A server that asks us to slow down gets fewer transfers at once and the
// same files again after its wait; none fails and none goes up twice.
TEST_F(EngineTest, ASlowDownAskIsWaitedOutAndTheFilesGoAgain) {
  parallel = 4;
  constexpr int kFiles = 12;
  for (int i = 0; i < kFiles; ++i) writeFile(dir / fmt::format("f{:02}.txt", i), "x");
  setFolders({{dir.path(), "col-1", {}}});
  server.AddFault(testing::Fault{.method = "POST",
                                 .path = "/files",
                                 .status = 429,
                                 .body = "{}",
                                 .times = 3,
                                 .headers = {{"Retry-After", "0"}}});

  ASSERT_TRUE(engine->Sync(Context(), recorder()));
  EXPECT_EQ(server.RequestsTo("/files").size(), static_cast<size_t>(kFiles + 3));
  EXPECT_EQ(server.Files().size(), static_cast<size_t>(kFiles));
  EXPECT_EQ(engine->GetStatus().FilesFailed, 0);
  EXPECT_EQ(db->ListAllSyncedFiles()->size(), static_cast<size_t>(kFiles));
}

// A server that keeps asking ends the run with one plain problem instead of
// a failure per file, and the files are left for a later run.
TEST_F(EngineTest, AServerThatKeepsAskingEndsTheRunWithOneProblem) {
  parallel = 4;
  constexpr int kFiles = 50;
  for (int i = 0; i < kFiles; ++i) writeFile(dir / fmt::format("f{:02}.txt", i), "x");
  TempDir other;
  writeFile(other / "later.txt", "x");
  setFolders({{dir.path(), "col-1", {}}, {other.path(), "col-2", {}}});
  server.AddFault(testing::Fault{
      .method = "POST", .path = "/files", .status = 503, .body = "{}", .headers = {{"Retry-After", "0"}}});

  auto done = engine->Sync(Context(), recorder());
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "the server asks us to slow down");
  ASSERT_EQ(last.Errors.size(), 1u);
  EXPECT_EQ(last.Errors[0].Message, "the server asks us to slow down");
  // A few asks, not one per file, and nothing of the second folder.
  EXPECT_LT(server.RequestsTo("/files").size(), 12u);
  EXPECT_TRUE(server.Files().empty());
  EXPECT_TRUE(db->ListAllSyncedFiles()->empty());
}

}  // namespace
}  // namespace kivrel::sync
