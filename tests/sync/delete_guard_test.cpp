// What a run may delete: a vanished, replaced or emptied folder deletes and
// uploads nothing; a mass deletion or the removal of files still there waits
// for the user's answer, which survives a restart; an unreadable subfolder is
// skipped with one problem and the rest syncs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/mount.h>
#include <unistd.h>
#endif

#include "api/client.h"
#include "config/shared_config.h"
#include "fake_server/fake_server.h"
#include "logger/logger.h"
#include "one_collection_fixture.h"
#include "store/sqlite_store.h"
#include "support/platform_skip.h"
#include "sync/engine.h"
#include "sync_test_util.h"

namespace kivrel::sync {
namespace {

using ::testing::HasSubstr;
using testutil::TempDir;
using testutil::writeFile;
namespace fs = std::filesystem;

// Adds to the one-collection fixture a single configured folder and the progress of the last run.
// Each test changes files on disk between runs and then reads what that run reported.
class DeleteGuardTest : public testutil::OneCollectionTest {
 protected:
  // Replaces the whole configuration with one folder for "col-1" that takes only .txt files. The
  // engine takes its snapshot as each run starts, so calling this between runs points the next run
  // at the new folder.
  void setFolder(const std::string& path) {
    folder = path;
    config::Config c = config::DefaultConfig();
    c.SyncFolders = {{path, "col-1", {{".txt"}}}};
    cfg->Set(std::move(c));
  }
  void writeFiles(int n, const std::string& prefix = "f") {
    // Names are zero-padded to three digits: n = 3 gives f000.txt, f001.txt and f002.txt. The
    // mass-deletion test removes files by the same format.
    for (int i = 0; i < n; ++i) writeFile(fmt::format("{}/{}{:03}.txt", folder, prefix, i));
  }
  Status run() {
    // Cleared first so that errors or holds from an earlier run cannot pass for this run's.
    last = {};
    return engine->Sync(Context(), [this](SyncProgress p) { last = std::move(p); });
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& e : last.Errors) out.push_back(e.Message);
    return out;
  }

  std::string folder;
  SyncProgress last;
};

TEST_F(DeleteGuardTest, AVanishedOrReplacedFolderDeletesAndUploadsNothing) {
  struct Case {
    std::string name;
    std::function<void(const std::string& root, const std::string& other)> change;
    std::string want;
  };
  // Each case spoils the folder after one good run of 20 files; `want` is the problem that the
  // second run must report.
  const std::vector<Case> cases = {
      {"removed", [](const std::string& root, const std::string&) { fs::rename(root, root + ".gone"); },
       "folder not found"},
      {"renamed away, empty folder in its place",
       [](const std::string& root, const std::string&) {
         fs::rename(root, root + ".old");
         fs::create_directory(root);
       },
       "folder was replaced — not syncing it"},
      {"replaced by a link",
       [](const std::string& root, const std::string& other) {
         fs::rename(root, root + ".old");
         fs::create_directory_symlink(other, root);
       },
       "folder was replaced — not syncing it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only this case needs links, so it alone is skipped and the other cases still run.
    if (c.name == "replaced by a link" && !::kivrel::testing::CanMakeSymlinks()) continue;
    const std::string root = dir / c.name;
    // Holds a private file. In the link case the folder comes to point here, so uploading
    // secret.txt would show up as one more server file.
    const std::string other = dir / (c.name + " private");
    writeFile(other + "/secret.txt", "private");
    setFolder(root);
    writeFiles(20);
    ASSERT_TRUE(run());
    // Measured per case, because all cases share one server and its file count builds up from case
    // to case.
    const size_t before = server.Files().size();

    c.change(root, other);
    ASSERT_FALSE(run());
    EXPECT_THAT(messages(), ::testing::Contains(c.want));
    EXPECT_EQ(server.Files().size(), before);  // nothing deleted, nothing uploaded
    // The store still records all 20 files, so the failed run removed no records either.
    auto records = db->ListSyncedFilesInFolder("col-1", root);
    ASSERT_TRUE(records);
    EXPECT_EQ(records->size(), 20U);
  }
}

TEST_F(DeleteGuardTest, AnUnmountedDiskDeletesNothing) {
#ifdef _WIN32
  GTEST_SKIP() << "mounting a file system needs Linux";
#else
  const std::string mnt = dir / "disk";
  fs::create_directory(mnt);
  if (::geteuid() != 0 || ::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=4m") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root and mount rights)";
  setFolder(mnt);
  writeFiles(20);
  // The tmpfs is unmounted before any assertion, so a failure cannot leave it mounted. The
  // directory beneath it is empty, which the second run treats as a replaced folder.
  const bool synced = static_cast<bool>(run());
  ASSERT_EQ(::umount(mnt.c_str()), 0);
  ASSERT_TRUE(synced);
  ASSERT_EQ(server.Files().size(), 20U);

  ASSERT_FALSE(run());
  EXPECT_THAT(messages(), ::testing::Contains("folder was replaced — not syncing it"));
  EXPECT_EQ(server.Files().size(), 20U);
#endif
}

TEST_F(DeleteGuardTest, AnEmptiedFolderHoldsItsDeletesUntilConfirmed) {
  setFolder(dir / "docs");
  writeFiles(20);
  ASSERT_TRUE(run());
  // The folder itself stays; only its 20 files go.
  for (const auto& e : fs::directory_iterator(folder)) fs::remove(e.path());

  ASSERT_FALSE(run());
  EXPECT_THAT(messages(), ::testing::Contains("folder is empty — not deleting 20 server copies"));
  ASSERT_EQ(last.Holds.size(), 1U);
  EXPECT_EQ(last.Holds[0].Count, 20);
  EXPECT_EQ(server.Files().size(), 20U);

  // After reopening the store, the second run must still hold the deletes rather than carry them
  // out.
  reopen();  // the hold is kept in the store
  ASSERT_FALSE(run());
  EXPECT_EQ(server.Files().size(), 20U);

  ASSERT_TRUE(engine->engine().ConfirmDeletes(folder, true));
  ASSERT_TRUE(run());
  EXPECT_TRUE(server.Files().empty());
}

TEST_F(DeleteGuardTest, AMassDeletionIsHeldUploadsGoOnAndAnswersAreKept) {
  setFolder(dir / "docs");
  writeFiles(100);
  ASSERT_TRUE(run());
  // Removes 60 of the 100 files and adds one. The run succeeds and uploads new.txt, making 101
  // copies, while the deletes wait; the hold lists only five examples.
  for (int i = 0; i < 60; ++i) fs::remove(fmt::format("{}/f{:03}.txt", folder, i));
  writeFile(folder + "/new.txt");

  ASSERT_TRUE(run());  // held, not failed
  ASSERT_EQ(last.Holds.size(), 1U);
  EXPECT_EQ(last.Holds[0].Folder, folder);
  EXPECT_EQ(last.Holds[0].Count, 60);
  EXPECT_EQ(last.Holds[0].Examples.size(), 5U);
  EXPECT_EQ(server.Files().size(), 101U);

  // No: the copies stay and the same deletes are not asked about again.
  ASSERT_TRUE(engine->engine().ConfirmDeletes(folder, false));
  reopen();
  ASSERT_TRUE(run());
  EXPECT_TRUE(last.Holds.empty());
  EXPECT_EQ(server.Files().size(), 101U);

  // Another set is asked about anew; yes deletes it.
  fs::remove(folder + "/f060.txt");
  ASSERT_TRUE(run());
  ASSERT_EQ(last.Holds.size(), 1U);
  EXPECT_EQ(last.Holds[0].Count, 61);
  ASSERT_TRUE(engine->engine().ConfirmDeletes(folder, true));
  ASSERT_TRUE(run());
  EXPECT_EQ(server.Files().size(), 40U);

  // A few deletes go ahead at once.
  for (int i = 61; i < 64; ++i) fs::remove(fmt::format("{}/f{:03}.txt", folder, i));
  ASSERT_TRUE(run());
  EXPECT_TRUE(last.Holds.empty());
  EXPECT_EQ(server.Files().size(), 37U);
}

TEST_F(DeleteGuardTest, FilesANewIgnoreRuleExcludesAreHeldWhateverTheirCount) {
  setFolder(dir / "docs");
  writeFiles(3);
  ASSERT_TRUE(run());
  // The rule excludes only f001.txt, yet its server copy is held like a mass deletion.
  writeFile(folder + "/.kivrelignore", "f001.txt\n");
  ASSERT_TRUE(run());
  ASSERT_EQ(last.Holds.size(), 1U);
  EXPECT_EQ(last.Holds[0].Examples, std::vector<std::string>{folder + "/f001.txt"});
  EXPECT_EQ(server.Files().size(), 3U);
}

TEST_F(DeleteGuardTest, AFullRunOverAMissingFolderFails) {
  setFolder(dir / "missing");
  ASSERT_FALSE(run());
  EXPECT_THAT(messages(), ::testing::Contains("folder not found"));
  EXPECT_EQ(last.ErrorCount, 1);
}

TEST_F(DeleteGuardTest, AnUnreadableSubfolderIsSkippedWithOneProblem) {
  KIVREL_SKIP_WITHOUT_PERMISSION_BITS();
  setFolder(dir / "docs");
  writeFile(folder + "/lost+found/old.txt");
  writeFile(folder + "/a.txt");
  ASSERT_TRUE(run());
  fs::permissions(folder + "/lost+found", fs::perms::owner_all);
  fs::permissions(folder + "/lost+found", fs::perms::none);
  writeFile(folder + "/b.txt");
  Status done;
  // Root would read the folder anyway; this run lacks the capabilities that override permission
  // bits.
  ASSERT_TRUE(testutil::runWithoutDacOverride([&] { done = run(); }));
  // Access is restored at once so the folder is readable again even when an assertion below stops
  // the test.
  fs::permissions(folder + "/lost+found", fs::perms::owner_all);
  ASSERT_FALSE(done);
  ASSERT_EQ(last.ErrorCount, 1);
  EXPECT_EQ(last.Errors[0].File, folder + "/lost+found");
  // That is a.txt and old.txt from the first run plus b.txt from this one.
  EXPECT_EQ(server.Files().size(), 3U);  // b.txt uploaded, old.txt kept
  // The outer result is the lookup; the inner value shows the record of the unreadable file was
  // kept.
  auto kept = db->GetSyncedFile(folder + "/lost+found/old.txt");
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->has_value());
}

}  // namespace
}  // namespace kivrel::sync
