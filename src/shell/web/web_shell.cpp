/*
 * Adapts the App's Shell interface to the page server. Events are published to the hub. Each
 * desktop call goes to its hook when set, and otherwise does nothing or falls back to the base
 * app::Shell. The folder dialog is answered from the pick list or a desktop chooser.
 */
#include "shell/web/web_shell.h"

#include "shell/web/folder_chooser.h"

namespace kivrel::shell {

WebShell::WebShell(std::shared_ptr<EventHub> hub, std::vector<std::string> pickFolders, bool usePickList,
                   std::function<void()> quit, DesktopHooks desktop)
    : hub_(std::move(hub)),
      picks_(pickFolders.begin(), pickFolders.end()),
      usePickList_(usePickList),
      quit_(std::move(quit)),
      desktop_(std::move(desktop)) {}

void WebShell::EmitEvent(std::string_view name, const nlohmann::json& payload) {
  hub_->Publish(name, payload);
}

void WebShell::ShowWindow() {
  if (desktop_.show) desktop_.show();
}

Status WebShell::OpenFolder(std::string_view path) {
  // Without a hook the base Shell implementation handles it.
  return desktop_.openFolder ? desktop_.openFolder(path) : app::Shell::OpenFolder(path);
}

void WebShell::Notify(app::Notice notice, std::string_view detail, int64_t count, int64_t total) {
  if (desktop_.notify) desktop_.notify(notice, detail, count, total);
}

void WebShell::SetTrayStatus(const app::TrayStatus& status) {
  if (desktop_.trayStatus) desktop_.trayStatus(status);
}

Result<bool> WebShell::StartsAtLogin() {
  return desktop_.startsAtLogin ? desktop_.startsAtLogin() : app::Shell::StartsAtLogin();
}

Status WebShell::SetStartAtLogin(bool on) {
  return desktop_.setStartAtLogin ? desktop_.setStartAtLogin(on) : app::Shell::SetStartAtLogin(on);
}

void WebShell::Quit() {
  if (quit_) quit_();
}

Result<std::string> WebShell::OpenDirectoryDialog(std::string_view title) {
  // Bridge calls run on separate tasks, so the list is taken under mu_. With ["/a","/b"] the
  // answers are "/a", "/b", then "" every time after.
  if (usePickList_) {
    std::lock_guard lock(mu_);
    if (picks_.empty()) return std::string();
    std::string next = std::move(picks_.front());
    picks_.pop_front();
    return next;
  }
  // Without a pick list or a display this fails instead of opening a chooser.
  if (!HaveDisplay()) return Fail("no display");
  return ChooseFolder(title);
}

}  // namespace kivrel::shell
