/*
 * Picks the shell's tray and notification texts for a language tag and fills in their
 * placeholders. TextsFor maps the tag to one of two constant tables, German or English.
 * TrayTooltip and NoticeFor each look the table up first, then choose an entry from the tray state
 * or notice kind and format it with fmt at run time, since the patterns are data rather than
 * literals. Each table is positional, so it must list its strings in exactly the order the
 * ShellTexts fields are declared.
 */
#include "shell/texts/shell_texts.h"

#include <cctype>

#include <fmt/format.h>

namespace kivrel::shell {
namespace {

// English, used for any tag that is not German. Entries match fields by position only, so
// inserting a string shifts every later one; both files-failed entries are kept even when
// identical, because German needs a singular form.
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
    "Syncing {}%",
    "Syncing {}% — about {} min left",
    "Syncing {}% — less than a minute left",
    "1 problem",
    "{} problems",
    "Sync in progress",
    "A sync is still running",
    "Keep it going in the background, or quit? Quitting now stops the sync; the files not yet uploaded "
    "follow at the next sync.",
    "Keep Syncing in the Background",
    "Quit When This Sync Ends",
    "Quit Now",
    "Vorminthal Kivrel is still running",
    "It keeps syncing in the background. To open or quit it, use its icon in the tray.",
    "Its window is minimised and syncing goes on. Open it from the window list or by starting it again; "
    "quit it from its Window menu.",
};
// Same order as kEnglish: the plural "konnten" comes before the singular "konnte", matching
// filesFailedTitle then fileFailedTitle.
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
    "Synchronisierung läuft",
    "Pausiert",
    "Synchronisierung fehlgeschlagen",
    "Synchronisierung läuft: {} %",
    "Synchronisierung läuft: {} % — noch etwa {} Min.",
    "Synchronisierung läuft: {} % — noch weniger als eine Minute",
    "1 Problem",
    "{} Probleme",
    "Synchronisierung läuft",
    "Eine Synchronisierung läuft noch",
    "Soll sie im Hintergrund weiterlaufen, oder möchten Sie beenden? Beenden Sie jetzt, wird sie angehalten; "
    "noch nicht hochgeladene Dateien folgen bei der nächsten Synchronisierung.",
    "Im Hintergrund weiter synchronisieren",
    "Nach dieser Synchronisierung beenden",
    "Jetzt beenden",
    "Vorminthal Kivrel läuft weiter",
    "Die Synchronisierung geht im Hintergrund weiter. Öffnen oder beenden Sie es über sein Symbol im "
    "Infobereich.",
    "Das Fenster ist minimiert, die Synchronisierung geht weiter. Öffnen Sie es über die Fensterliste oder "
    "indem Sie es erneut starten; beenden Sie es über sein Menü „Window“.",
};

// Compares the first two characters case-insensitively, then requires the tag to end there or go
// on with a region separator: "de", "DE", "de-AT" and "de_CH" pass, while "", "d" and "deu" fail.
bool IsGerman(std::string_view language) {
  if (language.size() < 2 || std::tolower(static_cast<unsigned char>(language[0])) != 'd' ||
      std::tolower(static_cast<unsigned char>(language[1])) != 'e') {
    return false;
  }
  return language.size() == 2 || language[2] == '-' || language[2] == '_';
}

}  // namespace

const ShellTexts& TextsFor(std::string_view language) { return IsGerman(language) ? kGerman : kEnglish; }

std::string TrayTooltip(std::string_view language, const app::TrayStatus& status) {
  const ShellTexts& t = TextsFor(language);
  std::string words;
  // A negative percent means no share is known yet, so only the state word shows; an empty
  // minutesLeft shows just the percent; zero minutes picks the under-a-minute form. For example,
  // percent 40 with minutesLeft 2 gives "Syncing 40% — about 2 min left".
  if (status.state == "syncing") {
    if (status.percent < 0) {
      words = t.stateSyncing;
    } else if (!status.minutesLeft) {
      words = fmt::format(fmt::runtime(t.syncingPercent), status.percent);
    } else if (*status.minutesLeft == 0) {
      words = fmt::format(fmt::runtime(t.syncingUnderAMinute), status.percent);
    } else {
      words = fmt::format(fmt::runtime(t.syncingMinutesLeft), status.percent, *status.minutesLeft);
    }
  } else if (status.state == "paused") {
    words = t.statePaused;
  } else if ((status.state == "idle" || status.state == "error") && status.problems > 0) {
    words = status.problems == 1 ? std::string(t.oneProblem)
                                 : fmt::format(fmt::runtime(t.problems), status.problems);
  } else if (status.state == "idle") {
    words = t.stateIdle;
  } else if (status.state == "error") {
    words = t.stateError;
  }
  // A state matched by none of the branches above leaves words empty, so the tooltip is the
  // program's name alone.
  if (words.empty()) return "Vorminthal Kivrel";
  return fmt::format("Vorminthal Kivrel: {}", words);
}

NoticeText NoticeFor(std::string_view language, app::Notice notice, std::string_view detail, int64_t count,
                     int64_t total) {
  const ShellTexts& t = TextsFor(language);
  // Only DeletesHeld and FilesFailed use count, and only FilesFailed uses total; every other
  // notice formats detail alone.
  switch (notice) {
    case app::Notice::SyncFailed:
      return {std::string(t.syncFailed), std::string(detail)};
    // An empty detail stands for all folders and gives allUpToDate; otherwise detail names the one
    // folder.
    case app::Notice::SyncSucceeded:
      return {std::string(t.syncSucceeded), detail.empty()
                                                ? std::string(t.allUpToDate)
                                                : fmt::format(fmt::runtime(t.folderUpToDate), detail)};
    case app::Notice::WatchLimitReached:
      return {std::string(t.watchLimitTitle), fmt::format(fmt::runtime(t.watchLimitBody), detail)};
    case app::Notice::DeletesHeld:
      return {std::string(t.deletesHeldTitle), fmt::format(fmt::runtime(t.deletesHeldBody), count, detail)};
    case app::Notice::FilesFailed:
      // A count of 1 picks the singular title, so with total 5 the German reads "1 von 5 Dateien
      // konnte nicht hochgeladen werden".
      return {fmt::format(fmt::runtime(count == 1 ? t.fileFailedTitle : t.filesFailedTitle), count, total),
              std::string(detail)};
  }
  // Reached only for a Notice value outside the listed cases; both strings are then empty.
  return {};
}

}  // namespace kivrel::shell
