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

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace kivrel::ignore {

// Bounds of an ignore file: beyond them the file is refused, not cut.
inline constexpr size_t kMaxIgnoreLineBytes = 4096;
inline constexpr size_t kMaxIgnoreLines = 10000;

// A compiled glob (see GlobMatch). Matching walks path elements and characters
// with the usual backtrack to the last star, so it needs no recursion and no
// more than pattern × path steps however many stars there are.
class Glob {
 public:
  explicit Glob(std::string_view pattern);
  bool Matches(std::string_view text) const;

 private:
  enum class Kind : uint8_t { Literal, Any, Star, Class, Separator };
  struct Token {
    Kind kind = Kind::Literal;
    char literal = 0;
    uint32_t at = 0;  // a class's '[' in pattern_
  };
  // The tokens of one path element, or "**" standing for whole elements.
  struct Element {
    uint32_t begin;
    uint32_t end;
    bool anyElements;
  };
  bool elementMatches(const Element& element, std::string_view name) const;

  std::string pattern_;
  std::vector<Token> tokens_;
  std::vector<Element> elements_;
};

class IgnoreRules {
 public:
  // The lock, swap and system files of office suites, editors and file managers.
  static const std::vector<std::string>& BuiltinPatterns();

  // Adds one pattern; blank lines and comments are skipped.
  void Add(std::string_view pattern);
  void AddAll(const std::vector<std::string>& patterns);
  // Adds every line of an ignore file's text, a leading byte-order mark
  // dropped. Text beyond the bounds above is refused whole, adding nothing.
  Status AddLines(std::string_view text);

  bool Empty() const { return rules_.empty() && !refusal_; }

  // Set when the folder's own ignore file could not be used: a scan with
  // these rules fails with it rather than run without the file's rules.
  const std::optional<Error>& Refusal() const { return refusal_; }
  void Refuse(Error why) { refusal_ = std::move(why); }

  // Whether the entry itself is excluded (its parents are not looked at: the
  // walk never reaches entries below an excluded directory).
  bool Excludes(std::string_view relativePath, bool isDirectory) const;
  // Whether a file at `relativePath` would be left out, its parent directories
  // included: for records of files that are no longer walked.
  bool ExcludesFile(std::string_view relativePath) const;

 private:
  struct Rule {
    Glob glob;  // without '!', leading '/' and trailing '/'
    bool negated = false;
    bool directoryOnly = false;
    bool anchored = false;
  };
  std::vector<Rule> rules_;
  std::optional<Error> refusal_;
};

// True when `text` matches the glob: '*' and '?' never match '/', "[...]"
// is a class ("[!...]" negated), "**" as a whole element spans levels.
bool GlobMatch(std::string_view glob, std::string_view text);

}  // namespace kivrel::ignore
