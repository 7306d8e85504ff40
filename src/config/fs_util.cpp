#include "config/fs_util.h"

#include <sys/stat.h>

#include <cerrno>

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
    KIVREL_TRY(MakeDirs(parent, mode));
  }
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return Fail(ErrnoError("mkdir", path, errno));
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Fail(ErrnoError("mkdir", path, ENOTDIR));
  return {};
}

}  // namespace kivrel::config
