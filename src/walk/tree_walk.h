// The directory walk shared by the folder scan and the watcher's registration:
// iterative, depth first, pre-order, names of each directory in ascending
// byte order, links below the root never followed, and a bounded number of
// open directory descriptors at any depth. The platform's calls live in
// its backends (tree_walk_getdents.cpp, tree_walk_windows.cpp) alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"

namespace kivrel::walk {

enum class Kind { Directory, File, Link, Other };

// An entry's own information; a link below the root is not followed.
struct Info {
  int64_t Seconds = 0;  // modification time, whole seconds since the Unix epoch
  int32_t Nanos = 0;
  int64_t Size = 0;
};

class Walker;

// One entry met by the walk; valid only during the visitor's call.
class Entry {
 public:
  std::string_view Path() const { return path_; }
  std::string_view Name() const { return name_; }
  Kind kind() const { return kind_; }
  bool IsRoot() const { return root_; }
  // Fails as "stat <path>: <reason>".
  Result<Info> Stat() const;
  // Names the entry for a call by path made during the visit; unlike Path()
  // its length does not grow with the depth.
  const char* ShortPath() const;

 private:
  friend class Walker;
  Entry(const Walker* walker, std::string_view path, std::string_view name, Kind kind, bool root)
      : walker_(walker), path_(path), name_(name), kind_(kind), root_(root) {}
  const Walker* walker_ = nullptr;
  std::string_view path_;
  std::string_view name_;
  Kind kind_ = Kind::Other;
  bool root_ = false;
};

class Visitor {
 public:
  virtual ~Visitor() = default;
  // Each directory, the root first, before it is read. Setting `descend` to
  // false skips its subtree; an error ends the walk.
  virtual Status Directory(const Entry& dir, bool& descend) = 0;
  // Every entry that is not a directory, and a root that is not one.
  virtual Status Other(const Entry& /*entry*/) { return {}; }
  // A directory below the root that cannot be opened or read: an error
  // ends the walk, success skips its subtree.
  virtual Status Unreadable(const Entry& /*dir*/, const Error& error) { return Fail(error); }
};

struct Options {
  // At least 2; deeper directories are reached again through their children.
  size_t MaxOpenDirs = 64;
  // Only directories matter: Other() is never called, and a directory whose
  // link count tells how many subdirectories it has is read only until all
  // of them were found.
  bool DirectoriesOnly = false;
  // A root that cannot be opened visits nothing and is no error.
  bool RootMayBeMissing = false;
};

// Walks `root`, which is followed when it is a link. Entries are named by
// `display` joined with their path below the root ("" joins nothing). A
// root that cannot be opened fails as "open <root>: <reason>"; a root that
// is not a directory is handed to Other() under `root` as written.
Status Walk(const std::string& root, const std::string& display, Visitor& visitor,
            const Options& options = {});

// Whether `path` is a directory; a link counts only when `followLinks`.
bool IsDirectory(const std::string& path, bool followLinks);
// Whether anything is at `path` (a link counts as itself, dangling or not).
bool Exists(const std::string& path);
// Whether `path` is a directory, not a link, that this process may read.
bool IsReadableDirectory(const std::string& path);

}  // namespace kivrel::walk
