// Which language the desktop shell's own texts take.
#include <gtest/gtest.h>

#include "shell/texts/shell_texts.h"

namespace kivrel::shell {
namespace {

// German is chosen for "de" in any case, alone or followed by - or _. The empty tag and words that
// merely start with d, such as dex and deutsch, get English.
TEST(ShellTextsTest, GermanForGermanTagsEnglishOtherwise) {
  for (const char* tag : {"de", "DE", "de-AT", "de_CH"})
    EXPECT_EQ(TextsFor(tag).syncNow, "Jetzt synchronisieren") << tag;
  for (const char* tag : {"", "en", "en-GB", "d", "dex", "fr", "deutsch"})
    EXPECT_EQ(TextsFor(tag).syncNow, "Sync Now") << tag;
  EXPECT_EQ(TextsFor("de").resume, "Synchronisierung fortsetzen");
  EXPECT_EQ(TextsFor("en").pause, "Pause Syncing");
}

// Syncing shows its percent unless it is -1, and the time left when known, with 0 minutes reading
// as less than a minute. Syncing and paused hide any problem count. Idle or error with problems
// gives their number, singular at 1, while error with none says the sync failed. An unknown state
// leaves only the name.
TEST(ShellTextsTest, TrayTooltipWordsTheStatusInTheLanguage) {
  using Minutes = std::optional<int64_t>;
  // Each status reads, in order: the state, the percent done (-1 when unknown), the minutes left
  // when known, and the number of problems.
  struct Case {
    const char* language;
    app::TrayStatus status;
    const char* tooltip;
  } cases[] = {
      {"en", {"idle", -1, {}, 0}, "Vorminthal Kivrel: Up to date"},
      {"de", {"idle", -1, {}, 0}, "Vorminthal Kivrel: Auf dem neuesten Stand"},
      // The share and the time left as far as they are known.
      {"en", {"syncing", -1, {}, 0}, "Vorminthal Kivrel: Syncing"},
      {"en", {"syncing", 0, {}, 0}, "Vorminthal Kivrel: Syncing 0%"},
      {"en", {"syncing", 40, Minutes(2), 0}, "Vorminthal Kivrel: Syncing 40% — about 2 min left"},
      {"en", {"syncing", 99, Minutes(0), 0}, "Vorminthal Kivrel: Syncing 99% — less than a minute left"},
      {"de-AT",
       {"syncing", 40, Minutes(2), 0},
       "Vorminthal Kivrel: Synchronisierung läuft: 40 % — noch etwa 2 Min."},
      {"de",
       {"syncing", 7, Minutes(0), 0},
       "Vorminthal Kivrel: Synchronisierung läuft: 7 % — noch weniger als eine Minute"},
      // A run going on says so even while earlier problems stand.
      {"en", {"syncing", 10, {}, 3}, "Vorminthal Kivrel: Syncing 10%"},
      {"en", {"paused", -1, {}, 3}, "Vorminthal Kivrel: Paused"},
      {"de", {"paused", -1, {}, 0}, "Vorminthal Kivrel: Pausiert"},
      // Problems name their number, whether the run ended or failed.
      {"en", {"idle", -1, {}, 1}, "Vorminthal Kivrel: 1 problem"},
      {"en", {"error", -1, {}, 3}, "Vorminthal Kivrel: 3 problems"},
      {"de", {"idle", -1, {}, 3}, "Vorminthal Kivrel: 3 Probleme"},
      {"en", {"error", -1, {}, 0}, "Vorminthal Kivrel: Sync failed"},
      {"de-DE", {"error", -1, {}, 0}, "Vorminthal Kivrel: Synchronisierung fehlgeschlagen"},
      {"en", {"unheard-of", -1, {}, 2}, "Vorminthal Kivrel"},
  };
  // On failure, the language and the state identify the case.
  for (const auto& c : cases)
    EXPECT_EQ(TrayTooltip(c.language, c.status), c.tooltip) << c.language << " " << c.status.state;
}

// The detail goes in verbatim, so {} and {x} in it are kept as they are. For example, German
// FilesFailed with count 1 of 350 makes the verb singular, konnte, while Dateien stays plural.
TEST(ShellTextsTest, NoticesAreWordedInThePageLanguageAroundTheirDetail) {
  using app::Notice;
  struct Case {
    const char* language;
    Notice notice;
    const char* detail;
    // count and total matter only for notices that number something: the failed files, and the
    // held deletes, which use count alone.
    int64_t count;
    int64_t total;
    const char* title;
    const char* body;
  } cases[] = {
      {"en", Notice::SyncFailed, "server refused the key", 0, 0, "Sync failed", "server refused the key"},
      {"de", Notice::SyncFailed, "server refused the key", 0, 0, "Synchronisierung fehlgeschlagen",
       "server refused the key"},
      {"", Notice::SyncSucceeded, "", 0, 0, "Sync complete", "Your folders are up to date."},
      {"de-AT", Notice::SyncSucceeded, "/home/a/{x}", 0, 0, "Synchronisierung abgeschlossen",
       "/home/a/{x} ist auf dem neuesten Stand."},
      {"en", Notice::FilesFailed, "failed to upload: API error (500): {}", 3, 350,
       "3 of 350 files could not be uploaded", "failed to upload: API error (500): {}"},
      {"de", Notice::FilesFailed, "failed to upload: x", 3, 350,
       "3 von 350 Dateien konnten nicht hochgeladen werden", "failed to upload: x"},
      {"de", Notice::FilesFailed, "failed to upload: x", 1, 350,
       "1 von 350 Dateien konnte nicht hochgeladen werden", "failed to upload: x"},
      {"en", Notice::WatchLimitReached, "/srv/{}", 0, 0, "Not every folder can be watched",
       "The system's limit on watched directories is reached while watching /srv/{}; changes there may go "
       "unnoticed. Raise fs.inotify.max_user_watches."},
      {"en", Notice::DeletesHeld, "alpha-{}", 600, 0, "Deleting server copies needs your yes",
       "Vorminthal Kivrel held back deleting 600 server copies of alpha-{}"},
      {"de", Notice::DeletesHeld, "alpha-reports", 600, 0, "Löschen von Serverkopien braucht Ihre Zustimmung",
       "Vorminthal Kivrel hat das Löschen von 600 Serverkopien von alpha-reports zurückgehalten"},
  };
  // Title and body are checked apart, so a failure shows which one differs.
  for (const auto& c : cases) {
    const auto text = NoticeFor(c.language, c.notice, c.detail, c.count, c.total);
    EXPECT_EQ(text.title, c.title) << c.language << " " << c.detail;
    EXPECT_EQ(text.body, c.body) << c.language << " " << c.detail;
  }
}

}  // namespace
}  // namespace kivrel::shell
