#include "ignore/folder_rules.h"

#include "config/fs_util.h"

namespace kivrel::ignore {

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

}  // namespace kivrel::ignore
