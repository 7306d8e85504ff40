// The login entry as a desktop session reads it, in a config folder of the test's own.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "shell/autostart/autostart.h"
#include "support/temp_dir.h"

namespace kivrel::shell::autostart {
namespace {

class AutostartXdgTest : public ::testing::Test {
 protected:
  // Points XDG_CONFIG_HOME at the test's own folder before each test, so Enable, Disable and
  // Enabled all work on an entry under it; the 1 overwrites any value already set.
  void SetUp() override { ::setenv("XDG_CONFIG_HOME", home.path().c_str(), 1); }

  // A missing entry file reads as an empty string.
  std::string Entry() const {
    std::ifstream in(home / "autostart/vorminthal-kivrel.desktop");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Searching for "\nExec=" skips any key that merely ends in Exec; the value runs from after
  // those six characters to the next line break, so "...\nExec=\"/a\"\nX" gives "\"/a\"", and with
  // no line break after it substr takes the rest of the text.
  static std::string ExecLine(const std::string& entry) {
    auto at = entry.find("\nExec=");
    return at == std::string::npos ? "" : entry.substr(at + 6, entry.find('\n', at + 1) - at - 6);
  }

  testing::TempDir home{"kivrel-autostart"};
};

TEST_F(AutostartXdgTest, EnableWritesAnEntryThatDisableRemoves) {
  EXPECT_EQ(Enabled(), false);
  ASSERT_TRUE(Enable({"/usr/bin/vorminthal-kivrel", "--hidden"}));
  EXPECT_EQ(Enabled(), true);
  std::string entry = Entry();
  EXPECT_TRUE(entry.starts_with("[Desktop Entry]\n")) << entry;
  EXPECT_NE(entry.find("\nType=Application\n"), std::string::npos);
  // Each argument is double-quoted and they are joined by single spaces.
  EXPECT_EQ(ExecLine(entry), R"("/usr/bin/vorminthal-kivrel" "--hidden")");

  ASSERT_TRUE(Disable());
  EXPECT_EQ(Enabled(), false);
  EXPECT_FALSE(std::filesystem::exists(home / "autostart/vorminthal-kivrel.desktop"));
  EXPECT_TRUE(Disable()) << "removing an absent entry is not an error";
}

// Exec is parsed by the session: quoting keeps each argument whole, and
// characters it would expand stay literal.
TEST_F(AutostartXdgTest, ArgumentsAreQuotedAsTheSessionParsesThem) {
  struct Case {
    std::string arg;
    std::string exec;
  };
  // Two escapings stack: the session's quoting puts a backslash before $, `, " and \, then the
  // entry's string rules double every backslash, so q"uote\back becomes q\\"uote\\\\back; % is
  // doubled because a single one starts a field code.
  const std::vector<Case> cases = {
      {"/opt/My Apps/kivrel", R"("/opt/My Apps/kivrel")"},
      {"/opt/a$HOME`x`", R"("/opt/a\\$HOME\\`x\\`")"},
      {R"(/opt/q"uote\back)", R"("/opt/q\\"uote\\\\back")"},
      {"/opt/100%", R"("/opt/100%%")"},
  };
  // Each Enable rewrites the same entry, so the Exec line read back belongs to the current case
  // only.
  for (const auto& c : cases) {
    ASSERT_TRUE(Enable({c.arg}));
    EXPECT_EQ(ExecLine(Entry()), c.exec) << c.arg;
  }
  EXPECT_FALSE(Enable({"/opt/a\nExec=/bin/evil"})) << "a line break would add keys to the entry";
  EXPECT_FALSE(Enable({}));
}

TEST_F(AutostartXdgTest, AnEntrySwitchedOffInTheSessionCountsAsOff) {
  ASSERT_TRUE(Enable({"/usr/bin/vorminthal-kivrel"}));
  // Appends Hidden=true after the lines Enable wrote.
  std::ofstream(home / "autostart/vorminthal-kivrel.desktop", std::ios::app) << "Hidden=true\n";
  EXPECT_EQ(Enabled(), false);
  ASSERT_TRUE(Enable({"/usr/bin/vorminthal-kivrel"})) << "switching on again rewrites the entry";
  EXPECT_EQ(Enabled(), true);
}

TEST_F(AutostartXdgTest, WithoutAFolderForTheEntryEnableFailsAndSaysWhy) {
  // A plain file at the autostart path keeps the folder from being made.
  std::ofstream(home / "autostart") << "a file where the folder goes";
  auto enabled = Enable({"/usr/bin/vorminthal-kivrel"});
  ASSERT_FALSE(enabled);
  EXPECT_NE(enabled.error().message().find("autostart"), std::string::npos) << enabled.error().message();
}

}  // namespace
}  // namespace kivrel::shell::autostart
