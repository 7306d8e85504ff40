#include "sync/file_time.h"

#include <fmt/format.h>

namespace kivrel::sync {

namespace {

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's civil_from_days).
void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
}

}  // namespace

bool StampMayHideChange(const FileTime& mtime, std::chrono::system_clock::time_point readAt) {
  using namespace std::chrono;
  const auto since = readAt.time_since_epoch();
  const int64_t readSeconds = floor<seconds>(since).count();
  const milliseconds fine = FineStampWindow();
  if (mtime.Nanos == 0 || fine == milliseconds::zero()) {
    // Stamps to the second, or two on FAT, and whatever clock set them: the
    // stamp's second and the two before the read count as the same moment.
    constexpr int64_t kCoarseSeconds = 2;
    return mtime.Seconds >= readSeconds - kCoarseSeconds;
  }
  // Far apart (the year-1 zero time among them) before nanoseconds could overflow.
  if (mtime.Seconds < readSeconds - 10) return false;
  if (mtime.Seconds > readSeconds + 10) return true;
  return seconds(mtime.Seconds) + nanoseconds(mtime.Nanos) >= since - fine;
}

std::string FormatRFC3339(int64_t unixSeconds) {
  int64_t days = unixSeconds / 86400;
  int64_t rest = unixSeconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  int64_t y = 0;
  unsigned m = 0, d = 0;
  civilFromDays(days, y, m, d);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", y, m, d, rest / 3600, rest / 60 % 60, rest % 60);
}

}  // namespace kivrel::sync
