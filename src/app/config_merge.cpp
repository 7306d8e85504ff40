/*
 * Merges the page's settings into a copy of the configuration in effect and returns that copy, or
 * the first failed check. MergeConfig handles the key, address, folder list and mode itself, then
 * hands the optional controls and connection settings to ApplyControls and ApplyConnection.
 * Settings absent from the input keep their current values, except the address, folder list and
 * mode, which always take the input's.
 */
#include "app/config_merge.h"

#include <utility>

#include "api/address.h"

namespace kivrel::app {

namespace cfg = kivrel::config;

std::vector<cfg::SyncFolder> FoldersFromInput(const std::vector<SyncFolderInput>& input,
                                              const std::vector<cfg::SyncFolder>& current) {
  std::vector<cfg::SyncFolder> folders;
  folders.reserve(input.size());
  for (const auto& f : input) {
    // Ignore patterns start empty and are filled just below.
    cfg::SyncFolder folder{f.FolderPath, f.CollectionID, f.FileTypes, {}};
    if (f.IgnorePatterns) {
      folder.IgnorePatterns = *f.IgnorePatterns;
    } else {
      for (const auto& old : current) {
        // Paths are matched as exact strings and the last match wins; a new folder sent without
        // patterns keeps none.
        if (old.FolderPath == f.FolderPath) folder.IgnorePatterns = old.IgnorePatterns;
      }
    }
    folders.push_back(std::move(folder));
  }
  return folders;
}

Status ApplyControls(const ConfigInput& input, cfg::Config& next) {
  // The sign is checked before any field is written, so a negative size changes nothing in next.
  if (input.MaxFileSizeMb && *input.MaxFileSizeMb < 0) return Fail("maxFileSizeMb must not be negative");
  if (input.IgnorePatterns) next.IgnorePatterns = *input.IgnorePatterns;
  if (input.UseDefaultIgnores) next.UseDefaultIgnores = *input.UseDefaultIgnores;
  if (input.SkipHidden) next.SkipHidden = *input.SkipHidden;
  if (input.NotifyOnSuccess) next.NotifyOnSuccess = *input.NotifyOnSuccess;
  if (input.MaxFileSizeMb) next.MaxFileSizeMb = *input.MaxFileSizeMb;
  return {};
}

Status ApplyConnection(const ConfigInput& input, cfg::Config& next) {
  // Only new values are checked: a CA file gone since it was saved must not
  // block saving everything else (each call then says it is gone).
  if (input.CACertFile && *input.CACertFile != next.CACertFile) {
    // An empty path clears the CA file without checking it.
    if (!input.CACertFile->empty()) KIVREL_TRY(cfg::ValidateCACertFile(*input.CACertFile));
    next.CACertFile = *input.CACertFile;
  }
  if (input.TrustedCertSha256) {
    if (input.TrustedCertSha256->empty()) {
      next.TrustedCertSha256.clear();
    } else {
      KIVREL_TRY_ASSIGN(next.TrustedCertSha256, cfg::ParseFingerprint(*input.TrustedCertSha256));
    }
  }
  if (input.Proxy) {
    KIVREL_TRY(cfg::ValidateProxy(*input.Proxy));
    next.Proxy = *input.Proxy;
  }
  if (input.UploadLimitKBps) {
    KIVREL_TRY(cfg::ValidateUploadLimit(*input.UploadLimitKBps));
    next.UploadLimitKBps = *input.UploadLimitKBps;
  }
  return {};
}

Result<cfg::Config> MergeConfig(const cfg::Config& current, const ConfigInput& input) {
  // Checked before the copy is made, so a bad count fails without any merge work.
  if (input.ParallelUploads) KIVREL_TRY(cfg::ValidateParallelUploads(*input.ParallelUploads));
  cfg::Config next = current;
  // The address gets its default scheme before the comparison, so an address typed without one
  // compares in the same form as the stored address.
  std::string serverURL = api::WithDefaultScheme(input.ServerURL);
  if (input.APIKey) {
    next.APIKey = *input.APIKey;
  } else if (serverURL != current.ServerURL && !current.APIKey.empty()) {
    return Fail("the API key must be entered again for a new server address");
  }
  next.ServerURL = std::move(serverURL);
  if (input.SyncFolders) {
    next.SyncFolders = FoldersFromInput(*input.SyncFolders, cfg::OrEmpty(current.SyncFolders));
  } else {
    // An absent folder list clears the folders instead of keeping the current ones.
    next.SyncFolders.reset();
  }
  next.SyncMode = input.SyncMode;
  // Validated after the merge, so the check sees the folder list exactly as it will be stored.
  KIVREL_TRY(cfg::ValidateFolders(cfg::OrEmpty(next.SyncFolders)));
  KIVREL_TRY(ApplyControls(input, next));
  KIVREL_TRY(ApplyConnection(input, next));
  // Zero or a negative interval leaves the current interval in place.
  if (input.SyncInterval > 0) next.SyncInterval = input.SyncInterval;
  if (input.FileTypes) next.FileTypes = *input.FileTypes;
  if (input.ParallelUploads) next.ParallelUploads = *input.ParallelUploads;
  return next;
}

}  // namespace kivrel::app
