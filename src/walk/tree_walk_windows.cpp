// Windows backend of the directory walk: each directory is listed whole with
// FindFirstFileExW and closed before its entries are visited, so no handle
// stays open and MaxOpenDirs has nothing to bound. Entries below the root are
// joined with '/', which every Windows call takes, so the paths match the
// POSIX build's. A reparse point that is a symbolic link or a junction is a
// link; other reparse points (cloud placeholders) are what they hold.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/unique_handle.h"
#include "common/wide.h"
#include "walk/tree_walk.h"

namespace kivrel::walk {

namespace {

bool isLinkTag(DWORD attrs, DWORD tag) {
  return (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         (tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT);
}

// The link test comes first, so a linked directory is a Link, never a Directory, and is not
// descended. Devices are Other, and everything else is a File.
Kind kindOf(DWORD attrs, DWORD tag) {
  if (isLinkTag(attrs, tag)) return Kind::Link;
  if ((attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) return Kind::Directory;
  if ((attrs & FILE_ATTRIBUTE_DEVICE) != 0) return Kind::Other;
  return Kind::File;
}

Info infoOf(const FILETIME& written, DWORD sizeHigh, DWORD sizeLow) {
  const UnixTime t = UnixTimeOf(written);
  return Info{t.Seconds, t.Nanos, static_cast<int64_t>((static_cast<uint64_t>(sizeHigh) << 32) | sizeLow)};
}

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// Either separator ends a component: "C:\\a\\b\\" gives "b", "a" gives "a", and a lone separator
// stays.
std::string_view baseName(std::string_view path) {
  while (path.size() > 1 && isSeparator(path.back())) path.remove_suffix(1);
  const size_t slash = path.find_last_of("/\\");
  if (slash != std::string_view::npos && path.size() > 1) path.remove_prefix(slash + 1);
  return path;
}

// One entry of a listing: its UTF-8 name and the kind decided from its find data.
struct Item {
  std::string name;
  Kind kind;
};

// The entries of `dir`, sorted by their UTF-8 bytes.
Result<std::vector<Item>> list(const std::string& dir, bool directoriesOnly) {
  std::wstring pattern = Widen(dir);
  // The pattern is dir plus "*", with a backslash added only when dir lacks a separator: "a/b"
  // gives "a/b\\*".
  if (!pattern.empty() && pattern.back() != L'/' && pattern.back() != L'\\') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW data{};
  // FindExInfoBasic omits the short 8.3 names, and FIND_FIRST_EX_LARGE_FETCH asks for larger
  // batches.
  HANDLE h = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                              FIND_FIRST_EX_LARGE_FETCH);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND) return std::vector<Item>{};  // no entries at all
    return Fail(SystemError("open", dir, err));
  }
  std::vector<Item> items;
  DWORD err = ERROR_NO_MORE_FILES;
  do {
    const wchar_t* n = data.cFileName;
    if (n[0] == L'.' && (n[1] == 0 || (n[1] == L'.' && n[2] == 0))) continue;
    // For a reparse point, the find data reports its tag in dwReserved0.
    const Kind kind = kindOf(data.dwFileAttributes, data.dwReserved0);
    if (directoriesOnly && kind != Kind::Directory) continue;
    items.push_back(Item{Narrow(n), kind});
  } while (FindNextFileW(h, &data) || (err = GetLastError()) != ERROR_NO_MORE_FILES);
  FindClose(h);
  if (err != ERROR_NO_MORE_FILES) return Fail(SystemError("readdirent", dir, err));
  // std::string comparison orders by char_traits, which compares as unsigned bytes, so the UTF-8
  // names come out in ascending byte order.
  std::ranges::sort(items, [](const Item& a, const Item& b) { return a.name < b.name; });
  return items;
}

}  // namespace

// Keeps an explicit stack of fully listed frames. Each frame records the lengths path_ and real_
// had when it was pushed, so each entry's name is appended after truncating to them.
class Walker {
 public:
  Walker(Visitor& visitor, const Options& options) : visitor_(visitor), options_(options) {}

  Status run(const std::string& root, const std::string& display);

  // The root, or any entry when real_ is empty, is queried by opening root_ with backup semantics,
  // which lets CreateFileW open a directory. Other entries are read by their real_ path; errors
  // name the display path either way.
  Result<Info> stat(const Entry& e) const {
    const std::string path(e.path_);
    if (e.root_ || real_.empty()) {
      // The root is followed when it is a link.
      UniqueHandle h(CreateFileW(Widen(root_).c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
      BY_HANDLE_FILE_INFORMATION fi{};
      if (!h || !GetFileInformationByHandle(h.get(), &fi))
        return Fail(SystemError("stat", path, GetLastError()));
      return infoOf(fi.ftLastWriteTime, fi.nFileSizeHigh, fi.nFileSizeLow);
    }
    WIN32_FILE_ATTRIBUTE_DATA fa{};
    if (!GetFileAttributesExW(Widen(real_).c_str(), GetFileExInfoStandard, &fa))
      return Fail(SystemError("stat", path, GetLastError()));
    return infoOf(fa.ftLastWriteTime, fa.nFileSizeHigh, fa.nFileSizeLow);
  }

  // The returned pointer is into short_, which the next call overwrites.
  const char* shortPath(const Entry& e) const {
    short_.assign(e.root_ ? root_ : real_);
    return short_.c_str();
  }

 private:
  struct Frame {
    std::vector<Item> items;
    size_t next = 0;
    size_t pathLen = 0;  // length of path_ up to and with the separator after it
    size_t realLen = 0;  // the same for real_
  };

  Entry entry(std::string_view path, std::string_view name, Kind kind, bool root) const {
    return Entry(this, path, name, kind, root);
  }

  Visitor& visitor_;
  const Options options_;
  std::string root_;
  std::string path_;  // the entry's path as the visitor sees it
  std::string real_;  // the same below root_, for the system's calls
  mutable std::string short_;
};

Result<Info> Entry::Stat() const { return walker_->stat(*this); }

const char* Entry::ShortPath() const { return walker_->shortPath(*this); }

Status Walker::run(const std::string& root, const std::string& display) {
  root_ = root;
  const DWORD attrs = GetFileAttributesW(Widen(root).c_str());
  // A root that cannot be queried fails as "open <root>: <reason>", or visits nothing under
  // RootMayBeMissing.
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    if (options_.RootMayBeMissing) return {};
    return Fail(SystemError("open", root, GetLastError()));
  }
  if ((attrs & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    // A root that is not a directory visits nothing when DirectoriesOnly or RootMayBeMissing is
    // set; otherwise Other() receives it under root as written.
    if (options_.DirectoriesOnly || options_.RootMayBeMissing) return {};
    return visitor_.Other(entry(root, baseName(root), Kind::File, true));
  }
  // path_ and real_ end in a separator unless empty, so display "docs" with entry "a" gives
  // "docs/a", while an empty display gives "a".
  const std::string rootPath = display.empty() ? std::string(".") : display;
  path_ = display;
  if (!path_.empty() && !isSeparator(path_.back())) path_.push_back('/');
  real_ = root;
  if (!real_.empty() && !isSeparator(real_.back())) real_.push_back('/');

  bool descend = true;
  // The root's Directory() call comes before it is listed, and descend false ends the walk with
  // success.
  KIVREL_TRY(visitor_.Directory(entry(rootPath, baseName(rootPath), Kind::Directory, true), descend));
  if (!descend) return {};
  auto listed = list(root, options_.DirectoriesOnly);
  if (!listed) {
    return visitor_.Unreadable(entry(rootPath, baseName(rootPath), Kind::Directory, true), listed.error());
  }

  std::vector<Frame> stack;
  stack.push_back(Frame{std::move(*listed), 0, path_.size(), real_.size()});
  while (!stack.empty()) {
    // top and item are used only before this iteration's push_back, which may move the frames.
    Frame& top = stack.back();
    if (top.next == top.items.size()) {
      stack.pop_back();
      continue;
    }
    const Item& item = top.items[top.next++];
    // Truncating both paths to the frame's lengths drops the previous sibling's name, so "docs/a"
    // becomes "docs/b".
    path_.resize(top.pathLen);
    path_.append(item.name);
    real_.resize(top.realLen);
    real_.append(item.name);
    const std::string_view name = std::string_view(path_).substr(top.pathLen);
    const Entry e = entry(path_, name, item.kind, false);
    if (item.kind != Kind::Directory) {
      if (!options_.DirectoriesOnly) KIVREL_TRY(visitor_.Other(e));
      continue;
    }
    descend = true;
    KIVREL_TRY(visitor_.Directory(e, descend));
    if (!descend) continue;
    // A subdirectory is listed whole through real_ before its entries are visited. When listing
    // fails, success from Unreadable() skips it and failure ends the walk.
    auto children = list(real_, options_.DirectoriesOnly);
    if (!children) {
      KIVREL_TRY(visitor_.Unreadable(e, children.error()));
      continue;
    }
    path_.push_back('/');
    real_.push_back('/');
    stack.push_back(Frame{std::move(*children), 0, path_.size(), real_.size()});
  }
  return {};
}

Status Walk(const std::string& root, const std::string& display, Visitor& visitor, const Options& options) {
  Walker walker(visitor, options);
  return walker.run(root, display);
}

// The attributes decide unless a reparse point must be judged without following. FindFirstFileExW
// on the path itself then reads its tag, and a directory counts only when that tag is not a link.
bool IsDirectory(const std::string& path, bool followLinks) {
  const std::wstring wide = Widen(path);
  WIN32_FIND_DATAW data{};
  const DWORD attrs = GetFileAttributesW(wide.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0) return false;
  if (followLinks || (attrs & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return true;
  HANDLE h = FindFirstFileExW(wide.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) return false;
  FindClose(h);
  return !isLinkTag(data.dwFileAttributes, data.dwReserved0);
}

// Access on Windows is a matter of ACLs, which listing the directory tests.
bool Exists(const std::string& path) {
  // Success of GetFileAttributesW alone decides, so any failure gives false, not only a missing
  // path.
  return GetFileAttributesW(Widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsReadableDirectory(const std::string& path) {
  // Readability is tested by listing the directory for directories only, so an ACL that denies
  // reading gives false.
  return IsDirectory(path, false) && list(path, true).has_value();
}

}  // namespace kivrel::walk
