#include <gtest/gtest.h>

#include "sync/file_time.h"
#include "sync_test_util.h"

namespace kivrel::sync {
namespace {

TEST(FileTime, FormatsRFC3339InUTCWithWholeSeconds) {
  EXPECT_EQ(FormatRFC3339(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(FormatRFC3339(1709647629), "2024-03-05T14:07:09Z");
  EXPECT_EQ(FormatRFC3339(951782400), "2000-02-29T00:00:00Z");
  EXPECT_EQ(FormatRFC3339(-1), "1969-12-31T23:59:59Z");
  EXPECT_EQ(FormatRFC3339(FileTime::Zero()), "0001-01-01T00:00:00Z");
  EXPECT_EQ(FormatRFC3339(FileTime{1709647629, 999999999}), "2024-03-05T14:07:09Z");
}

TEST(FileTime, CreationTimeIsBirthOrModificationTimeElseZero) {
  testutil::TempDir dir;
  testutil::writeFile(dir / "a.txt");
  testutil::setMTime(dir / "a.txt", 1000000000);
  const int64_t before = time(nullptr) - 5;
  FileTime created = getFileCreationTime(dir / "a.txt");
  // Either the file system keeps birth times (then it is about now) or the
  // modification time stands in.
  EXPECT_TRUE(created.Seconds >= before || created.Seconds == 1000000000) << created.Seconds;
  EXPECT_TRUE(getFileCreationTime(dir / "missing").IsZero());
  EXPECT_EQ(FormatRFC3339(getFileCreationTime(dir / "missing")), "0001-01-01T00:00:00Z");
}

}  // namespace
}  // namespace kivrel::sync
