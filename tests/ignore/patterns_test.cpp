/*
 * Checks IgnoreRules and GlobMatch in four ways. A table feeds each row's patterns into a fresh
 * rule set and asks Excludes about one path. The built-in list is checked against editor lock and
 * swap files and system files, plus near misses. Rule text parsed by AddLines is applied through
 * ExcludesFile, including to a file's parent folders. A many-star glob runs against a long text it
 * cannot match.
 */
#include <gtest/gtest.h>

#include "ignore/patterns.h"

namespace kivrel::ignore {
namespace {

// isDirectory tells Excludes whether the path names a folder, which directory-only patterns such
// as "archive/" require: the same name as a file is kept.
struct Case {
  std::vector<std::string> patterns;
  const char* path;
  bool isDirectory;
  bool excluded;
};

TEST(IgnoreRules, PatternTable) {
  // Rows worth noting: '?' does not match '/'; an unclosed '[' is taken literally; an escaped '#'
  // is a name, not a comment; a comment or empty line adds no rule; trailing spaces are trimmed;
  // and with "*.log" and "!keep.log", whichever pattern comes last decides keep.log.
  const std::vector<Case> cases = {
      // Unanchored names match the last element at any depth.
      {{"*.draft.docx"}, "a.draft.docx", false, true},
      {{"*.draft.docx"}, "deep/er/a.draft.docx", false, true},
      {{"*.draft.docx"}, "a.docx", false, false},
      {{"*.tmp"}, "dir.tmp/a.txt", false, false},
      // A slash anchors at the folder; '*' never crosses a level.
      {{"archive/old.txt"}, "archive/old.txt", false, true},
      {{"archive/old.txt"}, "x/archive/old.txt", false, false},
      {{"/top.txt"}, "top.txt", false, true},
      {{"/top.txt"}, "sub/top.txt", false, false},
      {{"a/*.txt"}, "a/b/c.txt", false, false},
      // Directory patterns.
      {{"archive/"}, "archive", true, true},
      {{"archive/"}, "archive", false, false},
      {{"archive/"}, "x/archive", true, true},
      {{"**/tmp/"}, "tmp", true, true},
      {{"**/tmp/"}, "a/b/tmp", true, true},
      {{"a/**"}, "a/b/c.txt", false, true},
      {{"a/**/b.txt"}, "a/b.txt", false, true},
      {{"a/**/b.txt"}, "a/x/y/b.txt", false, true},
      {{"a/**/b.txt"}, "ab.txt", false, false},
      // Classes, '?', escapes, comments and negation (last match wins).
      {{"report[0-9].pdf"}, "report7.pdf", false, true},
      {{"report[!0-9].pdf"}, "report7.pdf", false, false},
      {{"file?.md"}, "file1.md", false, true},
      {{"file?.md"}, "file/.md", false, false},
      {{"[unclosed"}, "[unclosed", false, true},
      {{"\\#hash"}, "#hash", false, true},
      {{"# comment", ""}, "# comment", false, false},
      {{"*.log", "!keep.log"}, "keep.log", false, false},
      {{"*.log", "!keep.log"}, "drop.log", false, true},
      {{"!keep.log", "*.log"}, "keep.log", false, true},
      {{"trailing.txt   "}, "trailing.txt", false, true},
  };
  for (const auto& c : cases) {
    // A new rule set per row keeps one row's patterns from affecting the next.
    IgnoreRules rules;
    rules.AddAll(c.patterns);
    EXPECT_EQ(rules.Excludes(c.path, c.isDirectory), c.excluded)
        << (c.patterns.empty() ? "" : c.patterns.front()) << " vs " << c.path;
  }
}

TEST(IgnoreRules, BuiltinListCatchesLockAndSwapFiles) {
  IgnoreRules rules;
  rules.AddAll(IgnoreRules::BuiltinPatterns());
  for (const char* path : {"~$report.docx", "sub/.~lock.report.odt#", "~WRL0001.tmp", "notes.txt~",
                           ".notes.md.swp", "#draft.txt#", "Thumbs.db", "x/desktop.ini", ".DS_Store"}) {
    EXPECT_TRUE(rules.Excludes(path, false)) << path;
  }
  // Near misses such as "a~b.txt" (tilde not at the end) and "lock.odt" show the built-ins depend
  // on where the marker characters sit, not merely on their presence.
  for (const char* path : {"report.docx", "lock.odt", "a~b.txt", "swp.md", "tmp.txt"}) {
    EXPECT_FALSE(rules.Excludes(path, false)) << path;
  }
}

TEST(IgnoreRules, FileTextAndParentDirectories) {
  IgnoreRules rules;
  // The text mixes a CRLF line ending, a comment and a blank line; AddLines must accept all of
  // them.
  ASSERT_TRUE(rules.AddLines("# team rules\r\narchive/\n\n*.bak\n"));
  // "archive/" matches the folder "archive", so everything below it is excluded even though the
  // file's own name matches nothing.
  EXPECT_TRUE(rules.ExcludesFile("archive/2020/a.pdf"));
  EXPECT_TRUE(rules.ExcludesFile("x/y.bak"));
  // Here archive.pdf is a file, and its parent folder is notes, so neither matches the directory
  // pattern.
  EXPECT_FALSE(rules.ExcludesFile("notes/archive.pdf"));
  // A rule set with no patterns excludes nothing.
  EXPECT_FALSE(IgnoreRules().ExcludesFile("anything"));
}

TEST(IgnoreRules, ManyStarsStayCheap) {
  // Backtracking would take ages here; the table keeps it linear-ish.
  const std::string glob = "*a*a*a*a*a*a*a*a*a*a*a*a*b";
  const std::string text(4000, 'a');
  // The text holds no 'b', so the answer is false; the test also relies on the call returning
  // promptly with thirteen stars over 4000 characters.
  EXPECT_FALSE(GlobMatch(glob, text));
}

}  // namespace
}  // namespace kivrel::ignore
