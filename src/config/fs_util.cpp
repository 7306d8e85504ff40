/*
 * Turns an errno failure into "op path: reason", with strerror's text lowered at its first letter,
 * for example "open /x: no such file or directory".
 */
#include "config/fs_util.h"

#include <cctype>
#include <cstring>

namespace kivrel::config {

Error ErrnoError(std::string_view op, std::string_view path, int err) {
  std::string reason = std::strerror(err);
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return Error(fmt::format("{} {}: {}", op, path, reason));
}

}  // namespace kivrel::config
