#include "config/fs_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "common/unique_fd.h"

namespace kivrel::config {

// Joins a folder and a name: "a" and "b" give "a/b", and "a/" with "b" gives no double slash. An
// empty dir gives the name alone.
std::string JoinPath(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

// "x" gives ".", "/x" gives "/", and "/a/b" gives "/a"; a trailing slash counts, so "/a/" gives
// "/a".
std::string Dirname(std::string_view path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

Status MakeDirs(const std::string& path, mode_t mode) {
  struct stat st {};
  // An existing path passes only as a directory; stat follows links, so a link to a directory
  // passes too.
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(ErrnoError("mkdir", path, ENOTDIR));
  }
  const std::string parent = Dirname(path);
  // Recursion creates the topmost missing level first; it stops at "." and "/", which always
  // exist.
  if (parent != path && parent != "." && parent != "/") {
    KIVREL_TRY(MakeDirs(parent, mode));
  }
  // EEXIST covers another process creating the directory between the stat and the mkdir. The stat
  // that follows confirms that a directory is what exists.
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return Fail(ErrnoError("mkdir", path, errno));
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Fail(ErrnoError("mkdir", path, ENOTDIR));
  return {};
}

namespace {

Result<std::string> readFile(const std::string& path, int64_t maxSize) {
  // O_NONBLOCK keeps open from hanging on a FIFO before the type check below rejects it.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return Fail(ErrnoError("open", path, errno));
  struct stat st {};
  // fstat on the open descriptor inspects the very file that will be read, not whatever the name
  // points at later.
  if (::fstat(fd.get(), &st) != 0) return Fail(ErrnoError("stat", path, errno));
  if (S_ISDIR(st.st_mode)) return Fail(ErrnoError("read", path, EISDIR));
  if (!S_ISREG(st.st_mode)) return Failf("read {}: not a regular file", path);
  // This first limit uses the size the file reports. The loop checks again while reading, as the
  // file can grow after fstat.
  if (st.st_size > maxSize) {
    return Failf("read {}: file is too large ({} bytes)", path, static_cast<int64_t>(st.st_size));
  }
  std::string data;
  data.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(ErrnoError("read", path, errno));
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
    if (static_cast<int64_t>(data.size()) > maxSize) return Failf("read {}: file is too large", path);
  }
  return data;
}

}  // namespace

Result<std::optional<std::string>> ReadFileLimited(const std::string& path, int64_t maxSize) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    const int err = errno;
    // A link to nothing is there all the same; only no entry at all is "none".
    if (err == ENOTDIR) return std::nullopt;
    // stat reported ENOENT, yet if lstat finds an entry, it is a link to nothing. If lstat fails
    // too, there is truly no entry.
    if (err == ENOENT && ::lstat(path.c_str(), &st) != 0) return std::nullopt;
    if (err == ENOENT) return Failf("read {}: the link points to nothing", path);
    return Fail(ErrnoError("stat", path, err));
  }
  auto data = readFile(path, maxSize);
  if (!data) return Fail(data.error());
  return std::move(*data);
}

Status ReplaceContents(const std::string& path, std::string_view data, mode_t mode) {
  std::string target = path;
  struct stat lst {};
  // Only a link at the last component is resolved. If realpath fails, for example on a link to
  // nothing, the target stays the link's own path.
  if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
    if (char* real = ::realpath(path.c_str(), nullptr)) {
      target = real;
      std::free(real);
    }
  }
  return WriteFileAtomic(target, data, mode);
}

void TightenAccess(const std::string& path, mode_t mode) {
  struct stat st {};
  // chmod runs only when group or other bits are set, and a failed chmod is ignored.
  if (::stat(path.c_str(), &st) == 0 && (st.st_mode & 077) != 0) (void)::chmod(path.c_str(), mode);
}

std::optional<std::string> ConfigDirLocation() {
  std::string base;
  const char* appdata = std::getenv("APPDATA");
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  // APPDATA is taken first even on POSIX; XDG_CONFIG_HOME counts only when it is absolute, as the
  // XDG rules require.
  if (appdata != nullptr && appdata[0] != '\0') {
    base = appdata;
  } else if (xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else if (home != nullptr && home[0] != '\0') {
    // For example, HOME=/home/u gives "/home/u/.config" with kConfigDirName joined below it.
    base = JoinPath(home, ".config");
  } else {
    return std::nullopt;
  }
  return JoinPath(base, kConfigDirName);
}

}  // namespace kivrel::config
