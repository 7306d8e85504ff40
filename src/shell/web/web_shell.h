// The application object's view of the page server: events go to the event
// streams; the desktop calls (bringing the page forward, the tray state,
// notifications) go to the hooks of a desktop program around the server, and
// are ignored without one (the browser-mode program).
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/shell.h"
#include "shell/web/event_hub.h"

namespace kivrel::shell {

// Each runs on the App's thread that made the call; it must only hand over.
struct DesktopHooks {
  std::function<void()> show;
  std::function<void(app::Notice, std::string_view detail, int64_t count, int64_t total)> notify;
  // Shows a folder in the system's file manager.
  std::function<Status(std::string_view path)> openFolder;
  std::function<void(const app::TrayStatus& status)> trayStatus;
  // Starting at login, where the program that hosts this shell can be.
  std::function<Result<bool>()> startsAtLogin;
  std::function<Status(bool on)> setStartAtLogin;
};

class WebShell final : public app::Shell {
 public:
  // `pickFolders`: answers of the folder dialog in turn, then "" (tests).
  // When not `usePickList`, the dialog is a desktop chooser if a display is
  // present.
  WebShell(std::shared_ptr<EventHub> hub, std::vector<std::string> pickFolders, bool usePickList,
           std::function<void()> quit, DesktopHooks desktop = {});

  void EmitEvent(std::string_view name, const nlohmann::json& payload) override;
  void ShowWindow() override;
  void HideWindow() override {}
  void RestoreWindow() override {}
  void Quit() override;
  Result<std::string> OpenDirectoryDialog(std::string_view title) override;
  // Only with the hooks of a desktop program around the server.
  bool IsDesktop() const override { return static_cast<bool>(desktop_.openFolder); }
  Status OpenFolder(std::string_view path) override;
  void Notify(app::Notice notice, std::string_view detail, int64_t count, int64_t total) override;
  void SetTrayStatus(const app::TrayStatus& status) override;
  Result<bool> StartsAtLogin() override;
  Status SetStartAtLogin(bool on) override;

 private:
  std::shared_ptr<EventHub> hub_;
  std::mutex mu_;
  std::deque<std::string> picks_;
  bool usePickList_;
  std::function<void()> quit_;
  const DesktopHooks desktop_;
};

}  // namespace kivrel::shell
