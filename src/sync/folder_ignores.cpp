#include "sync/folder_ignores.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/os_error.h"
#include "common/unique_fd.h"

namespace kivrel::sync {

namespace {

// An ignore file is a few lines; more than this is not one.
constexpr size_t kMaxIgnoreFile = 1 << 20;

Result<std::string> readIgnoreFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT || errno == ENOTDIR) return std::string();
    return Fail(ErrnoError("open", path, errno));
  }
  std::string text;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(ErrnoError("read", path, errno));
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    if (text.size() > kMaxIgnoreFile) return Failf("read {}: file is too large", path);
  }
  return text;
}

}  // namespace

IgnoreRules FolderIgnoreRules(const config::Config& cfg, const config::SyncFolder& folder,
                              std::string* warning) {
  if (warning != nullptr) warning->clear();
  IgnoreRules rules;
  if (cfg.UseDefaultIgnores) rules.AddAll(IgnoreRules::BuiltinPatterns());
  if (cfg.SkipHidden) rules.Add(".*");
  rules.AddAll(cfg.IgnorePatterns);
  rules.AddAll(folder.IgnorePatterns);
  std::string file = folder.FolderPath;
  if (!file.ends_with('/')) file += '/';
  file += kIgnoreFileName;
  auto text = readIgnoreFile(file);
  if (text) {
    rules.AddLines(*text);
  } else if (warning != nullptr) {
    *warning = text.error().message();
  }
  return rules;
}

std::optional<std::string_view> RelativeTo(std::string_view root, std::string_view path) {
  while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
  if (root.empty() || root == ".") return path.empty() ? std::nullopt : std::optional(path);
  if (!path.starts_with(root)) return std::nullopt;
  if (root == "/") return path.size() > 1 ? std::optional(path.substr(1)) : std::nullopt;
  if (path.size() <= root.size() + 1 || path[root.size()] != '/') return std::nullopt;
  return path.substr(root.size() + 1);
}

}  // namespace kivrel::sync
