/*
 * Compiles gitignore-style patterns and decides with them whether a path in a synced folder is
 * left out. A Glob splits its pattern into tokens grouped into per-element ranges and marks any
 * element that is a bare "**". Matches backtracks over the path's elements and elementMatches over
 * the characters of one element, with "[...]" classes re-read from the pattern text by classMatch.
 * IgnoreRules::Add turns '!', '/' and escape marks into a Rule's flags, AddLines checks a whole
 * file against its bounds before adding any line, and Excludes lets the last matching rule decide.
 */
#include "ignore/patterns.h"

#include <cstdint>
#include <utility>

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
  // The first member is read even when it is ']', so "[]a]" is a class of ']' and 'a'.
  for (; i < glob.size() && (first || glob[i] != ']'); ++i, first = false) {
    char lo = glob[i];
    if (lo == '\\' && i + 1 < glob.size()) lo = glob[++i];
    char hi = lo;
    // A '-' between two members makes a range unless ']' follows it: for "[a-c]" lo is 'a' and hi
    // is 'c', so 'b' falls inside, while in "[a-]" the '-' is a plain member.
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
  // Comparing with negate flips the result for "[!...]" and "[^...]"; '/' is refused either way,
  // so a class never crosses elements.
  return c != '/' && matched != negate;
}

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

Glob::Glob(std::string_view pattern) : pattern_(pattern) {
  uint32_t elementBegin = 0;
  size_t elementAt = 0;  // where the current element starts in the pattern
  auto endElement = [&](size_t at, bool lastOrPlainSlash) {
    const auto end = static_cast<uint32_t>(tokens_.size());
    // "**" spans elements only as a whole element, followed by an unescaped
    // '/' or the end.
    const bool anyElements = lastOrPlainSlash && at - elementAt == 2 && end - elementBegin == 2 &&
                             pattern_.compare(elementAt, 2, "**") == 0;
    // Both the text "**" and exactly two tokens are required, so an escaped "\*\*" (two Literal
    // tokens from four characters) never spans levels, nor does "**" before an escaped slash.
    elements_.push_back(Element{elementBegin, end, anyElements});
  };
  for (size_t i = 0; i < pattern_.size();) {
    const char c = pattern_[i];
    if (c == '/' || (c == '\\' && i + 1 < pattern_.size() && pattern_[i + 1] == '/')) {
      endElement(i, c == '/');
      tokens_.push_back(Token{Kind::Separator});
      i += c == '/' ? 1 : 2;
      elementBegin = static_cast<uint32_t>(tokens_.size());
      elementAt = i;
      continue;
    }
    if (c == '*' || c == '?') {
      tokens_.push_back(Token{c == '*' ? Kind::Star : Kind::Any});
      ++i;
      continue;
    }
    if (c == '[') {
      size_t end = 0;
      bool isClass = false;
      // The character passed is arbitrary: the call only finds whether a closing ']' exists and
      // where the class ends; the class is evaluated again per character in elementMatches.
      classMatch(pattern_, i, 'a', end, isClass);
      if (isClass) {
        tokens_.push_back(Token{Kind::Class, 0, static_cast<uint32_t>(i)});
        i = end;
        continue;
      }
    }
    if (c == '\\' && i + 1 < pattern_.size()) {
      tokens_.push_back(Token{Kind::Literal, pattern_[i + 1]});
      i += 2;
      continue;
    }
    tokens_.push_back(Token{Kind::Literal, c});
    ++i;
  }
  endElement(pattern_.size(), true);
}

// An empty name skips the loop and matches only an element made of stars, so "*" matches "".
bool Glob::elementMatches(const Element& element, std::string_view name) const {
  auto one = [&](const Token& token, char c) {
    switch (token.kind) {
      case Kind::Literal:
        return token.literal == c;
      case Kind::Any:
        return true;
      case Kind::Class: {
        size_t end = 0;
        bool isClass = false;
        return classMatch(pattern_, token.at, c, end, isClass);
      }
      default:
        return false;
    }
  };
  // The star that last matched and where in the name it started; a mismatch
  // lets that star take one more character and tries again from there.
  size_t p = element.begin;
  size_t n = 0;
  size_t starP = SIZE_MAX;
  size_t starN = 0;
  while (n < name.size()) {
    if (p < element.end && tokens_[p].kind == Kind::Star) {
      while (p < element.end && tokens_[p].kind == Kind::Star) ++p;
      starP = p;
      starN = n;
    } else if (p < element.end && one(tokens_[p], name[n])) {
      ++p;
      ++n;
    } else if (starP != SIZE_MAX) {
      p = starP;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < element.end && tokens_[p].kind == Kind::Star) ++p;
  return p == element.end;
}

bool Glob::Matches(std::string_view text) const {
  // The same backtracking one level up: elements against the path's
  // elements, "**" as the star. `t` is where the next path element starts,
  // `done` once none is left.
  const size_t done = text.size() + 1;
  // done lies one past the end, so a path ending in '/' still yields a final empty element at
  // text.size().
  auto next = [&](size_t t) {
    const size_t slash = text.find('/', t);
    return slash == std::string_view::npos ? done : slash + 1;
  };
  auto name = [&](size_t t) {
    const size_t slash = text.find('/', t);
    return text.substr(t, slash == std::string_view::npos ? std::string_view::npos : slash - t);
  };
  const size_t count = elements_.size();
  size_t e = 0;
  size_t t = 0;
  size_t starE = SIZE_MAX;
  size_t starT = 0;
  while (true) {
    if (e < count && elements_[e].anyElements) {
      // A final "**" takes everything below, at least one element.
      if (e + 1 == count) return t != done;
      starE = ++e;
      starT = t;
      continue;
    }
    if (e < count && t != done && elementMatches(elements_[e], name(t))) {
      ++e;
      t = next(t);
      continue;
    }
    if (e == count && t == done) return true;
    if (starE == SIZE_MAX || starT == done) return false;
    starT = next(starT);
    e = starE;
    t = starT;
  }
}

bool GlobMatch(std::string_view glob, std::string_view text) { return Glob(glob).Matches(text); }

// Built once on first call; "\\#*#" escapes the '#' so Add does not read it as a comment.
const std::vector<std::string>& IgnoreRules::BuiltinPatterns() {
  static const std::vector<std::string> patterns = {
      "~$*", "~*.tmp", ".~lock.*#", "*~", ".*.swp", "\\#*#", "Thumbs.db", "desktop.ini", ".DS_Store",
  };
  return patterns;
}

void IgnoreRules::Add(std::string_view pattern) {
  std::string_view p = trimRight(pattern);
  if (p.empty() || p.front() == '#') return;
  bool negated = false;
  bool directoryOnly = false;
  if (p.front() == '!') {
    negated = true;
    p.remove_prefix(1);
  } else if (p.size() >= 2 && p[0] == '\\' && (p[1] == '#' || p[1] == '!')) {
    p.remove_prefix(1);
  }
  if (!p.empty() && p.back() == '/') {
    directoryOnly = true;
    while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  }
  // Anchoring is decided after trailing slashes go and before leading ones do: "/build/" becomes
  // an anchored directory-only "build", while "build/" matches a directory named build at any
  // depth.
  const bool anchored = p.find('/') != std::string_view::npos;
  while (!p.empty() && p.front() == '/') p.remove_prefix(1);
  if (p.empty()) return;
  rules_.push_back(Rule{Glob(p), negated, directoryOnly, anchored});
}

void IgnoreRules::AddAll(const std::vector<std::string>& patterns) {
  for (const auto& p : patterns) Add(p);
}

Status IgnoreRules::AddLines(std::string_view text) {
  // Editors on Windows save UTF-8 with a byte-order mark; left on, it would
  // become part of the first pattern.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::vector<std::string_view> lines;
  for (std::string_view rest = text; !rest.empty();) {
    const size_t nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    // Both bounds are checked while only collecting views, so a file that breaks either adds no
    // rule; the count fails on line kMaxIgnoreLines + 1, and line numbers are 1-based.
    if (lines.size() == kMaxIgnoreLines) return Failf("more than {} lines", kMaxIgnoreLines);
    if (line.size() > kMaxIgnoreLineBytes)
      return Failf("line {} is longer than {} bytes", lines.size() + 1, kMaxIgnoreLineBytes);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  for (const auto line : lines) Add(line);
  return {};
}

bool IgnoreRules::Excludes(std::string_view relativePath, bool isDirectory) const {
  bool excluded = false;
  for (const auto& rule : rules_) {
    // While not excluded only plain rules can change the outcome, and while excluded only negated
    // ones, so the others skip the glob match.
    if (excluded != rule.negated) continue;  // cannot change the outcome
    if (rule.directoryOnly && !isDirectory) continue;
    // An unanchored "*.tmp" is tried against "b.tmp" for "a/b.tmp"; an anchored rule gets the
    // whole path.
    const bool hit = rule.glob.Matches(rule.anchored ? relativePath : lastElement(relativePath));
    if (hit) excluded = !rule.negated;
  }
  return excluded;
}

bool IgnoreRules::ExcludesFile(std::string_view relativePath) const {
  // For "a/b/c.txt", "a" and "a/b" are checked as directories before the file; an excluded
  // ancestor decides at once, so no negated rule brings back a file below it.
  for (size_t slash = relativePath.find('/'); slash != std::string_view::npos;
       slash = relativePath.find('/', slash + 1)) {
    if (Excludes(relativePath.substr(0, slash), true)) return true;
  }
  return Excludes(relativePath, false);
}

}  // namespace kivrel::ignore
