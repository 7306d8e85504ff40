// The folder scan over the shared directory walk: depth first, pre-order,
// names of each directory in ascending byte order, links below the folder
// skipped (never followed), information taken from the walk itself.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "common/path.h"
#include "config/config.h"
#include "ignore/patterns.h"
#include "sync/file_time.h"

namespace kivrel::sync {

// Extensions matched exactly as written: leading dot, letter case and all.
class ExtensionSet {
 public:
  explicit ExtensionSet(const std::vector<std::string>& extensions);
  bool Contains(std::string_view extension) const { return set_.find(extension) != set_.end(); }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_set<std::string, Hash, std::equal_to<>> set_;
};

// The extensions a folder takes: its own list, else the global one, else the defaults.
const std::vector<std::string>& FileTypesOf(const config::Config& settings, const config::SyncFolder& folder);

// Called for each kept file with its full path, its own name, its modification
// time and its size. The views are valid only during the call.
using FileVisitor =
    std::function<void(std::string_view path, std::string_view name, const FileTime& modTime, int64_t size)>;

// Called for each file (of the wanted extensions, not excluded) and each
// directory whose name is not valid UTF-8, with its full path as found: such a
// name cannot be sent to the server, where different names would end up the
// same. A directory so named is not entered.
using BadNameVisitor = std::function<void(std::string_view path, bool isDirectory)>;

// The problem line for such an entry, its bytes escaped.
std::string BadNameMessage(std::string_view path, bool isDirectory);

// A directory below the root that could not be read, and why.
struct UnreadableDir {
  std::string Path;
  std::string Message;
};

// Walks `root`, calling `visit` for every file whose extension is in `extensions`.
// A root that is a file yields that file alone, under the path as written; paths
// below a directory root are the cleaned root joined with the relative path.
// Stops with the error of the root, or with the cancellation error; a
// directory below the root that cannot be listed is skipped and, when
// `unreadable` is given, named there (otherwise it stops the walk); an entry
// whose information cannot be read is skipped. Links below the root are skipped and, when `skippedLinks` is
// given, counted there. Entries that `ignore` excludes, matched on their path
// below the root, are left out; an excluded directory is not read at all.
// Rules with a refusal (IgnoreRules::Refusal) fail the walk before it starts.
// When `badName` is given, entries whose names are not valid UTF-8 go to it
// instead of `visit`; without it they are visited like any other.
Status WalkFiles(const Context& ctx, const std::string& root, const ExtensionSet& extensions,
                 const FileVisitor& visit, size_t* skippedLinks = nullptr,
                 const ignore::IgnoreRules* ignore = nullptr,
                 std::vector<UnreadableDir>* unreadable = nullptr, const BadNameVisitor& badName = nullptr);

using kivrel::CleanPath;

}  // namespace kivrel::sync
