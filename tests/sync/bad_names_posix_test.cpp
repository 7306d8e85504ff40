// Names that are not UTF-8: the server cannot keep them apart, so the scan
// hands them to the caller to report instead of uploading them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "sync/folder_files.h"
#include "sync_test_util.h"

namespace kivrel::sync {
namespace {

using ::testing::UnorderedElementsAre;
using testutil::TempDir;
using testutil::writeFile;

TEST(BadNames, LeftOutOfTheScanAndReportedWithTheirBytesEscaped) {
  TempDir dir;
  writeFile(dir / "ok.txt");
  writeFile(dir / "caf\xC3\xA9.txt");
  writeFile(dir / "bad-\xFF.txt");
  writeFile(dir / "bad-\xFE.txt");  // the same name as the one above once the bytes are replaced
  writeFile(dir / "d\xE9j\xE0/inner.txt");
  writeFile(dir / "skipped-\xFF.pdf");  // not a wanted type: neither scanned nor reported
  const ExtensionSet exts({".txt"});

  std::vector<std::string> visited;
  std::vector<std::pair<std::string, bool>> bad;
  auto visit = [&](std::string_view path, std::string_view, const FileTime&, int64_t) {
    visited.emplace_back(path.substr(dir.path().size() + 1));
  };
  auto walked = WalkFiles(Context(), dir.path(), exts, visit, nullptr, nullptr, nullptr,
                          [&](std::string_view path, bool isDirectory) {
                            bad.emplace_back(std::string(path.substr(dir.path().size() + 1)), isDirectory);
                          });
  ASSERT_TRUE(walked) << walked.error().message();
  EXPECT_THAT(visited, UnorderedElementsAre("ok.txt", "caf\xC3\xA9.txt"));
  EXPECT_THAT(bad, UnorderedElementsAre(std::pair<std::string, bool>{"bad-\xFF.txt", false},
                                        std::pair<std::string, bool>{"bad-\xFE.txt", false},
                                        std::pair<std::string, bool>{"d\xE9j\xE0", true}));
  EXPECT_EQ(BadNameMessage(dir / "bad-\xFF.txt", false),
            "File " + dir.path() + "/bad-\\xff.txt skipped: its name is not valid UTF-8");
  EXPECT_EQ(BadNameMessage(dir / "d\xE9j\xE0", true),
            "Folder " + dir.path() + "/d\\xe9j\\xe0 skipped: its name is not valid UTF-8");

  // A caller that takes no report gets every file, as before.
  visited.clear();
  ASSERT_TRUE(WalkFiles(Context(), dir.path(), exts, visit));
  EXPECT_EQ(visited.size(), 5u);
}

}  // namespace
}  // namespace kivrel::sync
