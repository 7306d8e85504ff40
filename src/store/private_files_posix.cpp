/*
 * Makes the state database private to its owner on POSIX: created 0600 when missing, and any of
 * it, its -wal and its -shm file that exists with group or other bits keeps only the owner's.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "common/os_error.h"
#include "common/unique_fd.h"
#include "store/private_files.h"

namespace kivrel::store {

Status MakePrivate(const std::string& path, logger::Logger& log) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd) return Fail(ErrnoError("open", path, errno));
  for (const std::string& file : {path, path + "-wal", path + "-shm"}) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || (st.st_mode & 077) == 0) continue;
    if (::chmod(file.c_str(), st.st_mode & 0700) != 0) return Fail(ErrnoError("chmod", file, errno));
    log.Infof("State store: made {} private to its owner", file);
  }
  return {};
}

std::FILE* OpenPrivateForAppend(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (!fd) return nullptr;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return nullptr;
  // Keeping mode & 0700 turns e.g. 0644 into 0600.
  if ((st.st_mode & 077) != 0 && ::fchmod(fd.get(), st.st_mode & 0700) != 0) return nullptr;
  std::FILE* file = ::fdopen(fd.get(), "ab");
  // The descriptor is released only once the FILE owns it.
  if (file != nullptr) (void)fd.release();
  return file;
}

}  // namespace kivrel::store
