#include <fcntl.h>
#include <sys/stat.h>

#include "sync/file_time.h"

namespace kivrel::sync {

namespace {

FileTime creationTimeAt(int dirFd, const char* path, int flags) {
  struct statx stx {};
  if (::statx(dirFd, path, flags | AT_STATX_SYNC_AS_STAT, STATX_BTIME | STATX_MTIME, &stx) == 0) {
    if (stx.stx_mask & STATX_BTIME) {
      return FileTime{stx.stx_btime.tv_sec, static_cast<int32_t>(stx.stx_btime.tv_nsec)};
    }
    if (stx.stx_mask & STATX_MTIME) {
      return FileTime{stx.stx_mtime.tv_sec, static_cast<int32_t>(stx.stx_mtime.tv_nsec)};
    }
  }
  // Kernels without statx, or a file system that reports neither time.
  struct stat st {};
  if (::fstatat(dirFd, path, &st, flags & AT_EMPTY_PATH) != 0) return FileTime::Zero();
  return FileTime{st.st_mtim.tv_sec, static_cast<int32_t>(st.st_mtim.tv_nsec)};
}

}  // namespace

// Linux stamps files from its coarse clock, one tick (1 to 10 ms) behind the
// real one; the rest is room for a network file system's clock running late.
std::chrono::milliseconds FineStampWindow() { return std::chrono::milliseconds(100); }

FileTime getFileCreationTime(const std::string& path) { return creationTimeAt(AT_FDCWD, path.c_str(), 0); }

FileTime getFileCreationTime(int fd) { return creationTimeAt(fd, "", AT_EMPTY_PATH); }

}  // namespace kivrel::sync
