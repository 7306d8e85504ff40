/*
 * Opens a file for upload on POSIX and describes it through fstat on the open descriptor, so size
 * and times belong to the very file being read; the descriptor leaves the UniqueFd only after
 * every check has passed.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "common/os_error.h"
#include "common/unique_fd.h"
#include "sync/upload_source.h"

namespace kivrel::sync {

Result<UploadSource> OpenUploadSource(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    // O_NOFOLLOW makes open fail with ELOOP when the last path component is a symbolic link.
    if (errno == ELOOP) return Failf("open {}: is a link", path);
    return Fail(ErrnoError("open", path, errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Fail(ErrnoError("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return Failf("open {}: not a regular file", path);
  // Reading a regular file ignores O_NONBLOCK; clear it anyway for clarity.
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  UploadSource out;
  out.ModTime = FileTime{st.st_mtim.tv_sec, static_cast<int32_t>(st.st_mtim.tv_nsec)};
  out.Created = getFileCreationTime(fd.get());
  out.Size = static_cast<int64_t>(st.st_size);
  out.Fd = fd.release();
  return out;
}

}  // namespace kivrel::sync
