/*
 * POSIX backend of the atomic writes: the data goes to a mkostemp file beside the target, gets its
 * mode, is fsynced and closed, then is renamed or linked into place. The directory is fsynced
 * last, so the new name survives a crash as well. dirOf gives the directory for both the temporary
 * name and that final sync.
 */
#include "common/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>

#include <cerrno>

#include "common/os_error.h"
#include "common/unique_fd.h"

namespace kivrel {

namespace {

// "a/b" gives "a", "/x" gives "/", and a bare name gives ".".
std::string dirOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

bool WriteAll(int fd, const void* data, size_t len) {
  const char* p = static_cast<const char*>(data);
  while (len > 0) {
    ssize_t n = ::write(fd, p, len);
    if (n < 0) {
      // A call interrupted by a signal is retried; a short write moves on by what was written.
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

Status SyncDir(const std::string& dir) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return Fail(ErrnoError("open", dir, errno));
  if (::fsync(fd.get()) != 0) return Fail(ErrnoError("fsync", dir, errno));
  return {};
}

Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode, Publish how) {
  const std::string dir = dirOf(path);
  const std::string base = path.substr(path.find_last_of('/') + 1);
  // For "/etc/x" this gives "/etc/.x.tmp-XXXXXX"; under the root the extra slash is left out.
  std::string tmp = (dir == "/" ? "/." : dir + "/.") + base + ".tmp-XXXXXX";
  UniqueFd fd(::mkostemp(tmp.data(), O_CLOEXEC));
  if (!fd) return Fail(ErrnoError("create", tmp, errno));
  // Removes the temporary file on every way out; after a link it is a second name.
  struct Cleanup {
    const std::string& name;
    ~Cleanup() { ::unlink(name.c_str()); }
  } cleanup{tmp};

  if (::fchmod(fd.get(), mode) != 0) return Fail(ErrnoError("chmod", tmp, errno));
  if (!WriteAll(fd.get(), data.data(), data.size())) return Fail(ErrnoError("write", tmp, errno));
  if (::fsync(fd.get()) != 0) return Fail(ErrnoError("fsync", tmp, errno));
  if (fd.close() != 0) return Fail(ErrnoError("close", tmp, errno));
  if (how == Publish::Replace) {
    if (::rename(tmp.c_str(), path.c_str()) != 0) return Fail(ErrnoError("rename", path, errno));
  } else if (::link(tmp.c_str(), path.c_str()) != 0) {
    // An existing target counts as success: nothing is published, Cleanup removes the temporary
    // file, and the directory is not synced.
    if (errno == EEXIST) return {};
    return Fail(ErrnoError("create", path, errno));
  }
  // Reached only after a publish; a directory sync failure is returned even though the target
  // already has its new name.
  return SyncDir(dir);
}

}  // namespace kivrel
