#include "ignore/folder_rules.h"

#include "common/escape.h"
#include "config/fs_util.h"

namespace kivrel::ignore {

namespace {

// An ignore file is a few lines; more than this is not one.
constexpr size_t kMaxIgnoreFile = 1 << 20;

// Missing is no rules; anything but a small regular file of UTF-8 text is refused.
Result<std::string> readIgnoreFile(const std::string& path) {
  KIVREL_TRY_ASSIGN(auto text, config::ReadFileLimited(path, kMaxIgnoreFile));
  if (!text) return std::string();
  // A file saved as UTF-16, or one that is not text at all, would give
  // patterns that match nothing.
  if (text->find('\0') != std::string::npos || !IsValidUtf8(*text))
    return Failf("read {}: not UTF-8 text", path);
  return std::move(*text);
}

}  // namespace

Result<IgnoreRules> LoadFolderIgnoreRules(const config::Config& cfg, const config::SyncFolder& folder) {
  IgnoreRules rules = FolderIgnoreRules(cfg, folder);
  if (rules.Refusal()) return Fail(*rules.Refusal());
  return rules;
}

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
  std::optional<Error> refused;
  if (auto text = readIgnoreFile(file); !text) {
    refused = text.error();
  } else if (auto added = rules.AddLines(*text); !added) {
    refused = Error::Wrap(fmt::format("read {}", file), added.error());
  }
  if (refused) {
    rules.Refuse(Error::Wrap("the folder's ignore file cannot be used", *refused));
    if (warning != nullptr) *warning = rules.Refusal()->message();
  }
  return rules;
}

}  // namespace kivrel::ignore
