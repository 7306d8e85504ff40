/*
 * Backs the page's folder picker. ListDirectories resolves a path (home when empty), cleans it and
 * lists its child folders up to a cap. CheckFolder tests whether a path could be added as a sync
 * folder and reports any refusal as a reason code and detail text instead of an error. The ToJson
 * overloads shape both results for the page, adding each entry's full path.
 */
#include "app/folder_browser.h"

#include <fmt/format.h>

#include "common/path.h"

namespace kivrel::app {

namespace cfg = kivrel::config;

namespace {

std::string childPath(const std::string& folder, const std::string& name) {
  // Avoids a double slash at the root: "/" and "home" give "/home", "/data" and "x" give
  // "/data/x".
  return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

}  // namespace

Result<DirectoryListing> ListDirectories(const std::string& path) {
  std::string wanted = path;
  if (wanted.empty()) {
    KIVREL_TRY_ASSIGN(wanted, HomeDirectory());
  }
  if (!IsAbsolutePath(wanted)) return Failf("folder path must be absolute: {}", wanted);
  DirectoryListing out;
  out.Path = CleanSystemPath(wanted);
  out.Parent = ParentPath(out.Path);
  // At most kMaxListedDirectories entries come back; Truncated tells the page that more were left
  // out.
  KIVREL_TRY_ASSIGN(auto children, ListChildDirectories(out.Path, kMaxListedDirectories));
  out.Entries = std::move(children.Entries);
  out.Truncated = children.Truncated;
  return out;
}

FolderCheck CheckFolder(const std::string& path, const std::vector<cfg::SyncFolder>& configured,
                        const std::string& except) {
  FolderCheck out;
  // A relative path is kept as sent, so the refusal shows what the page gave.
  out.Path = IsAbsolutePath(path) ? CleanSystemPath(path) : path;
  // Fills in the reason and detail and returns the record by value; Path has already been set
  // above it.
  auto refuse = [&](std::string_view reason, std::string detail) {
    out.Reason = reason;
    out.Detail = std::move(detail);
    return out;
  };
  if (!IsAbsolutePath(out.Path))
    return refuse(kNotAbsolute, fmt::format("folder path must be absolute: {}", path));
  auto type = ProbePath(out.Path);
  // A probe that fails outright is reported as unreadable, with the probe's own message.
  if (!type) return refuse(kUnreadable, type.error().message());
  switch (*type) {
    case PathType::Missing:
      return refuse(kMissing, fmt::format("no such folder: {}", out.Path));
    case PathType::Link:
      return refuse(kLink, fmt::format("a link, not a folder: {}", out.Path));
    case PathType::Other:
      return refuse(kNotAFolder, fmt::format("not a folder: {}", out.Path));
    case PathType::Directory:
      break;
  }
  // The folder exists but cannot be listed, which gets the same unreadable reason as a failed
  // probe.
  if (!CanListDirectory(out.Path))
    return refuse(kUnreadable, fmt::format("folder cannot be read: {}", out.Path));

  // The same rule a save applies, against the folders a run would sync.
  std::vector<cfg::SyncFolder> others;
  for (auto& folder : cfg::UsableFolders(configured)) {
    // The folder being edited is left out so it cannot clash with itself; paths are compared by
    // PathKey, and an empty except leaves nothing out.
    if (except.empty() || PathKey(folder.FolderPath) != PathKey(except)) others.push_back(std::move(folder));
  }
  cfg::SyncFolder candidate;
  candidate.FolderPath = out.Path;
  others.push_back(std::move(candidate));
  // Any failure from ValidateFolders, the check a save runs, is reported under kOverlaps with its
  // message.
  if (auto fits = cfg::ValidateFolders(others); !fits) return refuse(kOverlaps, fits.error().message());
  return out;
}

nlohmann::json ToJson(const DirectoryListing& v) {
  nlohmann::json entries = nlohmann::json::array();
  for (const auto& e : v.Entries) {
    entries.push_back({{"name", e.Name},
                       {"path", childPath(v.Path, e.Name)},
                       {"readable", e.Readable},
                       {"hidden", e.Hidden}});
  }
  return {{"path", v.Path},
          {"parent", v.Parent ? nlohmann::json(*v.Parent) : nlohmann::json(nullptr)},
          {"entries", std::move(entries)},
          {"truncated", v.Truncated}};
}

nlohmann::json ToJson(const FolderCheck& v) {
  // ok is derived from the reason, so a record with no reason always reads as ok.
  return {{"path", v.Path}, {"ok", v.Reason.empty()}, {"reason", v.Reason}, {"detail", v.Detail}};
}

}  // namespace kivrel::app
