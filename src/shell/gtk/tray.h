// A status-notifier (tray) icon with Show and Quit, where the desktop has a
// tray. The indicator library is loaded at run time, so the program neither
// needs it to build nor to start; without it, or without a session bus, there
// is simply no icon.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/shell.h"

namespace kivrel::shell {

// Menu entries beside Show and Quit; an empty one is left out.
struct TrayActions {
  std::function<void()> syncNow;
  std::function<void()> togglePause;
};

class Tray {
 public:
  // nullptr when no tray can be offered. Call on the UI thread; the
  // callbacks run there.
  static std::unique_ptr<Tray> Create(const std::string& iconName, std::function<void()> onShow,
                                      std::function<void()> onQuit, TrayActions actions = {});
  // The icon and the pause entry follow the state ("Sync Now" is offered
  // only while not paused), the tooltip the whole status.
  void SetStatus(const app::TrayStatus& status);
  // The page's language tag: the menu's labels and the tooltip follow it.
  void SetLanguage(const std::string& language);
  // Whether a tray host shows the item (a status-notifier watcher is on the
  // bus), so the user can get the window back from it.
  bool Registered() const;
  // Runs `fn` on the UI thread whenever a tray host starts showing the item.
  void OnRegistered(std::function<void()> fn);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

 private:
  Tray() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kivrel::shell
