/*
 * lstat on the path itself tells whether it is a link, and only then is stat used to reach the
 * target. The target's device and inode become the identity, while IsLink records the kind of the
 * path itself.
 */
#include <sys/stat.h>

#include <cerrno>

#include "common/folder_identity.h"
#include "common/os_error.h"

namespace kivrel {

Result<std::optional<FolderIdentity>> ReadFolderIdentity(const std::string& path) {
  struct stat own {};
  if (::lstat(path.c_str(), &own) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    return Fail(ErrnoError("lstat", path, errno));
  }
  struct stat target = own;
  if (S_ISLNK(own.st_mode) && ::stat(path.c_str(), &target) != 0) {
    // A dangling link lands here and reads as nothing there.
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    return Fail(ErrnoError("stat", path, errno));
  }
  return FolderIdentity{static_cast<uint64_t>(target.st_dev), static_cast<uint64_t>(target.st_ino),
                        S_ISLNK(own.st_mode)};
}

}  // namespace kivrel
