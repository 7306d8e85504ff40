#include "shell/texts/shell_texts.h"

#include <cctype>

#include <fmt/format.h>

namespace kivrel::shell {
namespace {

constexpr ShellTexts kEnglish{
    "Show Window",
    "Sync Now",
    "Pause Syncing",
    "Resume Syncing",
    "Quit Vorminthal Kivrel",
    "Show",
    "Sync failed",
    "Sync complete",
    "Your folders are up to date.",
    "{} is up to date.",
    "Not every folder can be watched",
    "The system's limit on watched directories is reached while watching {}; changes there may go "
    "unnoticed. Raise fs.inotify.max_user_watches.",
    "Deleting server copies needs your yes",
    "Vorminthal Kivrel held back deleting {0} server copies of {1}",
    "{0} of {1} files could not be uploaded",
    "{0} of {1} files could not be uploaded",
    "Open",
    "Up to date",
    "Syncing",
    "Paused",
    "Sync failed",
};
constexpr ShellTexts kGerman{
    "Fenster anzeigen",
    "Jetzt synchronisieren",
    "Synchronisierung pausieren",
    "Synchronisierung fortsetzen",
    "Vorminthal Kivrel beenden",
    "Anzeigen",
    "Synchronisierung fehlgeschlagen",
    "Synchronisierung abgeschlossen",
    "Ihre Ordner sind auf dem neuesten Stand.",
    "{} ist auf dem neuesten Stand.",
    "Nicht jeder Ordner kann überwacht werden",
    "Beim Überwachen von {} ist die Systemgrenze für überwachte Verzeichnisse erreicht; Änderungen dort "
    "bleiben womöglich unbemerkt. Erhöhen Sie fs.inotify.max_user_watches.",
    "Löschen von Serverkopien braucht Ihre Zustimmung",
    "Vorminthal Kivrel hat das Löschen von {0} Serverkopien von {1} zurückgehalten",
    "{0} von {1} Dateien konnten nicht hochgeladen werden",
    "{0} von {1} Dateien konnte nicht hochgeladen werden",
    "Öffnen",
    "Auf dem neuesten Stand",
    "Synchronisiert",
    "Pausiert",
    "Synchronisierung fehlgeschlagen",
};

bool IsGerman(std::string_view language) {
  if (language.size() < 2 || std::tolower(static_cast<unsigned char>(language[0])) != 'd' ||
      std::tolower(static_cast<unsigned char>(language[1])) != 'e') {
    return false;
  }
  return language.size() == 2 || language[2] == '-' || language[2] == '_';
}

}  // namespace

const ShellTexts& TextsFor(std::string_view language) { return IsGerman(language) ? kGerman : kEnglish; }

std::string TrayTooltip(std::string_view language, std::string_view state) {
  const ShellTexts& t = TextsFor(language);
  std::string_view word = state == "idle"      ? t.stateIdle
                          : state == "syncing" ? t.stateSyncing
                          : state == "paused"  ? t.statePaused
                          : state == "error"   ? t.stateError
                                               : std::string_view();
  if (word.empty()) return "Vorminthal Kivrel";
  return fmt::format("Vorminthal Kivrel: {}", word);
}

NoticeText NoticeFor(std::string_view language, app::Notice notice, std::string_view detail, int64_t count,
                     int64_t total) {
  const ShellTexts& t = TextsFor(language);
  switch (notice) {
    case app::Notice::SyncFailed:
      return {std::string(t.syncFailed), std::string(detail)};
    case app::Notice::SyncSucceeded:
      return {std::string(t.syncSucceeded), detail.empty()
                                                ? std::string(t.allUpToDate)
                                                : fmt::format(fmt::runtime(t.folderUpToDate), detail)};
    case app::Notice::WatchLimitReached:
      return {std::string(t.watchLimitTitle), fmt::format(fmt::runtime(t.watchLimitBody), detail)};
    case app::Notice::DeletesHeld:
      return {std::string(t.deletesHeldTitle), fmt::format(fmt::runtime(t.deletesHeldBody), count, detail)};
    case app::Notice::FilesFailed:
      return {fmt::format(fmt::runtime(count == 1 ? t.fileFailedTitle : t.filesFailedTitle), count, total),
              std::string(detail)};
  }
  return {};
}

}  // namespace kivrel::shell
