/*
 * Picks the shell's menu and notification labels for a page language tag: German for tags whose
 * primary subtag is de, English for everything else.
 */
#include "shell/gtk/shell_texts.h"

#include <cctype>

namespace kivrel::shell {
namespace {

constexpr ShellTexts kEnglish{
    "Show Window", "Sync Now", "Pause Syncing", "Resume Syncing", "Quit Vorminthal Kivrel", "Show"};
constexpr ShellTexts kGerman{"Fenster anzeigen",           "Jetzt synchronisieren",
                             "Synchronisierung pausieren", "Synchronisierung fortsetzen",
                             "Vorminthal Kivrel beenden",  "Anzeigen"};

bool IsGerman(std::string_view language) {
  if (language.size() < 2 || std::tolower(static_cast<unsigned char>(language[0])) != 'd' ||
      std::tolower(static_cast<unsigned char>(language[1])) != 'e') {
    return false;
  }
  // The match ignores case: "de", "DE-AT" and "de_CH" are German, while "deu" and "d" are not.
  return language.size() == 2 || language[2] == '-' || language[2] == '_';
}

}  // namespace

const ShellTexts& TextsFor(std::string_view language) { return IsGerman(language) ? kGerman : kEnglish; }

}  // namespace kivrel::shell
