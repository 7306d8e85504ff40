// The run of the desktop shell: the window, the hooks around gtk_main, and
// the bounded wait for the shell's tasks at the end.
#include "shell/gtk/desktop_shell.h"

#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "shell/gtk/desktop_ui.h"

namespace kivrel::shell {

Status RunDesktop(DesktopOptions options, TaskGroup& tasks) {
  if (!gtk_init_check(nullptr, nullptr)) return Fail("cannot open display");

  Ui ui;
  ui.options = &options;
  ui.tasks = &tasks;
  ui.queue = std::make_shared<UiQueue>();
  ViewHooks hooks;
  hooks.post = [q = ui.queue](std::function<void()> fn) { q->Post(std::move(fn)); };
  hooks.eval = [u = &ui](const std::string& script) { u->Eval(script); };
  if (options.trace) hooks.trace = [](std::string_view line) { Trace(true, line); };
  ui.bridge = std::make_shared<BridgeEndpoint>(std::move(hooks), options.call, tasks);
  ui.shell = NewGtkShell(&ui);

  BuildWindow(&ui);
  if (options.tray) {
    ui.tray = Tray::Create(
        options.iconName,
        [&ui] {
          ui.Show();
          ui.Restore();
        },
        [&ui] { QuitFromMenu(&ui); },
        TrayActions{
            [&ui] { CallFromTray(&ui, "StartSync"); },
            [&ui] { CallFromTray(&ui, ui.trayStatus.state == "paused" ? "ResumeSync" : "PauseSync"); },
        });
  }
  if (options.startHidden) {
    // The tray host answers later: minimised until it shows the item.
    ui.ToBackground(false);
    ui.outOfSightAtStart = true;
    if (ui.tray) {
      ui.tray->OnRegistered([&ui] {
        if (!std::exchange(ui.outOfSightAtStart, false) || ui.quitting) return;
        gtk_widget_hide(ui.window);
        Trace(ui.options->trace, "background hidden");
      });
    }
  }
  GIOChannel* input = options.trace ? WatchTraceInput(&ui) : nullptr;

  // The application context: cancelled when the run ends, so tasks still
  // talking to the server give up.
  Context appContext;
  if (options.startup) {
    auto spawned = tasks.Spawn(
        "startup", [startup = options.startup, appContext, shell = ui.shell] { startup(appContext, shell); });
    if (!spawned) return spawned;
  }

  gtk_main();

  gtk_widget_hide(ui.window);
  ui.queue->Close();
  for (auto& wait : ui.dialogs) wait->Finish("");
  ui.dialogs.clear();
  ui.tray.reset();
  if (input) g_io_channel_unref(input);
  if (options.shutdown) options.shutdown();
  appContext.Cancel();

  // Calls still running cannot reach the page any more; they end once the
  // cancelled context reaches them.
  if (!tasks.WaitIdle(options.exitWait)) {
    Trace(options.trace, fmt::format("exit-with-running-tasks {}", fmt::join(tasks.ActiveNames(), ", ")));
  }
  ui.view = nullptr;
  gtk_widget_destroy(ui.window);
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  Trace(options.trace, "exit");
  return {};
}

}  // namespace kivrel::shell
