// Choosing a folder without the system's dialog, over real directories.
#include "app/folder_browser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/path.h"
#include "support/platform_skip.h"
#include "support/temp_dir.h"
#include "support/without_dac_override.h"

namespace kivrel::app {
namespace {

namespace fs = std::filesystem;
using kivrel::testing::TempDir;

// Copies the entry names in listing order, so a test can compare the whole order at once.
std::vector<std::string> namesOf(const DirectoryListing& l) {
  std::vector<std::string> out;
  for (const auto& e : l.Entries) out.push_back(e.Name);
  return out;
}

TEST(ListDirectoriesTest, ListsChildDirectoriesOnlyWithHiddenMarkedAndAParent) {
  TempDir tmp("kivrel-browse");
  fs::create_directories(tmp / "b/inner");
  fs::create_directory(tmp / "a");
  fs::create_directory(tmp / ".cache");
  std::ofstream(tmp / "file.txt") << "x";
  // A link to "a" is made only where the platform allows it; the expected names are the same
  // either way, so the link check only has force where links exist.
  const bool links = kivrel::testing::CanMakeSymlinks();
  if (links) fs::create_directory_symlink(tmp / "a", tmp / "link-to-a");

  // The path carries "./", "b/.." and doubled and trailing separators, yet must resolve to tmp
  // itself, as the Path check below shows.
  auto listing = ListDirectories(tmp.path() + "/./b/..//");
  ASSERT_TRUE(listing) << listing.error().message();
  EXPECT_EQ(listing->Path, CleanSystemPath(tmp.path()));
  EXPECT_EQ(namesOf(*listing), (std::vector<std::string>{".cache", "a", "b"})) << "no file, no link";
  // Entries[0] is ".cache", the dot-led name marked hidden; Entries[1] is "a". The expected order
  // puts ".cache" first, before any letter.
  EXPECT_TRUE(listing->Entries[0].Hidden);
  EXPECT_FALSE(listing->Entries[1].Hidden);
  EXPECT_TRUE(listing->Entries[1].Readable);
  EXPECT_FALSE(listing->Truncated);
  ASSERT_TRUE(listing->Parent);
  EXPECT_EQ(*listing->Parent, CleanSystemPath(tmp.path() + "/.."));

  // ToJson gives each entry a "path", which must equal the cleaned full path of that child.
  const auto json = ToJson(*listing);
  EXPECT_EQ(json["entries"][1]["path"], CleanSystemPath(tmp / "a"));
}

TEST(ListDirectoriesTest, RefusesWhatIsNotAnAbsoluteDirectoryAndStartsAtHome) {
  TempDir tmp("kivrel-browse");
  std::ofstream(tmp / "file.txt") << "x";
  struct Case {
    const char* name;
    std::string path;
  } cases[] = {{"relative", "docs"}, {"missing", tmp / "gone"}, {"a file", tmp / "file.txt"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto listing = ListDirectories(c.path);
    ASSERT_FALSE(listing);
    EXPECT_FALSE(listing.error().message().empty());
  }

  // An empty path lists the home directory. The test skips rather than fails where that directory
  // is absent.
  auto home = ListDirectories("");
  auto expected = HomeDirectory();
  ASSERT_TRUE(expected);
  if (!fs::is_directory(*expected)) GTEST_SKIP() << "the home folder does not exist here";
  ASSERT_TRUE(home) << home.error().message();
  EXPECT_EQ(home->Path, CleanSystemPath(*expected));
}

TEST(ListDirectoriesTest, RootHasNoParent) {
#ifdef _WIN32
  const std::string root = "C:\\";
#else
  const std::string root = "/";
#endif
  // A root has no parent, and ToJson writes the absent parent as null.
  auto listing = ListDirectories(root);
  ASSERT_TRUE(listing) << listing.error().message();
  EXPECT_FALSE(listing->Parent);
  EXPECT_TRUE(ToJson(*listing)["parent"].is_null());
}

TEST(ListDirectoriesTest, CutsAHugeDirectoryAndSaysSo) {
  TempDir tmp("kivrel-browse");
  // One more directory than the limit is made. The names are zero-padded to five digits, so name
  // order matches number order: the listing keeps d00000 up to the limit minus one and drops the
  // last.
  for (size_t i = 0; i <= kMaxListedDirectories; ++i) fs::create_directory(tmp / fmt::format("d{:05}", i));
  auto listing = ListDirectories(tmp.path());
  ASSERT_TRUE(listing) << listing.error().message();
  EXPECT_TRUE(listing->Truncated);
  ASSERT_EQ(listing->Entries.size(), kMaxListedDirectories);
  EXPECT_EQ(listing->Entries.back().Name, fmt::format("d{:05}", kMaxListedDirectories - 1))
      << "the first by name";

  // Removing the extra directory leaves exactly the limit, which must not be flagged as truncated.
  fs::remove(tmp / fmt::format("d{:05}", kMaxListedDirectories));
  listing = ListDirectories(tmp.path());
  ASSERT_TRUE(listing);
  EXPECT_FALSE(listing->Truncated) << "exactly the limit is not cut";
}

TEST(ListDirectoriesTest, MarksAnUnreadableChild) {
  KIVREL_SKIP_WITHOUT_PERMISSION_BITS();
  TempDir tmp("kivrel-browse");
  fs::create_directory(tmp / "locked");
  fs::create_directory(tmp / "open");
  // With no permission bits, "locked" can't be read. The listing runs with the DAC override
  // capability dropped, since a process holding it could still read it; if dropping fails, the
  // test skips.
  fs::permissions(tmp / "locked", fs::perms::none);
  std::optional<DirectoryListing> seen;
  const bool ran = kivrel::testing::runWithoutDacOverride([&] {
    auto listing = ListDirectories(tmp.path());
    // The listing is copied out of the callback so it can be checked after the run.
    if (listing) seen = *listing;
  });
  if (!ran) GTEST_SKIP() << "capabilities could not be dropped";
  ASSERT_TRUE(seen);
  ASSERT_EQ(namesOf(*seen), (std::vector<std::string>{"locked", "open"}));
  EXPECT_FALSE(seen->Entries[0].Readable);
  EXPECT_TRUE(seen->Entries[1].Readable);
}

// Builds a configured folder for CheckFolder; only the path varies, and the collection is fixed.
config::SyncFolder configured(const std::string& path) {
  config::SyncFolder f;
  f.FolderPath = path;
  f.CollectionID = "col";
  return f;
}

TEST(CheckFolderTest, SaysWhyAFolderCannotBeSynced) {
  TempDir tmp("kivrel-check");
  fs::create_directories(tmp / "synced/sub");
  fs::create_directory(tmp / "free");
  std::ofstream(tmp / "file.txt") << "x";
  // One configured folder is relative, "relative/old"; the free-folder cases must still pass
  // beside it.
  const std::vector<config::SyncFolder> folders = {configured(tmp / "synced"), configured("relative/old")};

  struct Case {
    const char* name;
    std::string path;
    std::string except;
    std::string_view reason;
  } cases[] = {
      {"a free folder", tmp / "free", "", ""},
      {"the same, written loosely", tmp.path() + "//free/./", "", ""},
      {"relative", "free", "", kNotAbsolute},
      {"missing", tmp / "gone", "", kMissing},
      {"below a missing folder", tmp / "gone/deeper", "", kMissing},
      {"a file", tmp / "file.txt", "", kNotAFolder},
      {"a configured folder", tmp / "synced", "", kOverlaps},
      {"inside a configured folder", tmp / "synced/sub", "", kOverlaps},
      {"around a configured folder", tmp.path(), "", kOverlaps},
      {"the folder being edited", tmp / "synced/sub", tmp / "synced", ""},
  };
  // Each case must give the expected reason, with Detail empty exactly when the reason is empty.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FolderCheck check = CheckFolder(c.path, folders, c.except);
    EXPECT_EQ(check.Reason, c.reason) << check.Detail;
    EXPECT_EQ(check.Detail.empty(), c.reason.empty()) << check.Detail;
  }
  // The save rule's own words (the configured folder is named as written, separators and all).
  EXPECT_THAT(CheckFolder(tmp / "synced/sub", folders).Detail,
              ::testing::StartsWith(
                  fmt::format("folder {} lies inside folder ", CleanSystemPath(tmp / "synced/sub"))));
  // The check reports the cleaned path, so the loose spelling comes back as tmp/free.
  EXPECT_EQ(CheckFolder(tmp.path() + "//free/./", folders).Path, CleanSystemPath(tmp / "free"));
}

TEST(CheckFolderTest, RefusesALink) {
  KIVREL_SKIP_WITHOUT_SYMLINKS();
  TempDir tmp("kivrel-check");
  fs::create_directory(tmp / "real");
  fs::create_directory_symlink(tmp / "real", tmp / "link");
  // A directory link is refused with kLink, while its real target passes with no reason.
  EXPECT_EQ(CheckFolder(tmp / "link", {}).Reason, kLink);
  EXPECT_EQ(CheckFolder(tmp / "real", {}).Reason, "");
}

TEST(CheckFolderTest, RefusesAnUnreadableFolder) {
  KIVREL_SKIP_WITHOUT_PERMISSION_BITS();
  TempDir tmp("kivrel-check");
  fs::create_directory(tmp / "locked");
  fs::permissions(tmp / "locked", fs::perms::none);
  // Declared outside the callback so the check made without the override can be read after it.
  FolderCheck check;
  if (!kivrel::testing::runWithoutDacOverride([&] { check = CheckFolder(tmp / "locked", {}); }))
    GTEST_SKIP() << "capabilities could not be dropped";
  EXPECT_EQ(check.Reason, kUnreadable) << check.Detail;
}

}  // namespace
}  // namespace kivrel::app
