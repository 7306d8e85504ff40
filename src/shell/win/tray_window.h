// The tray program's icon in the notification area (Shell_NotifyIconW) and
// the hidden window behind it, which receives the icon's clicks, the menu's
// commands and what other threads hand over: the state for the tooltip,
// notifications for the balloon, and requests to open the page.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "app/shell.h"
#include "common/error.h"

namespace kivrel::shell::win {

// One window of this class per running tray program; a second start finds
// the first's by the class and the process id.
inline constexpr wchar_t kTrayWindowClass[] = L"VorminthalKivrelTray";
inline constexpr UINT kTrayIconId = 1;

// The menu's item ids: a click sends WM_COMMAND with the id in the low word.
enum TrayCommand : UINT {
  kCommandOpen = 100,
  kCommandSyncNow = 101,
  kCommandPauseResume = 102,
  kCommandQuit = 103,
};
// Posted by a second start of the program on the same profile.
inline constexpr UINT kOpenPageMessage = WM_APP + 2;

struct TrayActions {
  std::function<void()> open;
  std::function<void()> syncNow;
  std::function<void()> pause;
  std::function<void()> resume;
  std::function<void()> quit;
};

class TrayWindow {
 public:
  // The actions run on the thread that calls Run. `language` words the menu
  // and the tooltip.
  static Result<std::shared_ptr<TrayWindow>> Create(TrayActions actions, std::string language);
  ~TrayWindow();
  TrayWindow(const TrayWindow&) = delete;
  TrayWindow& operator=(const TrayWindow&) = delete;

  HWND Handle() const { return hwnd_; }

  // Puts the icon into the notification area, on the thread that made the
  // window. False when there is none yet; the icon then comes with the taskbar.
  bool ShowIcon();

  // From any thread.
  void SetStatus(const app::TrayStatus& status);
  void Notify(std::string title, std::string body, bool error);
  void RequestOpen();
  // Takes the icon away and ends Run.
  void Close();

  // Dispatches the thread's messages until Close (or the window's end).
  void Run();

 private:
  struct Balloon {
    std::string title;
    std::string body;
    bool error = false;
  };

  TrayWindow(TrayActions actions, std::string language)
      : actions_(std::move(actions)), language_(std::move(language)) {}
  static LRESULT CALLBACK Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);
  void command(UINT id);
  void showMenu();
  void applyState();
  void showBalloons();
  void removeIcon();
  app::TrayStatus status() const;
  std::string state() const { return status().state; }

  // Set while the window is made, before any other thread can see this.
  HWND hwnd_ = nullptr;
  const TrayActions actions_;
  const std::string language_;
  UINT taskbarCreated_ = 0;
  bool iconShown_ = false;  // these two on the window's thread
  bool destroyed_ = false;

  mutable std::mutex mu_;  // guards the two below
  app::TrayStatus status_;
  std::deque<Balloon> balloons_;
};

}  // namespace kivrel::shell::win
