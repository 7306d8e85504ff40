/*
 * POSIX forms of the path helpers: only a leading '/' makes a path absolute, and keys are the
 * cleaned path itself, so comparisons are byte-exact and case-sensitive.
 */
#include "common/path.h"

namespace kivrel {

bool IsAbsolutePath(std::string_view path) { return !path.empty() && path.front() == '/'; }

std::string CleanSystemPath(std::string_view path) { return CleanPath(path); }

std::optional<std::string> ParentPath(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || path == "/") return std::nullopt;
  return std::string(slash == 0 ? std::string_view("/") : path.substr(0, slash));
}

std::string PathKey(std::string_view path) { return CleanPath(path); }

bool IsSameOrBelow(std::string_view path, std::string_view folder) {
  if (folder.empty() || !path.starts_with(folder)) return false;
  // The character after the folder must be '/', so "/data2" is not below "/data"; a folder that
  // ends in '/' already supplies the boundary.
  return path.size() == folder.size() || folder.back() == '/' || path[folder.size()] == '/';
}

}  // namespace kivrel
