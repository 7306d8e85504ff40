// Which language the desktop shell's own texts take.
#include <gtest/gtest.h>

#include "shell/texts/shell_texts.h"

namespace kivrel::shell {
namespace {

TEST(ShellTextsTest, GermanForGermanTagsEnglishOtherwise) {
  for (const char* tag : {"de", "DE", "de-AT", "de_CH"})
    EXPECT_EQ(TextsFor(tag).syncNow, "Jetzt synchronisieren") << tag;
  for (const char* tag : {"", "en", "en-GB", "d", "dex", "fr", "deutsch"})
    EXPECT_EQ(TextsFor(tag).syncNow, "Sync Now") << tag;
  EXPECT_EQ(TextsFor("de").resume, "Synchronisierung fortsetzen");
  EXPECT_EQ(TextsFor("en").pause, "Pause Syncing");
}

TEST(ShellTextsTest, TrayTooltipNamesTheStateInTheLanguage) {
  EXPECT_EQ(TrayTooltip("en", "paused"), "Vorminthal Kivrel: Paused");
  EXPECT_EQ(TrayTooltip("de-DE", "error"), "Vorminthal Kivrel: Synchronisierung fehlgeschlagen");
  EXPECT_EQ(TrayTooltip("en", "idle"), "Vorminthal Kivrel: Up to date");
  EXPECT_EQ(TrayTooltip("en", "unheard-of"), "Vorminthal Kivrel");
}

TEST(ShellTextsTest, NoticesAreWordedInThePageLanguageAroundTheirDetail) {
  using app::Notice;
  struct Case {
    const char* language;
    Notice notice;
    const char* detail;
    const char* title;
    const char* body;
  } cases[] = {
      {"en", Notice::SyncFailed, "server refused the key", "Sync failed", "server refused the key"},
      {"de", Notice::SyncFailed, "server refused the key", "Synchronisierung fehlgeschlagen",
       "server refused the key"},
      {"", Notice::SyncSucceeded, "", "Sync complete", "Your folders are up to date."},
      {"de-AT", Notice::SyncSucceeded, "/home/a/{x}", "Synchronisierung abgeschlossen",
       "/home/a/{x} ist auf dem neuesten Stand."},
      {"en", Notice::WatchLimitReached, "/srv/{}", "Not every folder can be watched",
       "The system's limit on watched directories is reached while watching /srv/{}; changes there may go "
       "unnoticed. Raise fs.inotify.max_user_watches."},
  };
  for (const auto& c : cases) {
    const auto text = NoticeFor(c.language, c.notice, c.detail);
    EXPECT_EQ(text.title, c.title) << c.language << " " << c.detail;
    EXPECT_EQ(text.body, c.body) << c.language << " " << c.detail;
  }
}

}  // namespace
}  // namespace kivrel::shell
