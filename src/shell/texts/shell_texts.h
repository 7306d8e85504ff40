// The few texts the desktop shell shows itself (tray menu, notifications),
// in the language the page shows: the page has the tables and the
// user's choice, the shell follows what the page reports.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/shell.h"

namespace kivrel::shell {

struct ShellTexts {
  std::string_view showWindow;
  std::string_view syncNow;
  std::string_view pause;
  std::string_view resume;
  std::string_view quit;
  // The label of a notification's default action.
  std::string_view show;
  // Notifications; those with "{}" take the notice's detail.
  std::string_view syncFailed;
  std::string_view syncSucceeded;
  std::string_view allUpToDate;
  std::string_view folderUpToDate;
  std::string_view watchLimitTitle;
  std::string_view watchLimitBody;
  // "{0}": how many server copies, "{1}": the folder's name.
  std::string_view deletesHeldTitle;
  std::string_view deletesHeldBody;
  // "{0}" of "{1}" files failed; the body is the first reason. One failed
  // file has its own form where the language needs one.
  std::string_view filesFailedTitle;
  std::string_view fileFailedTitle;
  // The tray program's menu item that opens the page, and its tooltip:
  // "Vorminthal Kivrel: " and the state's word.
  std::string_view open;
  std::string_view stateIdle;
  std::string_view stateSyncing;
  std::string_view statePaused;
  std::string_view stateError;
};

// German for "de" and its regional forms ("de-AT", "de_CH"), English for
// everything else, an empty or unknown tag included.
const ShellTexts& TextsFor(std::string_view language);

struct NoticeText {
  std::string title;
  std::string body;
};

// "Vorminthal Kivrel: Paused" for the tray state "paused"; the name alone for
// an unknown state.
std::string TrayTooltip(std::string_view language, std::string_view state);

// A notification's words; `detail`, `count` and `total` as the notice defines them.
NoticeText NoticeFor(std::string_view language, app::Notice notice, std::string_view detail, int64_t count,
                     int64_t total);

}  // namespace kivrel::shell
