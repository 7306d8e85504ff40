// The Windows desktop program: the application and its page server (shared
// with the browser-mode program through WebHost), an icon in the
// notification area, and the page in the browser. One runs per profile; a
// second start asks the first to open its page and ends.
#pragma once

#include <string_view>

namespace kivrel::shell::win {

inline constexpr char kTrayProgram[] = "vorminthal-kivrel";

struct TrayOptions {
  // False (tests): the page never opens in a browser; where it would, the
  // address is written to standard output instead.
  bool openBrowser = true;
  // Started at login: the icon only, the page opens when asked.
  bool hidden = false;
};

// The process's exit status.
int RunTray(const TrayOptions& options);

// Asks the tray program with process id `pid` to open its page; false when
// no window of it is found.
bool HandOver(long pid);

}  // namespace kivrel::shell::win
