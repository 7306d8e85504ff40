#include "common/path.h"

namespace kivrel {

bool IsAbsolutePath(std::string_view path) { return !path.empty() && path.front() == '/'; }

std::string PathKey(std::string_view path) { return CleanPath(path); }

bool IsSameOrBelow(std::string_view path, std::string_view folder) {
  if (folder.empty() || !path.starts_with(folder)) return false;
  return path.size() == folder.size() || folder.back() == '/' || path[folder.size()] == '/';
}

}  // namespace kivrel
