/*
 * Defaults, presence checks and folder-list checks for the configuration. UsableFolders walks the
 * list once and compares each entry's PathKey only with entries it already accepted.
 * ValidateFolders reuses that walk and reports the first problem. GetConfigDir finds the directory
 * through ConfigDirLocation and creates it.
 */
#include "config/config.h"

#include "common/path.h"
#include "config/fs_util.h"

namespace kivrel::config {

namespace {

// A folder already accepted: compared by `key`, named by `shown`.
struct KeptFolder {
  std::string key;    // PathKey: on Windows letter case and separators do not count
  std::string shown;  // cleaned as written
};

// Why `folder` cannot be synced beside the `earlier` entries, or "".
std::string folderProblem(const std::vector<KeptFolder>& earlier, const std::string& path) {
  if (!IsAbsolutePath(path)) return fmt::format("folder path must be absolute: {}", path);
  const std::string key = PathKey(path);
  // "Inside" means strictly longer and starting at a separator boundary, so "/d2" is not inside
  // "/d". An outer key ending in '/', such as "C:/", already carries its separator.
  auto within = [](const std::string& inner, const std::string& outer) {
    return inner.size() > outer.size() && inner.starts_with(outer) &&
           (outer.back() == '/' || inner[outer.size()] == '/');
  };
  for (const auto& other : earlier) {
    // "Twice" is judged by key alone, so the same folder mapped to another collection still
    // clashes. On Windows, "C:\Docs" and "c:/docs" clash.
    if (other.key == key) return fmt::format("folder configured twice: {}", path);
    if (within(key, other.key)) return fmt::format("folder {} lies inside folder {}", path, other.shown);
    // Nesting is checked both ways: an earlier "/d/sub" with a later "/d" also clashes. The
    // message always names the inner folder first.
    if (within(other.key, key)) return fmt::format("folder {} lies inside folder {}", other.shown, path);
  }
  return {};
}

}  // namespace

const std::vector<std::string>& DefaultFileTypes() {
  static const std::vector<std::string> types = {".pdf",  ".txt",  ".md",   ".markdown", ".docx",
                                                 ".xlsx", ".pptx", ".rtf",  ".html",     ".htm",
                                                 ".xml",  ".csv",  ".json", ".eml"};
  return types;
}

Config DefaultConfig() {
  Config cfg;
  // The list is engaged but empty, so the file writes [] rather than null.
  cfg.SyncFolders = std::vector<SyncFolder>{};
  cfg.SyncMode = "manual";
  cfg.SyncInterval = 15;
  cfg.FileTypes = DefaultFileTypes();
  return cfg;
}

Result<std::string> GetConfigDir() {
  auto dir = ConfigDirLocation();
  if (!dir) return Fail("APPDATA environment variable not set");
  // The folder holds the key and the records of what was synced: private to
  // the user from the moment it exists.
  const std::string parent = Dirname(*dir);
  // MakeDirs gives every missing level the same mode. So the parent chain is made first with 0755,
  // and only the directory itself gets kConfigDirMode. A root or "." parent needs no creating.
  if (auto st = parent == "/" || parent == "." ? Status{} : MakeDirs(parent, 0755); !st) {
    return FailWrap("failed to create config directory", st.error());
  }
  if (auto st = MakeDirs(*dir, kConfigDirMode); !st)
    return FailWrap("failed to create config directory", st.error());
  return *dir;
}

Status ValidateParallelUploads(int64_t n) {
  if (n < kMinParallelUploads || n > kMaxParallelUploads)
    return Failf("parallelUploads must be between {} and {}", kMinParallelUploads, kMaxParallelUploads);
  return {};
}

Status Validate(const Config& cfg) {
  if (cfg.ServerURL.empty()) return Fail("serverUrl is required");
  if (cfg.APIKey.empty()) return Fail("apiKey is required");
  // An absent list counts as empty, so both forms fail the next check.
  const auto& folders = OrEmpty(cfg.SyncFolders);
  if (folders.empty()) return Fail("at least one sync folder is required");
  for (size_t i = 0; i < folders.size(); ++i) {
    // Entries are numbered from 1 for the user: the first entry is "sync folder 1".
    if (folders[i].FolderPath.empty()) return Failf("folderPath is required for sync folder {}", i + 1);
    if (folders[i].CollectionID.empty()) return Failf("collectionId is required for sync folder {}", i + 1);
  }
  return {};
}

Status ValidateFolders(const std::vector<SyncFolder>& folders) {
  std::vector<std::string> problems;
  UsableFolders(folders, &problems);
  // Every problem is collected, but only the first in list order is returned.
  if (!problems.empty()) return Fail(problems.front());
  return {};
}

std::vector<SyncFolder> UsableFolders(const std::vector<SyncFolder>& folders,
                                      std::vector<std::string>* problems) {
  std::vector<SyncFolder> out;
  std::vector<KeptFolder> kept;  // of `out`
  for (const auto& folder : folders) {
    if (std::string problem = folderProblem(kept, folder.FolderPath); !problem.empty()) {
      if (problems != nullptr) problems->push_back(std::move(problem));
      continue;
    }
    // Only accepted entries enter `kept`. For example, ["/d/sub", "/d", "/e"] keeps "/d/sub" and
    // "/e" and drops "/d".
    kept.push_back(KeptFolder{PathKey(folder.FolderPath), CleanPath(folder.FolderPath)});
    out.push_back(folder);
  }
  return out;
}

}  // namespace kivrel::config
