// The desktop shell: a GTK window with the "Window" menu and a WebKit web view
// showing the embedded page from our own URI scheme, the bridge between the
// page and the bound methods, and the hooks of the application object.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/shell.h"
#include "common/context.h"
#include "common/error.h"
#include "common/task_group.h"

namespace kivrel::shell {

struct PageFile;

// Colour on the 0..255 scale, alpha included.
struct Rgba {
  uint8_t r, g, b, a;
};

struct DesktopOptions {
  std::string title;
  int width = 0;
  int height = 0;
  Rgba background{0, 0, 0, 255};
  // Name of the icon in the icon theme.
  std::string iconName;

  // Hooks. `startup` runs on a task of its own once the window and the web
  // view exist; `beforeClose` runs on the UI thread (true refuses the close).
  std::function<void(Context, std::shared_ptr<app::Shell>)> startup;
  std::function<void()> shutdown;
  std::function<bool()> beforeClose;
  // Runs one bound-method call; called on a task of its own per call.
  std::function<Result<nlohmann::json>(std::string_view method, const nlohmann::json& args)> call;
  // The embedded page's files.
  std::function<const PageFile*(std::string_view path)> findFile;

  bool developerTools = false;
  bool tray = true;
  // Started at login: the window stays in the tray, or minimised without one.
  bool startHidden = false;
  // Diagnostics for tests and benchmarks: lines "kivrel-trace ..." on
  // standard error, and page calls read from standard input.
  bool trace = false;
  // How long the end of the run waits for the shell's tasks.
  std::chrono::milliseconds exitWait{3000};
};

// Runs the window until the program is to end: the menu's quit, Shell::Quit,
// or a close that the before-close hook allows. The startup hook, every
// bound call and menu action run on tasks of `tasks`. The shutdown hook has
// run when it returns, and the tasks have ended unless `exitWait` passed
// first (then tasks.ActiveNames() says which still run).
Status RunDesktop(DesktopOptions options, TaskGroup& tasks);

}  // namespace kivrel::shell
