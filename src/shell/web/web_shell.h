// The application object's view of the browser-mode program: events go to
// the event streams, the window operations have nothing to act on.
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

class WebShell final : public app::Shell {
 public:
  // `pickFolders`: answers of the folder dialog in turn, then "" (tests).
  // When not `usePickList`, the dialog is a desktop chooser if a display is
  // present.
  WebShell(std::shared_ptr<EventHub> hub, std::vector<std::string> pickFolders, bool usePickList,
           std::function<void()> quit);

  void EmitEvent(std::string_view name, const nlohmann::json& payload) override;
  void ShowWindow() override {}
  void HideWindow() override {}
  void RestoreWindow() override {}
  void Quit() override;
  Result<std::string> OpenDirectoryDialog(std::string_view title) override;

 private:
  std::shared_ptr<EventHub> hub_;
  std::mutex mu_;
  std::deque<std::string> picks_;
  bool usePickList_;
  std::function<void()> quit_;
};

}  // namespace kivrel::shell
