#include "config/fs_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kivrel::config {

std::string JoinPath(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

std::string Dirname(std::string_view path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

Status MakeDirs(const std::string& path, mode_t mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(ErrnoError("mkdir", path, ENOTDIR));
  }
  const std::string parent = Dirname(path);
  if (parent != path && parent != "." && parent != "/") {
    if (auto st2 = MakeDirs(parent, mode); !st2) return st2;
  }
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return Fail(ErrnoError("mkdir", path, errno));
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Fail(ErrnoError("mkdir", path, ENOTDIR));
  return {};
}

bool WriteAll(int fd, const void* data, size_t len) {
  const char* p = static_cast<const char*>(data);
  while (len > 0) {
    ssize_t n = ::write(fd, p, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

Status SyncDir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(ErrnoError("open", dir, errno));
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  if (rc != 0) return Fail(ErrnoError("fsync", dir, err));
  return {};
}

namespace {

Result<std::string> readFile(const std::string& path, int64_t maxSize) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Fail(ErrnoError("open", path, errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return Fail(ErrnoError("stat", path, err));
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return Fail(ErrnoError("read", path, EISDIR));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Failf("read {}: not a regular file", path);
  }
  if (st.st_size > maxSize) {
    ::close(fd);
    return Failf("read {}: file is too large ({} bytes)", path, static_cast<int64_t>(st.st_size));
  }
  std::string data;
  data.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return Fail(ErrnoError("read", path, err));
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
    if (static_cast<int64_t>(data.size()) > maxSize) {
      ::close(fd);
      return Failf("read {}: file is too large", path);
    }
  }
  ::close(fd);
  return data;
}

}  // namespace

Result<std::optional<std::string>> ReadFileLimited(const std::string& path, int64_t maxSize) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return Fail(ErrnoError("stat", path, errno));
  }
  auto data = readFile(path, maxSize);
  if (!data) return Fail(data.error());
  return std::move(*data);
}

Status WriteFileAtomic(const std::string& path, const std::string& data) {
  std::string target = path;
  struct stat lst {};
  if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
    // Keep a symbolic link in place and replace what it points at.
    if (char* real = ::realpath(path.c_str(), nullptr)) {
      target = real;
      std::free(real);
    }
  }
  mode_t mode = 0644;
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;

  const std::string dir = Dirname(target);
  std::string tmp = JoinPath(dir, "." + target.substr(target.find_last_of('/') + 1) + ".tmp-XXXXXX");
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return Fail(ErrnoError("create", tmp, errno));
  auto fail = [&](std::string_view op, int err) -> Status {
    ::close(fd);
    ::unlink(tmp.c_str());
    return Fail(ErrnoError(op, tmp, err));
  };
  if (::fchmod(fd, mode) != 0) return fail("chmod", errno);
  if (!WriteAll(fd, data.data(), data.size())) return fail("write", errno);
  if (::fsync(fd) != 0) return fail("fsync", errno);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return Fail(ErrnoError("close", tmp, err));
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return Fail(ErrnoError("rename", target, err));
  }
  return SyncDir(dir);
}

std::optional<std::string> ConfigDirLocation() {
  std::string base;
  const char* appdata = std::getenv("APPDATA");
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  if (appdata != nullptr && appdata[0] != '\0') {
    base = appdata;
  } else if (xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else if (home != nullptr && home[0] != '\0') {
    base = JoinPath(home, ".config");
  } else {
    return std::nullopt;
  }
  return JoinPath(base, kConfigDirName);
}

}  // namespace kivrel::config
