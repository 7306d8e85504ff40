// What the application object needs from whatever shows the page: a desktop
// window, the browser-mode server, or a recording shell in tests. Every
// operation may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/error.h"

namespace kivrel::app {

// What a desktop notification tells; the shell words it in the page's language.
enum class Notice {
  SyncFailed,         // detail: the run's error
  SyncSucceeded,      // detail: the folder of a one-folder run, else empty
  WatchLimitReached,  // detail: the folder not every directory of which is watched
  DeletesHeld,        // detail: the folder's name as the page shows it; count: the held deletes
  FilesFailed,        // detail: the first file's reason; count: the files that failed; total: the run's files
};

// What the tray item tells about the state, in its tooltip.
struct TrayStatus {
  std::string state = "idle";  // "idle", "syncing", "paused" or "error"
  // While syncing: the share done as the page's bar shows it (the running
  // folder's files and bytes), -1 while unknown.
  int percent = -1;
  // While syncing: whole minutes left, rounded up (0: less than one); nullopt
  // while unknown.
  std::optional<int64_t> minutesLeft;
  // Files the last runs could not sync.
  int64_t problems = 0;
  bool operator==(const TrayStatus&) const = default;
};

// The user's answer to closing the window while a run goes on.
enum class CloseChoice {
  KeepSyncing,   // the window goes to the background, the program runs on
  QuitWhenDone,  // out of sight now, the program ends with the run
  QuitNow,       // the run is stopped and the program ends
};

class Shell {
 public:
  virtual ~Shell() = default;

  // Delivers a named event with its JSON payload to the page, in call order.
  virtual void EmitEvent(std::string_view name, const nlohmann::json& payload) = 0;

  virtual void ShowWindow() = 0;
  virtual void HideWindow() = 0;
  // Takes the window out of the way while the program runs on: hidden where
  // the user can get it back (a tray item shows), else minimised. `tell`:
  // a notification says the program still runs, how to get back and quit.
  virtual void ToBackground(bool tell) {
    (void)tell;
    HideWindow();
  }
  // Asks how to close the window while a run goes on; `answer` runs once with
  // the choice, on a thread that may block, or never if the user dismisses
  // the question. A shell without a window never asks.
  virtual void AskHowToClose(const std::function<void(CloseChoice)>& /*answer*/) {}
  // Brings the window back from the minimised state.
  virtual void RestoreWindow() = 0;
  // Ends the shell's run; the shutdown hook follows. Not held back by the
  // before-close rule.
  virtual void Quit() = 0;

  // Opens the native folder chooser. Cancelled gives "".
  virtual Result<std::string> OpenDirectoryDialog(std::string_view title) = 0;

  // A program on the user's own desktop: it can show folders in the file
  // manager and notify, so the page offers both. Browser mode on a server
  // cannot.
  virtual bool IsDesktop() const { return false; }

  // Shows a folder in the system's file manager. A shell without one (the
  // browser-mode program, whose page hides the control) refuses.
  virtual Status OpenFolder(std::string_view path) {
    (void)path;
    return Fail("opening folders is not available in this program");
  }
  // A desktop notification; activating it shows the window on the Folders
  // section. A shell without notifications (browser mode) ignores it.
  // `count` and `total` are the notice's numbers, where it has them (else 0).
  virtual void Notify(Notice /*notice*/, std::string_view /*detail*/, int64_t /*count*/, int64_t /*total*/) {}
  // The tray item's state and tooltip. A shell without a tray ignores it.
  virtual void SetTrayStatus(const TrayStatus& /*status*/) {}

  // Whether the program starts when the user logs in. A shell that is not
  // started that way (browser mode, run as a service) refuses both.
  virtual Result<bool> StartsAtLogin() { return Fail(kNoStartAtLogin); }
  virtual Status SetStartAtLogin(bool /*on*/) { return Fail(kNoStartAtLogin); }

 private:
  static constexpr char kNoStartAtLogin[] = "starting at login is not available in this program";
};

}  // namespace kivrel::app
