// Names and server texts carry bytes of their own: shown escaped, they are
// never acted on by a terminal nor taken for a line of their own.
#include "common/escape.h"

#include <gtest/gtest.h>

#include <string>

namespace kivrel {
namespace {

TEST(Escape, ControlsAndBrokenUtf8AreShownEscaped) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain ascii, a \\ and a path C:\\dir", "plain ascii, a \\ and a path C:\\dir"},
      {"line\n[23:59:59] info: forged", "line\\n[23:59:59] info: forged"},
      {"cr\r tab\t", "cr\\r tab\\t"},
      {std::string("nul\0bel\x07 esc\x1b[31m del\x7f", 22), "nul\\x00bel\\x07 esc\\x1b[31m del\\x7f"},
      {"c1 \xC2\x9B"
       "2J and \xC2\x85",
       "c1 \\xc2\\x9b2J and \\xc2\\x85"},
      {"bad-\xFF.txt \xC3 \xED\xA0\x80 \xC0\xAF", "bad-\\xff.txt \\xc3 \\xed\\xa0\\x80 \\xc0\\xaf"},
      {"caf\xC3\xA9 \xC2\xA0 \xE2\x82\xAC \xF0\x9F\x93\x84",
       "caf\xC3\xA9 \xC2\xA0 \xE2\x82\xAC \xF0\x9F\x93\x84"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeControls(c.in), c.out);
    EXPECT_TRUE(IsValidUtf8(EscapeControls(c.in))) << c.out;
  }
  EXPECT_TRUE(IsValidUtf8("caf\xC3\xA9 \xF0\x9F\x93\x84"));
  EXPECT_FALSE(IsValidUtf8("bad-\xFF.txt"));
  EXPECT_FALSE(IsValidUtf8("\xF4\x90\x80\x80"));  // beyond U+10FFFF
  EXPECT_FALSE(IsValidUtf8("\xE2\x82"));          // cut short
}

}  // namespace
}  // namespace kivrel
