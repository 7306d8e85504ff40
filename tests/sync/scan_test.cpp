/*
 * Tests the engine's folder scan and the walk beneath it, WalkFiles: entry order, extension
 * matching, links, name bytes, modification times, how the configured path is treated, which
 * extension list applies, and how failure and cancellation behave. It also checks descriptor use
 * on very deep trees. Each test builds a tree in a TempDir, puts settings into the shared
 * configuration the engine reads at scan time, and compares the LocalFile paths that come back.
 */
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <string>
#include <vector>

#include "config/shared_config.h"
#include "configured_engine.h"
#include "logger/logger.h"
#include "support/platform_skip.h"
#include "sync/engine.h"
#include "sync_test_util.h"

namespace kivrel::sync {
namespace {

using testutil::TempDir;
using testutil::writeFile;

// Returns full paths in the order the scan produced them.
std::vector<std::string> paths(const std::vector<LocalFile>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.Path);
  return out;
}

class ScanTest : public ::testing::Test {
 protected:
  // The engine reads this shared configuration, so a test can change settings with cfg->Set before
  // a scan and the scan sees them.
  std::shared_ptr<config::SharedConfig> cfg = std::make_shared<config::SharedConfig>();
  std::shared_ptr<testutil::ConfiguredEngine> engine =
      testutil::NewConfiguredEngine(nullptr, nullptr, cfg, logger::Logger::Null());
  TempDir dir;

  // A sync folder over the whole temporary directory with the given extension list.
  config::SyncFolder folder(std::vector<std::string> types) {
    return config::SyncFolder{dir.path(), "col-1", std::move(types)};
  }
};

// Order, the extension rule and links in one tree: names of a directory in byte
// order, subdirectories entered where they are met, links below the folder
// skipped whatever they point at.
TEST_F(ScanTest, WalksInByteOrderPreOrderWithoutFollowingLinks) {
  KIVREL_SKIP_WITHOUT_SYMLINKS();
  // Expected outcome: Report.PDF is absent, so the match is case-sensitive; archive.tar.gz matches
  // through its last extension; the name ".pdf" counts as a .pdf file; the file named "pdf" and
  // x.bin are not taken.
  for (const char* name :
       {"b.pdf", "a.txt", "Report.PDF", "pdf", "archive.tar.gz", "archive.tar", ".pdf", "~$Report.docx",
        "Z.pdf", "\xc3\xa9t\xc3\xa9.pdf", "sub/c.md", "sub/deeper/d.md", "sub/x.bin", "sub.pdf"}) {
    writeFile(dir / name);
  }
  std::filesystem::create_directory_symlink(dir.path(), dir / "loop");  // a loop back to the root
  std::filesystem::create_symlink(dir / "a.txt", dir / "alias.txt");    // a link to a file is a file
  std::filesystem::create_symlink(dir / "missing", dir / "dangling.md");
  // The built-in ignore list would leave out the Office owner file.
  config::Config c = config::DefaultConfig();
  c.UseDefaultIgnores = false;
  cfg->Set(c);

  // alias.txt and dangling.md are missing from the expected list below, and loop is never entered,
  // so links inside the folder are skipped.
  auto files = engine->scanFolder(Context(), folder({".pdf", ".txt", ".md", ".gz", ".docx", "pdf"}));
  ASSERT_TRUE(files) << files.error().message();
  const std::string r = dir.path() + "/";
  // Byte order puts "Z" before "a", "sub/..." before "sub.pdf", "~" after the letters, and the
  // multibyte name last.
  EXPECT_EQ(paths(*files),
            (std::vector<std::string>{r + ".pdf", r + "Z.pdf", r + "a.txt", r + "archive.tar.gz", r + "b.pdf",
                                      r + "sub/c.md", r + "sub/deeper/d.md", r + "sub.pdf",
                                      r + "~$Report.docx", r + "\xc3\xa9t\xc3\xa9.pdf"}));
  // Filename() gives only the last component: entry 5 is sub/c.md.
  EXPECT_EQ((*files)[5].Filename(), "c.md");
}

TEST_F(ScanTest, TakesTimeAndSizeFromTheWalkAtFullPrecision) {
  writeFile(dir / "a.pdf", "12345");
  // The nanosecond part tests whether the scan keeps sub-second precision.
  testutil::setMTime(dir / "a.pdf", 1700000000, 987654321);
  auto files = engine->scanFolder(Context(), folder({".pdf"}));
  ASSERT_TRUE(files);
  ASSERT_EQ(files->size(), 1u);
  EXPECT_EQ((*files)[0].Size, 5);
#ifdef _WIN32
  EXPECT_EQ((*files)[0].ModTime, (FileTime{1700000000, 987654300}));  // Windows keeps 100 ns steps
#else
  EXPECT_EQ((*files)[0].ModTime, (FileTime{1700000000, 987654321}));
#endif
  // Unix() drops the fraction and keeps the whole seconds.
  EXPECT_EQ((*files)[0].ModTime.Unix(), 1700000000);
}

// Names are bytes: spaces, quotes, backslashes, line breaks, non-ASCII text and
// the longest name a directory entry can hold come through unchanged.
TEST_F(ScanTest, KeepsOddNamesByteForByte) {
  const std::string longName = std::string(251, 'n') + ".pdf";  // 255 bytes
#ifdef _WIN32
  // Windows names are UTF-16 and refuse '"', '\\' and control characters.
  const std::vector<std::string> names = {"with space.pdf", "quote'd.pdf", "\xe6\x96\x87\xe6\xa1\xa3.pdf",
                                          "caf\xc3\xa9.pdf", longName};
  for (const auto& n : names) writeFile(dir / n);
#else
  // "caf\xe9.pdf" is not valid UTF-8 and must still come through unchanged.
  const std::vector<std::string> names = {
      "with space.pdf", "quote\"d'.pdf", "back\\slash.pdf", "new\nline.pdf", "\xe6\x96\x87\xe6\xa1\xa3.pdf",
      "caf\xe9.pdf",    longName};
  for (const auto& n : names) writeFile(dir / n);
  // The extension is taken after the last '\' as well as '/'.
  writeFile(dir / "odd.pdf\\noext");
#endif

  auto files = engine->scanFolder(Context(), folder({".pdf"}));
  ASSERT_TRUE(files) << files.error().message();
  std::vector<std::string> got;
  for (const auto& f : *files) {
    // Each path is the root, one slash and the raw name, with no quoting or escaping.
    EXPECT_EQ(f.Path, dir.path() + "/" + std::string(f.Filename()));
    got.emplace_back(f.Filename());
  }
  std::vector<std::string> want = names;
  // All names sit at the top level, so the walk's byte order equals a plain sort.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
}

TEST_F(ScanTest, CleansTheConfiguredPathAndYieldsASingleFileAsWritten) {
  writeFile(dir / "sub/a.pdf");
  struct Case {
    std::string configured;
    std::string want;
  };
  // A folder path is cleaned ("//./sub/../" becomes the root), while a path naming a file is
  // returned exactly as configured.
  const std::vector<Case> cases = {
      {dir.path() + "/", dir.path() + "/sub/a.pdf"},
      {dir.path() + "//./sub/../", dir.path() + "/sub/a.pdf"},
      {dir.path() + "//sub//a.pdf", dir.path() + "//sub//a.pdf"},  // a file: the path as written
  };
  for (const auto& c : cases) {
    auto files = engine->scanFolder(Context(), config::SyncFolder{c.configured, "col-1", {{".pdf"}}});
    ASSERT_TRUE(files) << c.configured << ": " << files.error().message();
    EXPECT_EQ(paths(*files), std::vector<std::string>{c.want}) << c.configured;
  }
  // A configured file whose extension is not in the list gives an empty result, not an error.
  auto file = engine->scanFolder(Context(), config::SyncFolder{dir / "sub/a.pdf", "col-1", {{".txt"}}});
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->empty());

  // A configured folder that is itself a link is followed.
  KIVREL_SKIP_WITHOUT_SYMLINKS();
  std::filesystem::create_directory_symlink(dir / "sub", dir / "link");
  auto linked = engine->scanFolder(Context(), config::SyncFolder{dir / "link", "col-1", {{".pdf"}}});
  ASSERT_TRUE(linked);
  // Results keep the link's path as their root, not the target's path.
  EXPECT_EQ(paths(*linked), std::vector<std::string>{dir / "link/a.pdf"});
}

// Precedence: a folder's own non-empty list wins, while an empty list and no list both fall back
// to the global FileTypes. When the global list is empty too, built-in defaults apply, and these
// take .pdf and .txt but not .xyz.
TEST_F(ScanTest, ChoosesFolderListThenGlobalListReadAtScanThenDefaults) {
  writeFile(dir / "a.pdf");
  writeFile(dir / "b.txt");
  writeFile(dir / "c.xyz");

  auto scanNames = [&](std::optional<std::vector<std::string>> own) {
    auto files = engine->scanFolder(Context(), config::SyncFolder{dir.path(), "col-1", std::move(own)});
    EXPECT_TRUE(files);
    std::vector<std::string> out;
    for (const auto& f : *files) out.emplace_back(f.Filename());
    return out;
  };
  config::Config c = config::DefaultConfig();
  // This is set after the engine was built; the scan still sees it because it reads the
  // configuration on each call.
  c.FileTypes = std::vector<std::string>{".xyz"};
  cfg->Set(c);
  EXPECT_EQ(scanNames(std::vector<std::string>{".txt"}), std::vector<std::string>{"b.txt"});
  // An empty list of the folder's own counts the same as none.
  EXPECT_EQ(scanNames(std::vector<std::string>{}), std::vector<std::string>{"c.xyz"});
  EXPECT_EQ(scanNames(std::nullopt), std::vector<std::string>{"c.xyz"});
  c.FileTypes = std::vector<std::string>{};
  cfg->Set(c);
  EXPECT_EQ(scanNames(std::nullopt), (std::vector<std::string>{"a.pdf", "b.txt"}));
}

TEST_F(ScanTest, MissingRootFailsAndCancellationStopsTheWalk) {
  // A missing root fails with the open error and the system's text for a missing name.
  auto missing = engine->scanFolder(Context(), config::SyncFolder{dir / "nope", "col-1", {}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "failed to walk directory: open " + (dir / "nope") + ": " + testutil::noSuchFileText());

  // Fifty subdirectories, so a walk would have many entries left to visit after a cancel.
  for (int i = 0; i < 50; ++i) writeFile(dir / ("d" + std::to_string(i) + "/f.pdf"));
  Context ctx;
  // The child is cancelled before the scan starts, so the scan fails at once with the cancellation
  // error.
  Context run = ctx.Child();
  run.Cancel();
  auto before = engine->scanFolder(run, folder({".pdf"}));
  ASSERT_FALSE(before);
  EXPECT_TRUE(before.error().IsCanceled());
  EXPECT_EQ(before.error().message(), "context canceled");

  // Cancelled by the file system itself in the middle: the next entry stops it.
  Context mid;
  int seen = 0;
  ExtensionSet exts({".pdf"});
  // The callback cancels on the third file; seen staying at 3 shows the walk checks the context
  // before passing on another entry.
  auto walked =
      WalkFiles(mid, dir.path(), exts, [&](std::string_view, std::string_view, const FileTime&, int64_t) {
        if (++seen == 3) mid.Cancel();
      });
  ASSERT_FALSE(walked);
  EXPECT_TRUE(walked.error().IsCanceled());
  EXPECT_EQ(seen, 3);
}

TEST_F(ScanTest, UnreadableSubdirectoryStopsTheWalk) {
  KIVREL_SKIP_WITHOUT_PERMISSION_BITS();
#ifndef _WIN32
  writeFile(dir / "a/ok.pdf");
  writeFile(dir / "b/secret/x.pdf");
  writeFile(dir / "c/later.pdf");
  // Mode 0 makes b/secret unreadable while a and c stay readable.
  ASSERT_EQ(::chmod((dir / "b/secret").c_str(), 0), 0);
  Result<std::vector<LocalFile>> files;
  // Root reads any directory regardless of mode, so the scan runs with that override dropped;
  // where it cannot be dropped, the test skips.
  const bool ran =
      testutil::runWithoutDacOverride([&] { files = engine->scanFolder(Context(), folder({".pdf"})); });
  if (!ran) GTEST_SKIP() << "running as root and cannot drop the capabilities that bypass permissions";
  // The unreadable directory fails the whole scan instead of being skipped.
  ASSERT_FALSE(files);
  EXPECT_EQ(files.error().message(),
            "failed to walk directory: open " + (dir / "b/secret") + ": permission denied");
#endif
}

// 8,000 nested directories: no recursion, and no more open descriptors than
// a low limit allows.
// The Windows walk holds no directory open while it visits.
#ifndef _WIN32
TEST_F(ScanTest, DeepTreesAreScannedWithFewDescriptors) {
  constexpr int kDepth = 8000;
  // Each directory is made and opened relative to the one before it, because the full path of
  // 8,000 levels exceeds the system's path length limit.
  int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < kDepth; ++i) {
    ASSERT_EQ(::mkdirat(fd, "d", 0755), 0);
    // The next directory is opened before the current one is closed, so the chain is never lost.
    const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
  }
  const int file = ::openat(fd, "deep.txt", O_WRONLY | O_CREAT, 0644);
  ::close(file);
  ::close(fd);

  struct rlimit saved {};
  ::getrlimit(RLIMIT_NOFILE, &saved);
  struct rlimit low = saved;
  // A limit of 256 open files, far below 8,000 levels, means the walk cannot keep one descriptor
  // open per level.
  low.rlim_cur = 256;
  ::setrlimit(RLIMIT_NOFILE, &low);
  auto files = engine->scanFolder(Context(), config::SyncFolder{dir.path(), "col-1", {{".txt"}}});
  ::setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_TRUE(files) << files.error().message();
  ASSERT_EQ(files->size(), 1u);
  EXPECT_EQ((*files)[0].Filename(), "deep.txt");
  // Each level adds "/d" (2 bytes), then "/" and "deep.txt" (9): the root's length plus 16,009.
  EXPECT_EQ((*files)[0].Path.size(), dir.path().size() + 2 * kDepth + 1 + 8);

  // Remove the chain without full paths: lift each child into its parent's place.
  const int root = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  // Each pass empties root/d, moves its child d up to root/n, removes the now empty root/d and
  // renames n to d; the loop ends when root/d has no child.
  for (;;) {
    const int d = ::openat(root, "d", O_RDONLY | O_DIRECTORY);
    if (d < 0) break;
    ::unlinkat(d, "deep.txt", 0);
    // The rename fails only at the bottom level, where there is no child d.
    const bool leaf = ::renameat(d, "d", root, "n") != 0;
    ::close(d);
    ::unlinkat(root, "d", AT_REMOVEDIR);
    if (leaf) break;
    ::renameat(root, "n", root, "d");
  }
  ::close(root);
}
#endif

}  // namespace
}  // namespace kivrel::sync
