/*
 * Lists, probes and locates directories through POSIX calls. ListChildDirectories opens the
 * directory once and reads it through a duplicated descriptor handed to fdopendir. It keeps only
 * real subdirectories, sorts them and trims them to the limit. It then tries an openat with
 * O_NOFOLLOW on each kept name to set Readable. ProbePath and CanListDirectory look at one path
 * without following a final link, and HomeDirectory prefers an absolute HOME over the password
 * entry.
 */
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "common/directory_entries.h"
#include "common/os_error.h"
#include "common/unique_fd.h"

namespace kivrel {

namespace {

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// d_type is trusted when the file system fills it in, and only DT_UNKNOWN costs an fstatat.
// AT_SYMLINK_NOFOLLOW makes a link to a directory count as not a directory.
bool isRealDirectory(int dirFd, const dirent& e) {
  if (e.d_type == DT_DIR) return true;
  if (e.d_type != DT_UNKNOWN) return false;
  struct stat st {};
  return ::fstatat(dirFd, e.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

Result<ChildDirectories> ListChildDirectories(const std::string& path, size_t limit) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return Fail(ErrnoError("open", path, errno));
  // fdopendir takes over the descriptor it is given, so a duplicate is handed over and `fd` stays
  // usable for fstatat and openat.
  const int dirFd = ::dup(fd.get());
  if (dirFd < 0) return Fail(ErrnoError("dup", path, errno));
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(dirFd));
  if (!dir) {
    // errno is saved before close can change it; `dir` is null here, so dirFd is still ours to
    // close.
    const int err = errno;
    ::close(dirFd);
    return Fail(ErrnoError("opendir", path, err));
  }
  std::vector<std::string> names;
  // readdir returns null both at the end and on failure, and only a nonzero errno tells them
  // apart, so errno is cleared before each call.
  errno = 0;
  while (const dirent* e = ::readdir(dir.get())) {
    const std::string_view name = e->d_name;
    if (name != "." && name != ".." && isRealDirectory(fd.get(), *e)) names.emplace_back(name);
    errno = 0;
  }
  if (errno != 0) return Fail(ErrnoError("readdir", path, errno));
  std::ranges::sort(names);
  ChildDirectories out;
  out.Truncated = names.size() > limit;
  // Trimming after the sort keeps the smallest names by byte order; five names with limit 3 keep
  // the first three.
  if (out.Truncated) names.resize(limit);
  out.Entries.reserve(names.size());
  for (auto& name : names) {
    UniqueFd child(::openat(fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    const bool hidden = name.starts_with('.');
    out.Entries.push_back(ChildDirectory{std::move(name), child.valid(), hidden});
  }
  return out;
}

Result<PathType> ProbePath(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return PathType::Missing;
    return Fail(ErrnoError("lstat", path, errno));
  }
  if (S_ISLNK(st.st_mode)) return PathType::Link;
  return S_ISDIR(st.st_mode) ? PathType::Directory : PathType::Other;
}

bool CanListDirectory(const std::string& path) {
  return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)).valid();
}

Result<std::string> HomeDirectory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return std::string(home);
  passwd entry{};
  passwd* found = nullptr;
  std::array<char, 4096> buffer{};
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/')
    return std::string(found->pw_dir);
  return Fail("no home folder is set");
}

}  // namespace kivrel
