// Windows keeps a real creation time for every file.
#include <io.h>
#include <windows.h>

#include "common/unique_handle.h"
#include "common/wide.h"
#include "sync/file_time.h"

namespace kivrel::sync {

namespace {

FileTime creationTimeOf(HANDLE h) {
  FILETIME created{}, written{};
  if (h == INVALID_HANDLE_VALUE || !GetFileTime(h, &created, nullptr, &written)) return FileTime::Zero();
  const UnixTime t = UnixTimeOf((created.dwHighDateTime | created.dwLowDateTime) != 0 ? created : written);
  return FileTime{t.Seconds, t.Nanos};
}

}  // namespace

// A directory listing may show a write's time stamp only once the writer
// closes the file, so a stamp there does not follow the clock.
std::chrono::milliseconds FineStampWindow() { return std::chrono::milliseconds(0); }

FileTime getFileCreationTime(const std::string& path) {
  UniqueHandle h(CreateFileW(Widen(path).c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return creationTimeOf(h.get());
}

FileTime getFileCreationTime(int fd) { return creationTimeOf(reinterpret_cast<HANDLE>(_get_osfhandle(fd))); }

}  // namespace kivrel::sync
