// Ignore rules and the size limit applied by the scan, the change detection
// and a run against the fake server, on real folders.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "api/client.h"
#include "config/shared_config.h"
#include "fake_server/fake_server.h"
#include "ignore/folder_rules.h"
#include "logger/logger.h"
#include "one_collection_fixture.h"
#include "store/sqlite_store.h"
#include "sync/engine.h"
#include "sync_test_util.h"

namespace kivrel::sync {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAreArray;
using testutil::TempDir;
using testutil::writeFile;

class IgnoreWalkTest : public testutil::OneCollectionTest {
 protected:
  // A fresh config on each call, so a case that changes one setting cannot leak into the next.
  config::Config base() const {
    config::Config c = config::DefaultConfig();
    c.ServerURL = server.BaseURL();
    c.APIKey = "test-key";
    // Lock and swap names end in odd extensions; listing them shows what the rules do.
    c.FileTypes =
        std::vector<std::string>{".docx", ".odt#", ".txt", ".txt~", ".txt#", ".swp", ".pdf", ".tmp", ".md"};
    c.SyncFolders = std::vector<config::SyncFolder>{folder()};
    return c;
  }
  config::SyncFolder folder(std::vector<std::string> patterns = {}) const {
    // Everything but the folder's own patterns is fixed at dir and col-1.
    return config::SyncFolder{dir.path(), "col-1", std::nullopt, std::move(patterns)};
  }

  // Relative paths of what the scan keeps.
  std::vector<std::string> scanned(const config::SyncFolder& f) {
    auto files = engine->scanFolder(Context(), f);
    EXPECT_TRUE(files) << files.error().message();
    std::vector<std::string> out;
    if (files) {
      // Strips the folder path and its separator, so a file under dir/sub/keep.md is listed as
      // "sub/keep.md".
      for (const auto& file : *files) out.push_back(file.Path.substr(dir.path().size() + 1));
    }
    return out;
  }

  std::vector<std::string> logLines() {
    std::vector<std::string> out;
    // Level and message are joined so tests can match on prefixes such as "info Skipped ".
    for (const auto& e : log->GetLogs()) out.push_back(e.Level + " " + e.Message);
    return out;
  }
};

TEST_F(IgnoreWalkTest, TableOfSettingsAndPatterns) {
  const std::vector<std::string> all = {
      "report.docx",       "~$report.docx", ".~lock.report.odt#", "~report.tmp",     "notes.txt~",
      ".notes.txt.swp",    "#notes.txt#",   "a.draft.docx",       "archive/old.pdf", "sub/archive/x.pdf",
      "deep/er/tmp/t.txt", "tmp.txt",       ".hidden.md",         ".dot/inner.md",   "sub/keep.md",
  };
  for (const auto& f : all) writeFile(dir / f);
  // Names of system files are skipped whatever their type.
  writeFile(dir / "Thumbs.db");

  struct Case {
    std::string name;
    bool builtin;
    bool hidden;
    std::vector<std::string> global;
    std::vector<std::string> own;
    std::vector<std::string> kept;
  };
  const std::vector<std::string> userFiles = {"report.docx",       "a.draft.docx",      "archive/old.pdf",
                                              "sub/archive/x.pdf", "deep/er/tmp/t.txt", "tmp.txt",
                                              ".hidden.md",        ".dot/inner.md",     "sub/keep.md"};
  const std::vector<Case> cases = {
      {"everything without rules", false, false, {}, {}, all},
      {"built-in list on", true, false, {}, {}, userFiles},
      {"skip hidden",
       true,
       true,
       {},
       {},
       {"report.docx", "a.draft.docx", "archive/old.pdf", "sub/archive/x.pdf", "deep/er/tmp/t.txt", "tmp.txt",
        "sub/keep.md"}},
      {"global and folder patterns",
       true,
       false,
       {"*.draft.docx", "**/tmp/"},
       {"/archive/"},
       {"report.docx", "sub/archive/x.pdf", "tmp.txt", ".hidden.md", ".dot/inner.md", "sub/keep.md"}},
      {"unanchored subtree and a negation",
       true,
       true,
       {"archive/", "!.hidden.md"},
       {},
       {"report.docx", "a.draft.docx", "deep/er/tmp/t.txt", "tmp.txt", ".hidden.md", "sub/keep.md"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    config::Config conf = base();
    conf.UseDefaultIgnores = c.builtin;
    conf.SkipHidden = c.hidden;
    conf.IgnorePatterns = c.global;
    cfg->Set(conf);
    // Only the set of kept files is compared, not its order.
    EXPECT_THAT(scanned(folder(c.own)), UnorderedElementsAreArray(c.kept));
  }
}

TEST_F(IgnoreWalkTest, ExcludedSubtreeIsNeverReadAndTheIgnoreFileCounts) {
  writeFile(dir / "keep.txt");
  writeFile(dir / "locked/secret.txt");
  writeFile(dir / "drafts/a.txt");
  writeFile(dir / "drafts/b.md");
  ::chmod((dir / "locked").c_str(), 0);
  cfg->Set(base());
  bool ran = testutil::runWithoutDacOverride([&] {
    // Without a rule the unreadable folder stops the scan...
    auto failed = engine->scanFolder(Context(), folder());
    EXPECT_FALSE(failed);
    // ...with one the walk never opens it.
    EXPECT_THAT(scanned(folder({"locked/"})), ElementsAre("drafts/a.txt", "drafts/b.md", "keep.txt"));
  });
  ::chmod((dir / "locked").c_str(), 0700);
  // Permissions are restored before the skip, so later steps can read the directory.
  if (!ran) GTEST_SKIP() << "capabilities could not be dropped";

  // A team's shared rules in the folder root; a comment and a negation.
  writeFile(dir / ".kivrelignore", "# shared\ndrafts/*\n!drafts/b.md\nlocked/\n");
  EXPECT_THAT(scanned(folder()), ElementsAre("drafts/b.md", "keep.txt"));

  // An ignore file that cannot be read stops the folder rather than let
  // through what it excludes.
  ::chmod((dir / ".kivrelignore").c_str(), 0);
  bool ranAgain = testutil::runWithoutDacOverride([&] {
    // Change detection must fail too, and its message must name the ignore file as the cause.
    auto changes = engine->detectChangesForFolder(Context(), folder({"locked/"}));
    ASSERT_FALSE(changes);
    EXPECT_THAT(changes.error().message(), ::testing::HasSubstr("ignore file cannot be used"));
  });
  ::chmod((dir / ".kivrelignore").c_str(), 0600);
  if (!ranAgain) GTEST_SKIP() << "capabilities could not be dropped";
}

TEST_F(IgnoreWalkTest, NewlyExcludedFilesLeaveTheServerOnTheNextRun) {
  writeFile(dir / "report.docx");
  writeFile(dir / "archive/old.pdf");
  writeFile(dir / "~$report.docx");
  config::Config conf = base();
  conf.UseDefaultIgnores = false;
  cfg->Set(conf);
  // With the built-in list off, the lock file ~$report.docx goes up like any other file: three
  // copies.
  ASSERT_TRUE(engine->Sync(Context(), nullptr));
  ASSERT_EQ(server.Files().size(), 3u);

  conf.UseDefaultIgnores = true;
  conf.SyncFolders = std::vector<config::SyncFolder>{folder({"archive/"})};
  cfg->Set(conf);
  // Both the file under the newly excluded archive/ and the lock file, now covered by the built-in
  // list, are planned for deletion.
  auto changes = engine->detectChangesForFolder(Context(), folder({"archive/"}));
  ASSERT_TRUE(changes);
  std::vector<std::string> gone;
  for (const auto& r : changes->ToDelete) gone.push_back(r.LocalPath);
  EXPECT_THAT(gone, UnorderedElementsAreArray(
                        std::vector<std::string>{dir / "archive/old.pdf", dir / "~$report.docx"}));

  // The files are still there: their copies wait for the user's yes.
  SyncProgress last;
  ASSERT_TRUE(engine->Sync(Context(), [&](SyncProgress p) { last = std::move(p); }));
  // One hold covers both deletes for the folder, and the server still has all three copies.
  ASSERT_EQ(last.Holds.size(), 1u);
  EXPECT_EQ(last.Holds[0].Count, 2);
  ASSERT_EQ(server.Files().size(), 3u);
  // Confirming the folder's deletes lets the next run remove both copies, leaving report.docx
  // alone on the server.
  ASSERT_TRUE(engine->engine().ConfirmDeletes(dir.path(), true));
  ASSERT_TRUE(engine->Sync(Context(), nullptr));
  ASSERT_EQ(server.Files().size(), 1u);
  EXPECT_EQ(server.Files()[0].name, "report.docx");
  // The store drops the records of the deleted copies too, not just the server.
  auto left = db->ListAllSyncedFiles();
  ASSERT_TRUE(left);
  ASSERT_EQ(left->size(), 1u);
}

TEST_F(IgnoreWalkTest, LargerFilesAreSkippedAsNoticesNotErrors) {
  writeFile(dir / "small.pdf", std::string(1000, 's'));
  // 1 MiB plus one byte is over a 1 MB limit, while exact.pdf at exactly 1 MiB is kept, so the
  // limit is inclusive.
  writeFile(dir / "big.pdf", std::string((1 << 20) + 1, 'b'));
  writeFile(dir / "exact.pdf", std::string(1 << 20, 'e'));
  config::Config conf = base();
  conf.MaxFileSizeMb = 1;
  cfg->Set(conf);

  SyncProgress last;
  auto done = engine->Sync(Context(), [&](SyncProgress p) { last = std::move(p); });
  ASSERT_TRUE(done) << done.error().message();
  // A size skip is not an error: ErrorCount stays 0 and the skip is logged once at info level.
  EXPECT_EQ(last.ErrorCount, 0);
  ASSERT_EQ(last.Skipped.size(), 1u);
  EXPECT_EQ(last.Skipped[0].File, (dir / "big.pdf"));
  EXPECT_EQ(last.Skipped[0].Message, "skipped: larger than 1 MB");
  EXPECT_EQ(last.Skipped[0].Folder, dir.path());
  EXPECT_EQ(server.Files().size(), 2u);
  const auto lines = logLines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) {
                            return l.starts_with("info Skipped ") && l.find("big.pdf") != std::string::npos;
                          }),
            1);

  // A synced file that grows past the limit keeps its server copy.
  writeFile(dir / "small.pdf", std::string(3 << 20, 'g'));
  ASSERT_TRUE(engine->Sync(Context(), [&](SyncProgress p) { last = std::move(p); }));
  // Skipped now holds big.pdf and the grown small.pdf.
  EXPECT_EQ(last.Skipped.size(), 2u);
  EXPECT_EQ(server.Files().size(), 2u);
  auto kept = db->GetSyncedFile((dir / "small.pdf"));
  ASSERT_TRUE(kept && *kept);
  // The record still carries the 1000-byte size of the copy uploaded earlier.
  EXPECT_EQ((*kept)->Size, 1000);

  // No limit: everything goes up.
  conf.MaxFileSizeMb = 0;
  cfg->Set(conf);
  ASSERT_TRUE(engine->Sync(Context(), [&](SyncProgress p) { last = std::move(p); }));
  EXPECT_TRUE(last.Skipped.empty());
  // big.pdf is added and small.pdf's copy is updated in place, so three in all.
  EXPECT_EQ(server.Files().size(), 3u);
}

}  // namespace
}  // namespace kivrel::sync
