/*
 * Checks small sync helpers against fixed tables: extension and media-type lookup from a path, RFC
 * 3339 formatting of second counts and FileTime values, the creation time read from a real
 * temporary file, UUID generation, and lexical path cleaning. Each table test loops over input and
 * expected pairs and streams the input into the failure message, so the failing row is named.
 */
#include <gtest/gtest.h>

#include <set>

#include "sync/file_time.h"
#include "sync/media_type.h"
#include "sync/uuid.h"
#include "sync/walk.h"
#include "sync_test_util.h"

namespace kivrel::sync {
namespace {

TEST(FileExtension, TakesTheLastDotOfTheLastElement) {
  // A backslash ends an element as '/' does, so "x.pdf\\y" has no extension while "a.b\\c.txt"
  // gives ".txt"; a leading dot still counts, a trailing dot gives ".", and case is kept.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/d/report.pdf", ".pdf"}, {"/d/archive.tar.gz", ".gz"}, {"/d/.pdf", ".pdf"},
      {"/d/noext", ""},          {"/d.dir/noext", ""},         {"/d/x.pdf\\y", ""},
      {"/d/a.b\\c.txt", ".txt"}, {"/d/trailing.", "."},        {"Report.PDF", ".PDF"},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(FileExtension(path), want) << path;
}

TEST(MediaType, KnownTypesIgnoreCaseAndUnknownFallsBack) {
  EXPECT_EQ(MediaTypeForPath("/a/b.pdf"), "application/pdf");
  EXPECT_EQ(MediaTypeForPath("/a/B.PDF"), "application/pdf");
  EXPECT_EQ(MediaTypeForPath("/a/b.docx"),
            "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
  EXPECT_EQ(MediaTypeForPath("/a/b.txt"), "text/plain; charset=utf-8");
  EXPECT_EQ(MediaTypeForPath("/a/b.eml"), "message/rfc822");
  for (const char* p : {"/a/b.unknownext", "/a/noext", "/a/b.", "/a/b.pdf\\x"}) {
    EXPECT_EQ(MediaTypeForPath(p), "application/octet-stream") << p;
  }
}

TEST(FileTime, FormatsRFC3339InUTCWithWholeSeconds) {
  EXPECT_EQ(FormatRFC3339(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(FormatRFC3339(1709647629), "2024-03-05T14:07:09Z");
  EXPECT_EQ(FormatRFC3339(951782400), "2000-02-29T00:00:00Z");
  // Negative second counts are accepted and format to times before the epoch.
  EXPECT_EQ(FormatRFC3339(-1), "1969-12-31T23:59:59Z");
  // The zero FileTime formats as year 0001, not as the Unix epoch that 0 seconds gives.
  EXPECT_EQ(FormatRFC3339(FileTime::Zero()), "0001-01-01T00:00:00Z");
  // Nanoseconds are dropped, not rounded: 999999999 of them leave the seconds unchanged.
  EXPECT_EQ(FormatRFC3339(FileTime{1709647629, 999999999}), "2024-03-05T14:07:09Z");
}

TEST(FileTime, CreationTimeIsBirthOrModificationTimeElseZero) {
  testutil::TempDir dir;
  testutil::writeFile(dir / "a.txt");
  testutil::setMTime(dir / "a.txt", 1000000000);
  // The file was written before this line, so five seconds of slack keep a birth time taken just
  // now above the bound.
  const int64_t before = time(nullptr) - 5;
  FileTime created = getFileCreationTime(dir / "a.txt");
  // Either the file system keeps birth times (then it is about now) or the
  // modification time stands in.
  EXPECT_TRUE(created.Seconds >= before || created.Seconds == 1000000000) << created.Seconds;
  // A missing file gives the zero FileTime rather than an error.
  EXPECT_TRUE(getFileCreationTime(dir / "missing").IsZero());
  EXPECT_EQ(FormatRFC3339(getFileCreationTime(dir / "missing")), "0001-01-01T00:00:00Z");
}

TEST(UUID, IsVersion4LowerCaseAndFresh) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string id = NewUUID();
    ASSERT_TRUE(testutil::isUUIDv4(id)) << id;
    seen.insert(id);
  }
  // A set holding 1000 entries means no generated ID repeated.
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(CleanPath, MatchesLexicalCleaning) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "."},       {"/", "/"},  {"//a//b/", "/a/b"}, {"a/./b/../c", "a/c"}, {"../a", "../a"},
      {"/../a", "/a"}, {"./", "."}, {"a/..", "."},       {"a/../../b", "../b"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CleanPath(in), want) << in;
}

}  // namespace
}  // namespace kivrel::sync
