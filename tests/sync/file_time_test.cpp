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

// Fine stamps follow the clock within one tick; stamps to the second (and
// platforms whose listings lag) keep two seconds of doubt.
TEST(FileTime, AStampNearTheReadMayHideAChange) {
  using std::chrono::milliseconds;
  const auto readAt =
      std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)) + milliseconds(500);
  const bool fine = FineStampWindow() > milliseconds(0);
  if (fine) {
    EXPECT_EQ(FineStampWindow(), milliseconds(100));
  }
  struct Case {
    FileTime mtime;
    bool ifFine;
    bool ifCoarse;
  };
  for (const Case& c : std::vector<Case>{
           {{1700000000, 450'000'000}, true, true},   // 50 ms before
           {{1700000000, 400'000'000}, true, true},   // at the edge of the tick
           {{1700000000, 399'999'999}, false, true},  // just past it
           {{1699999999, 900'000'000}, false, true},  // 600 ms before
           {{1700000003, 1}, true, true},             // ahead of the clock
           {{1699999998, 0}, true, true},             // whole seconds: two seconds of doubt
           {{1699999997, 0}, false, false},
           {{1699999997, 5}, false, false},
           {FileTime::Zero(), false, false},
           {{1700000900, 5}, true, true},  // far ahead
       }) {
    EXPECT_EQ(StampMayHideChange(c.mtime, readAt), fine && c.mtime.Nanos != 0 ? c.ifFine : c.ifCoarse)
        << c.mtime.Seconds << "." << c.mtime.Nanos;
  }
}

}  // namespace
}  // namespace kivrel::sync
