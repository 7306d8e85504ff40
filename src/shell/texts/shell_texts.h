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
  // The tray program's menu item that opens the page, and the tooltip's
  // words for each state ("{}": the share done, then the minutes left).
  std::string_view open;
  std::string_view stateIdle;
  std::string_view stateSyncing;
  std::string_view statePaused;
  std::string_view stateError;
  std::string_view syncingPercent;
  std::string_view syncingMinutesLeft;
  std::string_view syncingUnderAMinute;
  std::string_view oneProblem;
  std::string_view problems;
  // Closing the window while a run goes on.
  std::string_view closeTitle;
  std::string_view closeQuestion;
  std::string_view closeExplanation;
  std::string_view keepSyncing;
  std::string_view quitWhenDone;
  std::string_view quitNow;
  // The first time the window goes to the background: where the program is
  // (in the tray, or its window minimised) and how to quit it.
  std::string_view backgroundTitle;
  std::string_view backgroundInTray;
  std::string_view backgroundMinimised;
};

// German for "de" and its regional forms ("de-AT", "de_CH"), English for
// everything else, an empty or unknown tag included.
const ShellTexts& TextsFor(std::string_view language);

struct NoticeText {
  std::string title;
  std::string body;
};

// "Vorminthal Kivrel: Syncing 40% — about 2 min left", "Vorminthal Kivrel:
// 3 problems": the state in words; the name alone for an unknown state.
std::string TrayTooltip(std::string_view language, const app::TrayStatus& status);

// A notification's words; `detail`, `count` and `total` as the notice defines them.
NoticeText NoticeFor(std::string_view language, app::Notice notice, std::string_view detail, int64_t count,
                     int64_t total);

}  // namespace kivrel::shell
