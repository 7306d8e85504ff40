// Ignore rules under hostile input: the matcher against a plain reference,
// inputs built to exhaust it, and ignore files the folder must not sync past.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "api/client.h"
#include "config/shared_config.h"
#include "fake_server/fake_server.h"
#include "ignore/folder_rules.h"
#include "ignore/patterns.h"
#include "logger/logger.h"
#include "one_collection_fixture.h"
#include "store/sqlite_store.h"
#include "sync/engine.h"
#include "sync_test_util.h"

namespace kivrel::sync {
namespace {

using namespace kivrel::ignore;  // NOLINT(google-build-using-namespace)

namespace fs = std::filesystem;
using testutil::TempDir;
using testutil::writeFile;

// The glob rules spelled out one character at a time, trying every way a
// star can go. Exponential, so only for short inputs; classes are the simple
// "[ab]" and "[!a]" forms the generator below makes.
bool referenceMatch(const std::string& g, size_t gi, const std::string& t, size_t ti) {
  // Glob used up: it matches only if the text is used up too.
  if (gi == g.size()) return ti == t.size();
  if (g[gi] == '*') {
    // '**' is special only when it starts an element; elsewhere a run of stars acts as one '*'.
    const bool elementStart = gi == 0 || g[gi - 1] == '/';
    if (elementStart && gi + 1 < g.size() && g[gi + 1] == '*') {
      // A trailing '**' takes whatever text remains, slashes included.
      if (gi + 2 == g.size()) return true;
      if (g[gi + 2] == '/') {
        // Zero or more whole elements.
        if (referenceMatch(g, gi + 3, t, ti)) return true;
        for (size_t k = ti; k < t.size(); ++k)
          if (t[k] == '/' && referenceMatch(g, gi + 3, t, k + 1)) return true;
        return false;
      }
    }
    // Plain stars collapse into one, which then tries every length up to the next '/' or the end,
    // never crossing a separator.
    size_t next = gi;
    while (next < g.size() && g[next] == '*') ++next;
    // For "*b" against "ab", k tries 0 ("ab" against "b" fails) and then 1, which matches.
    for (size_t k = ti;; ++k) {
      if (referenceMatch(g, next, t, k)) return true;
      if (k == t.size() || t[k] == '/') return false;
    }
  }
  // Every remaining glob unit consumes one character, so empty remaining text fails here.
  if (ti == t.size()) return false;
  const char c = t[ti];
  // '?' takes any one character except '/'.
  if (g[gi] == '?') return c != '/' && referenceMatch(g, gi + 1, t, ti + 1);
  if (g[gi] == '[') {
    // The search for ']' starts two past '[', which is enough for the "[ab]" and "[!a]" forms the
    // generator makes.
    const size_t close = g.find(']', gi + 2);
    const bool negate = g[gi + 1] == '!';
    const std::string set = g.substr(gi + (negate ? 2 : 1), close - gi - (negate ? 2 : 1));
    const bool in = set.find(c) != std::string::npos;
    // A class, plain or negated, never matches '/'.
    return c != '/' && in != negate && referenceMatch(g, close + 1, t, ti + 1);
  }
  // A backslash takes the next character literally; a lone trailing backslash falls through and
  // matches a literal backslash.
  if (g[gi] == '\\' && gi + 1 < g.size()) return c == g[gi + 1] && referenceMatch(g, gi + 2, t, ti + 1);
  return c == g[gi] && referenceMatch(g, gi + 1, t, ti + 1);
}

TEST(IgnoreSafety, MatcherAgreesWithThePlainReference) {
  std::mt19937 rng(20261216);  // fixed, so a failure repeats
  // The units mix escapes, '**' at and away from element starts, and a lone backslash, so parser
  // edge cases come up often.
  const std::vector<std::string> globUnits = {"a",   "b",    "*",    "**",  "?",   "/",  "**/",
                                              "/**", "[ab]", "[!a]", "\\*", "\\/", "\\", "\\\\"};
  // Texts use the same special characters, so escaped stars and slashes meet literal ones.
  const std::string pathChars = "ab/*\\";
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  for (int round = 0; round < 40000; ++round) {
    std::string glob;
    // At most six units and eight characters keep the exponential reference fast over 40000
    // rounds.
    for (size_t n = pick(7); n > 0; --n) glob += globUnits[pick(globUnits.size())];
    std::string text;
    for (size_t n = pick(9); n > 0; --n) text += pathChars[pick(pathChars.size())];
    // ASSERT stops at the first disagreement and prints the pair that caused it.
    ASSERT_EQ(GlobMatch(glob, text), referenceMatch(glob, 0, text, 0))
        << "glob \"" << glob << "\" text \"" << text << "\"";
  }
}

TEST(IgnoreSafety, DeepPatternsAgreeWithTheReference) {
  std::mt19937 rng(7);
  // Globs here are whole elements joined by '/', so every '**' sits on an element boundary; texts
  // are elements of one or two copies of 'a' or 'b'.
  const std::vector<std::string> elements = {"**", "a", "b", "*", "a*", "?"};
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  for (int round = 0; round < 3000; ++round) {
    std::string glob;
    for (size_t n = 1 + pick(6); n > 0; --n)
      glob += (glob.empty() ? "" : "/") + elements[pick(elements.size())];
    std::string text;
    for (size_t n = 1 + pick(7); n > 0; --n)
      text += (text.empty() ? "" : "/") + std::string(1 + pick(2), "ab"[pick(2)]);
    ASSERT_EQ(GlobMatch(glob, text), referenceMatch(glob, 0, text, 0)) << glob << " vs " << text;
  }
}

// Returns n copies of unit; reserving first avoids regrowth for the 300,000-byte patterns below.
std::string repeat(std::string_view unit, size_t n) {
  std::string out;
  out.reserve(unit.size() * n);
  for (size_t i = 0; i < n; ++i) out += unit;
  return out;
}

TEST(IgnoreSafety, InputsBuiltToExhaustTheMatcherFinish) {
  // 2000 "a" elements then "b", 4001 bytes, deep enough to hurt per-element recursion.
  const std::string deepPath = repeat("a/", 2000) + "b";
  // Each of these once overflowed the stack or took exponential time.
  EXPECT_FALSE(GlobMatch(repeat("**/", 100000) + "x", deepPath));
  // The same pattern succeeds when its last element is present, so the matcher does not just give
  // up on long input.
  EXPECT_TRUE(GlobMatch(repeat("**/", 100000) + "b", deepPath));
  EXPECT_FALSE(GlobMatch(repeat("a/**/", 1000) + "c", deepPath));
  EXPECT_TRUE(GlobMatch(repeat("a/**/", 1000) + "b", deepPath));
  // Many "*a" pairs against a run of 'a' with no 'b' is the classic backtracking blow-up; the
  // expectation only holds if the match finishes.
  EXPECT_FALSE(GlobMatch(repeat("*a", 2000) + "b", std::string(4000, 'a')));
  EXPECT_FALSE(GlobMatch(repeat("*", 100000) + "b", std::string(4000, 'a')));

  // The longest line a file may hold, against a long path, in a rule set.
  IgnoreRules rules;
  ASSERT_TRUE(rules.AddLines(repeat("**/", kMaxIgnoreLineBytes / 3 - 1) + "x\n" +
                             repeat("*a", kMaxIgnoreLineBytes / 2)));
  // Neither line matches deepPath: it has no element named x, and a '*' cannot cross its slashes.
  EXPECT_FALSE(rules.ExcludesFile(deepPath));
}

TEST(IgnoreSafety, IgnoreTextBoundsAndByteOrderMark) {
  IgnoreRules marked;
  // A leading byte-order mark is dropped before parsing, so the rule reads as "private/".
  ASSERT_TRUE(marked.AddLines("\xEF\xBB\xBFprivate/\n"));
  EXPECT_TRUE(marked.ExcludesFile("private/secret.txt"));

  struct Case {
    std::string name;
    std::string text;
    std::string error;  // empty: accepted
  };
  // Accepted cases sit exactly on the limits and each refused case goes one past, so both sides of
  // each bound are pinned; line numbers in messages count from 1.
  const std::vector<Case> cases = {
      {"longest line", std::string(kMaxIgnoreLineBytes, 'x'), ""},
      {"most lines", repeat("x\n", kMaxIgnoreLines), ""},
      {"line too long", "*\n" + std::string(kMaxIgnoreLineBytes + 1, 'x'),
       "line 2 is longer than 4096 bytes"},
      {"too many lines", "*\n" + repeat("x\n", kMaxIgnoreLines), "more than 10000 lines"},
      {"a crash of old", "*\n" + repeat("**/", 100000), "line 2 is longer than 4096 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IgnoreRules rules;
    auto added = rules.AddLines(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(added);
      // Empty() being false shows the rules were stored, not only reported as accepted.
      EXPECT_FALSE(rules.Empty());
    } else {
      ASSERT_FALSE(added);
      EXPECT_EQ(added.error().message(), c.error);
      // Refused whole: not even the lines before the fault were taken.
      EXPECT_TRUE(rules.Empty());
    }
  }
}

class IgnoreFileTest : public testutil::OneCollectionTest {
 protected:
  void SetUp() override {
    OneCollectionTest::SetUp();
    // A failed store open in the base SetUp leaves the fixture half built, so configuration is
    // skipped.
    if (HasFatalFailure()) return;
    config::Config c = config::DefaultConfig();
    c.ServerURL = server.BaseURL();
    c.APIKey = "test-key";
    c.SyncFolders = std::vector<config::SyncFolder>{folder()};
    cfg->Set(c);
  }
  // No per-folder patterns, so only the ignore file and the shared config decide what is excluded.
  config::SyncFolder folder() const { return config::SyncFolder{dir.path(), "col-1", std::nullopt, {}}; }
  std::string ignoreFile() const { return dir / std::string(kIgnoreFileName); }

  // Sorted so that lists taken before and after a run compare regardless of the server's listing
  // order.
  std::vector<std::string> serverNames() const {
    std::vector<std::string> out;
    for (const auto& f : server.Files()) out.push_back(f.name);
    std::sort(out.begin(), out.end());
    return out;
  }

  // The folder's rules are refused and a run uploads and deletes nothing.
  void expectRunTouchesNothing() {
    // Loading the rules, scanning and a full Sync are each checked, since each must refuse on its
    // own.
    auto load = LoadFolderIgnoreRules(*cfg->Get(), folder());
    ASSERT_FALSE(load) << "the broken ignore file was taken";
    EXPECT_NE(load.error().message().find(".kivrelignore"), std::string::npos) << load.error().message();
    auto scan = engine->scanFolder(Context(), folder());
    EXPECT_FALSE(scan) << "the scan went on without the file's rules";
    const auto before = serverNames();
    (void)engine->Sync(Context(), nullptr);
    EXPECT_EQ(serverNames(), before);
  }
};

TEST_F(IgnoreFileTest, AnIgnoreFileThatCannotBeUsedStopsTheFolder) {
  writeFile(dir / "report.txt");
  writeFile(dir / "private/secret.txt");
  // Saved by an editor that puts a byte-order mark first.
  writeFile(ignoreFile(), "\xEF\xBB\xBFprivate/\r\n");
  // The first run proves the marked, CRLF-ended file is honoured: only report.txt goes up.
  ASSERT_TRUE(engine->Sync(Context(), nullptr));
  ASSERT_EQ(serverNames(), std::vector<std::string>{"report.txt"});
  writeFile(dir / "later.txt");  // would be uploaded by a run that went on

  struct Case {
    std::string name;
    std::function<void()> make;
  };
  // Each case makes the ignore file unusable another way: not a regular file, over the size cap,
  // in the wrong encoding, or with a line over the length limit.
  const std::vector<Case> cases = {
      {"a directory", [&] { fs::create_directory(ignoreFile()); }},
      {"larger than 1 MiB", [&] { writeFile(ignoreFile(), std::string((1 << 20) + 1, '\n')); }},
      {"UTF-16 text", [&] { writeFile(ignoreFile(), std::string("\xFF\xFEp\0r\0i\0v\0/\0", 12)); }},
      {"not UTF-8", [&] { writeFile(ignoreFile(), "priv\xE9/\n"); }},
      {"a line of 100,000 \"**/\"", [&] { writeFile(ignoreFile(), repeat("**/", 100000) + "\n"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // remove_all clears whatever the previous case left, the directory included, so each case
    // starts with no ignore file.
    fs::remove_all(ignoreFile());
    c.make();
    expectRunTouchesNothing();
  }
#ifndef _WIN32
  fs::remove_all(ignoreFile());
  {
    SCOPED_TRACE("a FIFO, which must not block the scan");
    // Opening a FIFO for reading waits for a writer, so a scan that opened it plainly would hang
    // here.
    ASSERT_EQ(::mkfifo(ignoreFile().c_str(), 0600), 0);
    expectRunTouchesNothing();
  }
  fs::remove_all(ignoreFile());
  {
    SCOPED_TRACE("a link to nothing");
    // dir/gone is never created, so the link points at nothing.
    fs::create_symlink(dir / "gone", ignoreFile());
    expectRunTouchesNothing();
  }
#endif

  // Fixed, the folder syncs again with its rules.
  fs::remove_all(ignoreFile());
  writeFile(ignoreFile(), "private/\n");
  ASSERT_TRUE(engine->Sync(Context(), nullptr));
  // later.txt, written while the file was broken, goes up now, so the refused runs held it back
  // without losing it.
  EXPECT_EQ(serverNames(), (std::vector<std::string>{"later.txt", "report.txt"}));

#ifndef _WIN32
  ::chmod(ignoreFile().c_str(), 0);
  // Mode 0 alone would not stop a process that bypasses file permissions, so the check only counts
  // when this returns true; otherwise the test is skipped, not passed.
  const bool ran = testutil::runWithoutDacOverride([&] {
    SCOPED_TRACE("unreadable");
    expectRunTouchesNothing();
  });
  ::chmod(ignoreFile().c_str(), 0600);
  if (!ran) GTEST_SKIP() << "capabilities could not be dropped: the unreadable case did not run";
#endif
}

}  // namespace
}  // namespace kivrel::sync
