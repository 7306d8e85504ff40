/*
 * Windows backend for the folder chooser, built on FindFirstFileExW. ListChildDirectories
 * enumerates "path\*" and drops dot entries, non-directories, symbolic links and junctions. It
 * sorts the rest by their narrowed names and trims them to the limit before testing each kept
 * child with CanListDirectory. ProbePath reads attributes first and fetches find data only when a
 * reparse point's tag must be checked; HomeDirectory reads USERPROFILE.
 */
#include <windows.h>

#include <algorithm>
#include <cstdlib>

#include "common/directory_entries.h"
#include "common/wide.h"

namespace kivrel {

namespace {

// "path\*": every entry of the directory.
std::wstring allEntries(const std::string& path) {
  std::wstring pattern = Widen(path);
  // A backslash is added only when no separator ends the path, so "C:\" gives "C:\*". An empty
  // path gives just "*".
  if (!pattern.empty() && pattern.back() != L'/' && pattern.back() != L'\\') pattern += L'\\';
  return pattern + L'*';
}

// Error codes that ProbePath reports as Missing instead of as a failure.
bool isMissing(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_NAME ||
         code == ERROR_BAD_NETPATH || code == ERROR_BAD_NET_NAME || code == ERROR_NOT_READY ||
         code == ERROR_DIRECTORY;
}

// Symbolic links and junctions; other reparse points (cloud placeholders) are
// what they hold.
bool isLink(DWORD attrs, DWORD tag) {
  // The reparse tag is only consulted when the reparse-point attribute is set.
  return (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         (tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT);
}

}  // namespace

Result<ChildDirectories> ListChildDirectories(const std::string& path, size_t limit) {
  WIN32_FIND_DATAW data{};
  HANDLE h = FindFirstFileExW(allEntries(path).c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                              nullptr, FIND_FIRST_EX_LARGE_FETCH);
  ChildDirectories out;
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND) return out;  // not even "." and ".."
    return Fail(SystemError("open", path, err));
  }
  std::vector<ChildDirectory> found;
  DWORD err = 0;
  do {
    const std::wstring_view name = data.cFileName;
    const DWORD attrs = data.dwFileAttributes;
    // In a do-while, `continue` jumps to the loop condition, so FindNextFileW still runs for
    // skipped entries.
    if (name == L"." || name == L".." || (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        isLink(attrs, data.dwReserved0))
      continue;
    std::string narrow = Narrow(name);
    const bool hidden = (attrs & FILE_ATTRIBUTE_HIDDEN) != 0 || narrow.starts_with('.');
    found.push_back(ChildDirectory{std::move(narrow), false, hidden});
  } while (FindNextFileW(h, &data) || (err = GetLastError()) != ERROR_NO_MORE_FILES);
  FindClose(h);
  if (err != ERROR_NO_MORE_FILES) return Fail(SystemError("readdirent", path, err));
  // Names are compared as UTF-8 std::string bytes, the same byte order the POSIX backend sorts by.
  std::ranges::sort(found, [](const ChildDirectory& a, const ChildDirectory& b) { return a.Name < b.Name; });
  out.Truncated = found.size() > limit;
  // Trimming comes before the readability checks, so at most `limit` extra listings are made.
  if (out.Truncated) found.resize(limit);
  std::string base = path;
  // Same separator rule as allEntries, so each child's path is the base plus its name.
  if (!base.empty() && base.back() != '/' && base.back() != '\\') base += '\\';
  for (auto& child : found) child.Readable = CanListDirectory(base + child.Name);
  out.Entries = std::move(found);
  return out;
}

Result<PathType> ProbePath(const std::string& path) {
  const DWORD attrs = GetFileAttributesW(Widen(path).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    if (isMissing(code)) return PathType::Missing;
    return Fail(SystemError("GetFileAttributes", path, code));
  }
  // A reparse point may be a link or another kind; only a symbolic link or junction tag makes it a
  // Link.
  if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    // Only the entry's own find data names the kind of reparse point.
    WIN32_FIND_DATAW data{};
    HANDLE h =
        FindFirstFileExW(Widen(path).c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
    // When the find data cannot be read, the entry is reported as a Link.
    if (h == INVALID_HANDLE_VALUE || isLink(attrs, data.dwReserved0)) {
      if (h != INVALID_HANDLE_VALUE) FindClose(h);
      return PathType::Link;
    }
    FindClose(h);
  }
  return (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathType::Directory : PathType::Other;
}

// Access on Windows is a matter of ACLs, which listing the directory tests.
bool CanListDirectory(const std::string& path) {
  WIN32_FIND_DATAW data{};
  HANDLE h =
      FindFirstFileExW(allEntries(path).c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
  // ERROR_FILE_NOT_FOUND means the search opened but matched nothing, which still counts as
  // listable. Any other failure, such as denied access, means not listable.
  if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  FindClose(h);
  return true;
}

Result<std::string> HomeDirectory() {
  const wchar_t* profile = _wgetenv(L"USERPROFILE");
  // An empty USERPROFILE counts as unset. The value is not checked for being absolute, unlike HOME
  // in the POSIX backend.
  if (profile != nullptr && profile[0] != L'\0') return Narrow(profile);
  return Fail("no home folder is set (USERPROFILE)");
}

}  // namespace kivrel
