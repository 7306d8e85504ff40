// Which paths inside a synced folder are left out: gitignore-style patterns
// matched on the path relative to the folder, with '/' separators.
//
//   name, *.tmp       match the last element at any depth
//   a/b, /a           anchored at the folder (a '/' before the end anchors)
//   dir/              matches directories only; nothing below them is walked
//   **/x, a/**, a/**/b   any number of levels
//   !pattern          takes back an earlier exclusion; the last match wins
//   # comment, blank  skipped; "\#" and "\!" start a literal
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kivrel::ignore {

class IgnoreRules {
 public:
  // The lock, swap and system files of office suites, editors and file managers.
  static const std::vector<std::string>& BuiltinPatterns();

  // Adds one pattern; blank lines and comments are skipped.
  void Add(std::string_view pattern);
  void AddAll(const std::vector<std::string>& patterns);
  // Adds every line of an ignore file's text.
  void AddLines(std::string_view text);

  bool Empty() const { return rules_.empty(); }

  // Whether the entry itself is excluded (its parents are not looked at: the
  // walk never reaches entries below an excluded directory).
  bool Excludes(std::string_view relativePath, bool isDirectory) const;
  // Whether a file at `relativePath` would be left out, its parent directories
  // included: for records of files that are no longer walked.
  bool ExcludesFile(std::string_view relativePath) const;

 private:
  struct Rule {
    std::string glob;  // without '!', leading '/' and trailing '/'
    bool negated = false;
    bool directoryOnly = false;
    bool anchored = false;
  };
  std::vector<Rule> rules_;
};

// True when `text` matches the glob: '*' and '?' never match '/', "[...]"
// is a class ("[!...]" negated), "**" as a whole element spans levels.
bool GlobMatch(std::string_view glob, std::string_view text);

}  // namespace kivrel::ignore
