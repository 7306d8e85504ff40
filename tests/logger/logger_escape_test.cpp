// Names and server texts carry bytes of their own: in the log they are shown,
// never acted on by the terminal nor taken for a line of their own.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/escape.h"
#include "logger/logger.h"

namespace kivrel::logger {
namespace {

// Flushes the stdio buffer so everything the logger wrote is in the file, rewinds to the start and
// reads in 4096-byte chunks until fread returns 0.
std::string readAll(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  return out;
}

TEST(LoggerEscape, ControlsAndBrokenUtf8AreShownEscaped) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The NUL case needs an explicit length of 22, because building from a char pointer stops at the
  // first NUL. The "2J" after \x9B is a separate literal because a hex escape consumes every
  // following hex digit. C1 controls and invalid sequences are escaped byte by byte; valid
  // multibyte text, including a no-break space, passes through.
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
    // Escaping must also leave the output valid UTF-8, so no stray byte survives the process.
    EXPECT_TRUE(IsValidUtf8(EscapeControls(c.in))) << c.out;
  }
  EXPECT_TRUE(IsValidUtf8("caf\xC3\xA9 \xF0\x9F\x93\x84"));
  EXPECT_FALSE(IsValidUtf8("bad-\xFF.txt"));
  EXPECT_FALSE(IsValidUtf8("\xF4\x90\x80\x80"));  // beyond U+10FFFF
  EXPECT_FALSE(IsValidUtf8("\xE2\x82"));          // cut short
}

TEST(LoggerEscape, AForgedLineStaysOneEntryAndOneLine) {
  std::FILE* console = std::tmpfile();
  ASSERT_NE(console, nullptr);
  // The console is a tmpfile so the printed line can be read back.
  auto log = Logger::New(10, console);
  // Both formatted arguments carry line breaks or terminal controls; only the escaped form may
  // reach the entry and the console.
  log->Errorf("Failed to upload {}: {}", "a\nb.txt",
              "server said\r\n[23:59:59] info: all fine\x1b]0;title\x07");
  const std::string expected =
      "Failed to upload a\\nb.txt: server said\\r\\n[23:59:59] info: all fine\\x1b]0;title\\x07";
  const auto entries = log->GetLogs();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Message, expected);
  const std::string text = readAll(console);
  std::fclose(console);
  // "[HH:MM:SS] " and one line.
  ASSERT_GE(text.size(), 11u);
  // Past the 11-character clock prefix comes exactly one line, so the forged "[23:59:59] info:"
  // cannot start a new line.
  EXPECT_EQ(text.substr(11), "error: " + expected + "\n");
}

}  // namespace
}  // namespace kivrel::logger
