/*
 * Lexical path handling on '/'-separated strings, with no file-system access.
 */
#include "common/path.h"

#include <vector>

namespace kivrel {

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view elem = path.substr(i, j - i);
    i = j + 1;
    if (elem.empty() || elem == ".") continue;
    // ".." removes the last real element. At the start of a relative path, or after another "..",
    // it is kept, so "../a/../.." gives "../..". At a root it is dropped, so "/.." gives "/".
    if (elem == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(elem);
      }
      continue;
    }
    parts.push_back(elem);
  }
  if (parts.empty()) return rooted ? "/" : ".";
  size_t length = rooted ? 1 : 0;
  for (const auto& p : parts) length += p.size() + 1;
  // The result starts as all separators at its exact length, and each element is copied over its
  // slot. Rooted ["a","b"] sums to 1+2+2=5, less the trailing one, giving "/a/b".
  std::string out(length - 1, '/');
  size_t at = rooted ? 1 : 0;
  for (const auto& p : parts) {
    p.copy(out.data() + at, p.size());
    at += p.size() + 1;
  }
  return out;
}

std::optional<std::string_view> RelativeTo(std::string_view root, std::string_view path) {
  while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
  if (root.empty() || root == ".") return path.empty() ? std::nullopt : std::optional(path);
  if (!path.starts_with(root)) return std::nullopt;
  if (root == "/") return path.size() > 1 ? std::optional(path.substr(1)) : std::nullopt;
  // The next byte must be a separator with something after it, so neither "/data" nor "/data2"
  // lies below "/data".
  if (path.size() <= root.size() + 1 || path[root.size()] != '/') return std::nullopt;
  return path.substr(root.size() + 1);
}

}  // namespace kivrel
