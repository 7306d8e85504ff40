/*
 * Builds one sync folder's ignore rules from the settings, the folder's own patterns and an ignore
 * file at its root. Also maps a path to its part below a root folder.
 */
#include "sync/folder_ignores.h"

#include "config/fs_util.h"

namespace kivrel::sync {

namespace {

// An ignore file is a few lines; more than this is not one.
constexpr size_t kMaxIgnoreFile = 1 << 20;

// Missing is no rules; anything but a small regular file is refused.
Result<std::string> readIgnoreFile(const std::string& path) {
  KIVREL_TRY_ASSIGN(auto text, config::ReadFileLimited(path, kMaxIgnoreFile));
  return text.value_or(std::string());
}

}  // namespace

IgnoreRules FolderIgnoreRules(const config::Config& cfg, const config::SyncFolder& folder,
                              std::string* warning) {
  // Cleared first, so a message from an earlier call never survives a clean read.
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
  // A file that cannot be read leaves the rules from the settings in force; only the warning says
  // so.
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
  // There must be a slash right after the root and something after it. With root "/a", both "/ab"
  // and "/a/" give nothing, while "/a/b" gives "b".
  if (path.size() <= root.size() + 1 || path[root.size()] != '/') return std::nullopt;
  return path.substr(root.size() + 1);
}

}  // namespace kivrel::sync
