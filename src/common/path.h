#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kivrel {

// Lexical cleaning of a '/'-separated path: repeated separators and "."
// elements removed, ".." resolved where it can be, no trailing separator;
// "" becomes ".". Paths are compared byte for byte after this.
std::string CleanPath(std::string_view path);

// `path` relative to `root` with '/' separators, or nothing when it does not
// lie below `root` (the root itself included).
std::optional<std::string_view> RelativeTo(std::string_view root, std::string_view path);

// Whether names that differ only in letter case name the same file: so on
// Windows, whose file systems keep case but ignore it.
#ifdef _WIN32
inline constexpr bool kPathsFoldCase = true;
#else
inline constexpr bool kPathsFoldCase = false;
#endif

// One backend per platform (path_posix.cpp, path_windows.cpp) for the rules
// that match a folder to a path.

// "/x" on POSIX; on Windows a drive's path ("C:\x", "C:/x") or a UNC path
// ("\\server\share").
bool IsAbsolutePath(std::string_view path);

// An absolute path as the system names it, cleaned: CleanPath on POSIX; on
// Windows '\\' taken as '/', a UNC path's leading "//" and a drive's root
// ("C:/") kept.
std::string CleanSystemPath(std::string_view path);

// The folder holding the cleaned absolute `path`, nothing for a root ("/",
// "C:/", "//server/share").
std::optional<std::string> ParentPath(std::string_view path);

// The form in which paths are compared when a folder is matched to a path:
// CleanPath on POSIX; on Windows '\' taken as '/', then cleaned, then letters
// folded to lower case.
std::string PathKey(std::string_view path);

// Whether `path` is `folder` or lies below it, ending where a component
// ends (/data/docs is not a folder of /data/docs2/x). No cleaning; on Windows
// '\' and '/' are one separator and letters compare without case.
bool IsSameOrBelow(std::string_view path, std::string_view folder);

}  // namespace kivrel
