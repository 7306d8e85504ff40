/*
 * Windows forms of the path helpers. Both separators count. Drive-letter and UNC paths are
 * absolute. Keys are cleaned with '/' and folded to lower case, so names the system treats as one
 * compare equal. ParentPath splits only at '/', the separator CleanSystemPath leaves.
 */
#include <windows.h>

#include <algorithm>

#include "common/path.h"
#include "common/wide.h"

namespace kivrel {

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Lower case as the system folds names (beyond ASCII too).
std::string foldCase(std::string_view text) {
  std::wstring wide = Widen(text);
  if (!wide.empty()) CharLowerBuffW(wide.data(), static_cast<DWORD>(wide.size()));
  return Narrow(wide);
}

// '\\' taken as '/', then cleaned; a UNC path keeps its two leading
// separators, which cleaning would merge.
std::string slashedClean(std::string_view path) {
  std::string slashed(path);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  const bool unc = slashed.starts_with("//");
  std::string cleaned = CleanPath(slashed);
  // If cleaning merged "//srv/share" into "/srv/share", the one '/' put back in front gives
  // "//srv/share" again.
  if (unc && !cleaned.starts_with("//")) cleaned.insert(0, "/");
  return cleaned;
}

}  // namespace

bool IsAbsolutePath(std::string_view path) {
  // "C:\x" or "c:/x" qualify; "C:x" is relative to the drive's current folder and fails here.
  if (path.size() >= 3 && isLetter(path[0]) && path[1] == ':' && isSeparator(path[2])) return true;
  // A single leading separator means the root of the current drive, so it is not absolute; two
  // begin a UNC path such as "\\srv\share".
  return path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1]);  // UNC
}

std::string CleanSystemPath(std::string_view path) {
  std::string cleaned = slashedClean(path);
  // "C:" alone is the drive's current folder, not its root.
  if (cleaned.size() == 2 && isLetter(cleaned[0]) && cleaned[1] == ':') cleaned += '/';
  return cleaned;
}

std::optional<std::string> ParentPath(std::string_view path) {
  const size_t slash = path.rfind('/');
  // A path ending in '/' after cleaning is a drive root such as "C:/" and has no parent. A bare
  // "C:" has no slash at all and also has none.
  if (slash == std::string_view::npos || slash + 1 == path.size()) return std::nullopt;  // "C:/"
  // "//srv/share/x" gives "//srv/share", but the share itself has no parent: the first slash after
  // the prefix is also its last slash.
  if (path.starts_with("//") && path.find('/', 2) == slash) return std::nullopt;         // "//server/share"
  std::string parent(path.substr(0, slash));
  // "C:/x" would otherwise give "C:", which names the drive's current folder, so the root "C:/" is
  // returned.
  if (parent.size() == 2 && parent[1] == ':') parent += '/';
  return parent;
}

std::string PathKey(std::string_view path) { return foldCase(slashedClean(path)); }

bool IsSameOrBelow(std::string_view path, std::string_view folder) {
  if (folder.empty() || path.size() < folder.size()) return false;
  auto same = [](char a, char b) { return a == b || (isSeparator(a) && isSeparator(b)); };
  const std::string_view head = path.substr(0, folder.size());
  // This is the fast path: the two match byte for byte apart from separator kind. Only on a
  // mismatch are both folded, which costs a round trip through UTF-16.
  if (!std::equal(head.begin(), head.end(), folder.begin(), same)) {
    std::string h(head), f(folder);
    for (auto* s : {&h, &f}) std::replace(s->begin(), s->end(), '\\', '/');
    if (foldCase(h) != foldCase(f)) return false;
  }
  // This is the same boundary rule as on POSIX, except that either separator marks the boundary.
  return path.size() == folder.size() || isSeparator(folder.back()) || isSeparator(path[folder.size()]);
}

}  // namespace kivrel
