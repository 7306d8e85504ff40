/*
 * Counts, per usable folder of a proposed configuration, the recorded files still on disk that the
 * proposed ignore rules or file types would leave out, and notes which global patterns match no
 * recorded file at all.
 */
#include "sync/removal_preview.h"

#include <algorithm>

#include "common/path.h"
#include "ignore/folder_rules.h"
#include "sync/delete_guard.h"
#include "sync/folder_files.h"
#include "sync/media_type.h"
#include "walk/tree_walk.h"

namespace kivrel::sync {

namespace {

// Negations and comments take nothing out by themselves.
bool excludes(std::string_view pattern) {
  // Leading blanks are skipped, so "  !keep" counts as a negation; an empty or all-blank pattern
  // excludes nothing.
  const auto first = pattern.find_first_not_of(" \t");
  return first != std::string_view::npos && pattern[first] != '!' && pattern[first] != '#';
}

}  // namespace

Result<RemovalPreview> PreviewRemovals(store::StateStore& store, const config::Config& proposed) {
  RemovalPreview preview;
  const auto& patterns = proposed.IgnorePatterns;
  // Each pattern gets a rule set of its own, so a match is credited to that pattern alone, across
  // every folder.
  std::vector<ignore::IgnoreRules> single(patterns.size());
  std::vector<bool> matched(patterns.size(), false);
  for (size_t i = 0; i < patterns.size(); ++i) single[i].Add(patterns[i]);

  for (const auto& folder : config::UsableFolders(config::OrEmpty(proposed.SyncFolders))) {
    auto records = store.ListSyncedFilesInFolder(folder.CollectionID, folder.FolderPath);
    if (!records) return FailWrap("failed to list synced files", records.error());
    const auto rules = ignore::FolderIgnoreRules(proposed, folder);
    const ExtensionSet extensions(FileTypesOf(proposed, folder));
    const std::string root = CleanPath(folder.FolderPath);
    FolderRemovals removals{folder.FolderPath, folder.CollectionID, 0, {}, {}};
    std::vector<std::string_view> paths;
    for (const auto& record : *records) {
      const auto relative = RelativeTo(root, record.LocalPath);
      if (!relative) continue;
      // Checked before the refusal test, so a folder whose ignore file is refused still shows
      // which patterns would match its files.
      for (size_t i = 0; i < patterns.size(); ++i)
        if (!matched[i] && single[i].ExcludesFile(*relative)) matched[i] = true;
      if (rules.Refusal()) continue;
      const bool leftOut = rules.ExcludesFile(*relative) || !extensions.Contains(FileExtension(*relative));
      // A file already gone is deleted whatever is saved; only what the
      // setting itself takes out is asked about here.
      if (!leftOut || !walk::Exists(record.LocalPath)) continue;
      paths.push_back(record.LocalPath);
      if (removals.Examples.size() < kHeldExamples) removals.Examples.push_back(record.LocalPath);
    }
    // A folder losing nothing is left out of the preview, so Folders holds only folders with a
    // nonzero Count.
    if (paths.empty()) continue;
    removals.Count = static_cast<int64_t>(paths.size());
    removals.Key = HoldKey(paths);
    preview.Folders.push_back(std::move(removals));
  }
  for (size_t i = 0; i < patterns.size(); ++i)
    if (!matched[i] && excludes(patterns[i])) preview.UnmatchedPatterns.push_back(patterns[i]);
  return preview;
}

}  // namespace kivrel::sync
