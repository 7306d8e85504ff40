// Points in time as file systems report them, and their text forms.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace kivrel::sync {

// Seconds since the Unix epoch, rounded down, plus the sub-second part. Unlike a
// nanosecond clock it reaches the year 1, which stands for "no time known".
struct FileTime {
  static constexpr int64_t kZeroSeconds = -62135596800;  // 0001-01-01T00:00:00Z

  int64_t Seconds = kZeroSeconds;
  int32_t Nanos = 0;

  static FileTime Zero() { return FileTime{}; }
  bool IsZero() const { return Seconds == kZeroSeconds && Nanos == 0; }
  // Whole seconds since the Unix epoch, rounded down.
  int64_t Unix() const { return Seconds; }

  friend bool operator==(const FileTime&, const FileTime&) = default;
};

// RFC 3339 in UTC with whole seconds and the suffix Z, e.g. 2024-03-05T14:07:09Z.
std::string FormatRFC3339(int64_t unixSeconds);
inline std::string FormatRFC3339(const FileTime& t) { return FormatRFC3339(t.Seconds); }

// Whether a write after `readAt` could leave the file with the time stamp
// `mtime` it had when read: then only its content tells whether it changed.
bool StampMayHideChange(const FileTime& mtime, std::chrono::system_clock::time_point readAt);

// How long after a write its time stamp can still be given to the next one, for
// stamps with a sub-second part; zero where such stamps are not trusted to
// follow the clock. Each platform's file times say.
std::chrono::milliseconds FineStampWindow();

// The file's birth time where the file system keeps one, else its modification
// time; the zero time when the file cannot be examined. Links are followed.
FileTime getFileCreationTime(const std::string& path);
// The same for an open file.
FileTime getFileCreationTime(int fd);

}  // namespace kivrel::sync
