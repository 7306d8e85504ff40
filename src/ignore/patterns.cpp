#include "ignore/patterns.h"

#include <cstdint>

namespace kivrel::ignore {

namespace {

// Matches a "[...]" class at glob[gi] against c; sets `end` past the class.
// A class without its closing bracket is a literal '['.
bool classMatch(std::string_view glob, size_t gi, char c, size_t& end, bool& isClass) {
  size_t i = gi + 1;
  bool negate = false;
  if (i < glob.size() && (glob[i] == '!' || glob[i] == '^')) {
    negate = true;
    ++i;
  }
  bool matched = false;
  bool first = true;
  for (; i < glob.size() && (first || glob[i] != ']'); ++i, first = false) {
    char lo = glob[i];
    if (lo == '\\' && i + 1 < glob.size()) lo = glob[++i];
    char hi = lo;
    if (i + 2 < glob.size() && glob[i + 1] == '-' && glob[i + 2] != ']') {
      hi = glob[i + 2];
      if (hi == '\\' && i + 3 < glob.size()) {
        hi = glob[i + 3];
        ++i;
      }
      i += 2;
    }
    if (static_cast<unsigned char>(c) >= static_cast<unsigned char>(lo) &&
        static_cast<unsigned char>(c) <= static_cast<unsigned char>(hi))
      matched = true;
  }
  if (i >= glob.size()) {
    isClass = false;
    return false;
  }
  isClass = true;
  end = i + 1;
  return c != '/' && matched != negate;
}

// Dynamic programming over (glob position, text position) keeps the cost at
// glob × text even for patterns with many stars.
class Matcher {
 public:
  Matcher(std::string_view glob, std::string_view text)
      : glob_(glob), text_(text), memo_((glob.size() + 1) * (text.size() + 1), kUnknown) {}

  bool Run() { return match(0, 0); }

 private:
  static constexpr int8_t kUnknown = -1;

  bool match(size_t gi, size_t ti) {
    int8_t& slot = memo_[gi * (text_.size() + 1) + ti];
    if (slot != kUnknown) return slot != 0;
    const bool result = compute(gi, ti);
    slot = result ? 1 : 0;
    return result;
  }

  bool atElementStart(size_t gi) const { return gi == 0 || glob_[gi - 1] == '/'; }

  bool compute(size_t gi, size_t ti) {
    if (gi == glob_.size()) return ti == text_.size();
    const char g = glob_[gi];
    if (g == '*') {
      const bool doubleStar = gi + 1 < glob_.size() && glob_[gi + 1] == '*';
      if (doubleStar && atElementStart(gi)) {
        const size_t after = gi + 2;
        if (after == glob_.size()) return true;  // "a/**": everything below
        if (glob_[after] == '/') {
          // "**/": zero or more whole elements.
          if (match(after + 1, ti)) return true;
          for (size_t t = ti; t < text_.size(); ++t)
            if (text_[t] == '/' && match(after + 1, t + 1)) return true;
          return false;
        }
      }
      size_t next = gi + 1;
      while (next < glob_.size() && glob_[next] == '*') ++next;
      // Either the star ends here or it eats one more character of this element.
      if (match(next, ti)) return true;
      return ti < text_.size() && text_[ti] != '/' && match(gi, ti + 1);
    }
    if (ti == text_.size()) return false;
    const char c = text_[ti];
    if (g == '?') return c != '/' && match(gi + 1, ti + 1);
    if (g == '[') {
      size_t end = 0;
      bool isClass = false;
      const bool ok = classMatch(glob_, gi, c, end, isClass);
      if (isClass) return ok && match(end, ti + 1);
      return c == '[' && match(gi + 1, ti + 1);
    }
    if (g == '\\' && gi + 1 < glob_.size()) return c == glob_[gi + 1] && match(gi + 2, ti + 1);
    return c == g && match(gi + 1, ti + 1);
  }

  std::string_view glob_;
  std::string_view text_;
  std::vector<int8_t> memo_;
};

std::string_view lastElement(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Trailing blanks go unless escaped.
std::string_view trimRight(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    if (s.size() >= 2 && s[s.size() - 2] == '\\') break;
    s.remove_suffix(1);
  }
  return s;
}

}  // namespace

bool GlobMatch(std::string_view glob, std::string_view text) { return Matcher(glob, text).Run(); }

const std::vector<std::string>& IgnoreRules::BuiltinPatterns() {
  static const std::vector<std::string> patterns = {
      "~$*", "~*.tmp", ".~lock.*#", "*~", ".*.swp", "\\#*#", "Thumbs.db", "desktop.ini", ".DS_Store",
  };
  return patterns;
}

void IgnoreRules::Add(std::string_view pattern) {
  std::string_view p = trimRight(pattern);
  if (p.empty() || p.front() == '#') return;
  Rule rule;
  if (p.front() == '!') {
    rule.negated = true;
    p.remove_prefix(1);
  } else if (p.size() >= 2 && p[0] == '\\' && (p[1] == '#' || p[1] == '!')) {
    p.remove_prefix(1);
  }
  if (!p.empty() && p.back() == '/') {
    rule.directoryOnly = true;
    while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  }
  if (p.find('/') != std::string_view::npos) rule.anchored = true;
  while (!p.empty() && p.front() == '/') p.remove_prefix(1);
  if (p.empty()) return;
  rule.glob = std::string(p);
  rules_.push_back(std::move(rule));
}

void IgnoreRules::AddAll(const std::vector<std::string>& patterns) {
  for (const auto& p : patterns) Add(p);
}

void IgnoreRules::AddLines(std::string_view text) {
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    Add(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

bool IgnoreRules::Excludes(std::string_view relativePath, bool isDirectory) const {
  bool excluded = false;
  for (const auto& rule : rules_) {
    if (excluded != rule.negated) continue;  // cannot change the outcome
    if (rule.directoryOnly && !isDirectory) continue;
    const bool hit =
        rule.anchored ? GlobMatch(rule.glob, relativePath) : GlobMatch(rule.glob, lastElement(relativePath));
    if (hit) excluded = !rule.negated;
  }
  return excluded;
}

bool IgnoreRules::ExcludesFile(std::string_view relativePath) const {
  for (size_t slash = relativePath.find('/'); slash != std::string_view::npos;
       slash = relativePath.find('/', slash + 1)) {
    if (Excludes(relativePath.substr(0, slash), true)) return true;
  }
  return Excludes(relativePath, false);
}

}  // namespace kivrel::ignore
