// The configuration record, its defaults and checks, and the per-user
// configuration directory. The file itself (config.json) is read and written
// by config_file/config_file.h.
//
// Lists keep "absent" apart from "empty" because the file does: an absent
// list (std::nullopt) is written as JSON null, an engaged empty one as [].
// Use OrEmpty() to iterate without caring.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "config/connection.h"

namespace kivrel::config {

struct SyncFolder {
  std::string FolderPath;
  std::string CollectionID;
  // The folder's own extensions; absent or empty means the top-level list applies.
  std::optional<std::vector<std::string>> FileTypes;
  // Ignore patterns of this folder alone, added to the global ones.
  std::vector<std::string> IgnorePatterns = {};

  bool operator==(const SyncFolder&) const = default;
};

// Uploads a run keeps going at once.
inline constexpr int64_t kDefaultParallelUploads = 4;
inline constexpr int64_t kMinParallelUploads = 1;
inline constexpr int64_t kMaxParallelUploads = 8;

struct Config {
  std::string ServerURL;
  // Plain in memory; sealed only inside the file.
  std::string APIKey;
  std::optional<std::vector<SyncFolder>> SyncFolders;
  std::string SyncMode;
  int64_t SyncInterval = 0;
  std::optional<std::vector<std::string>> FileTypes;
  // kMinParallelUploads..kMaxParallelUploads; a file's value outside loads as the default.
  int64_t ParallelUploads = kDefaultParallelUploads;
  // Older files only: the single folder and its collection. Left out of the
  // file when empty.
  std::string FolderPath;
  std::string CollectionID;
  // What is left out of every folder, and when nothing runs. Each key is
  // written only while it differs from its default, so a file saved before
  // any of them was changed looks as it did.
  std::vector<std::string> IgnorePatterns;
  bool UseDefaultIgnores = true;
  bool SkipHidden = false;
  int64_t MaxFileSizeMb = 0;  // 0: no limit
  bool Paused = false;
  // A desktop notification for runs that succeed too, not only for failures.
  bool NotifyOnSuccess = false;
  // How the server is reached (config/connection.h), each written only while set:
  // a PEM file of CA certificates trusted besides the system's, one server
  // certificate trusted by its SHA-256 fingerprint, the proxy, and a cap on
  // the upload rate in KiB/s shared by the parallel uploads (0: none).
  std::string CACertFile;
  std::string TrustedCertSha256;
  std::string Proxy = std::string(kProxySystem);
  int64_t UploadLimitKBps = 0;

  bool operator==(const Config&) const = default;
};

// The list, or an empty one when absent.
template <typename T>
const std::vector<T>& OrEmpty(const std::optional<std::vector<T>>& list) {
  static const std::vector<T> empty;
  return list ? *list : empty;
}

// Mode "manual", interval 15, the 14 default extensions, an empty (not absent)
// folder list.
Config DefaultConfig();

// The 14 default extensions, in order.
const std::vector<std::string>& DefaultFileTypes();

// APPDATA when set, else $XDG_CONFIG_HOME, else $HOME/.config, joined with
// "Vorminthal-kivrel"; created private (0700) when missing.
Result<std::string> GetConfigDir();

// "parallelUploads must be between 1 and 8" unless it is.
Status ValidateParallelUploads(int64_t n);

// Checks presence of what a sync needs; the first failure in order is returned.
Status Validate(const Config& cfg);

// Checks the folder list a user saves: every path absolute ("folder path must
// be absolute: docs"), no folder twice, even for another collection ("folder
// configured twice: /d"), none inside another ("folder /d/sub lies inside
// folder /d"). Paths are compared lexically cleaned. The first problem in
// list order is returned.
Status ValidateFolders(const std::vector<SyncFolder>& folders);

// The folders a run may sync from a list that may break those rules (an
// older file): relative paths are left out, and of two entries that name the
// same folder or where one lies inside the other, the later one. Each
// left-out entry adds its problem to `problems` when given.
std::vector<SyncFolder> UsableFolders(const std::vector<SyncFolder>& folders,
                                      std::vector<std::string>* problems = nullptr);

}  // namespace kivrel::config
