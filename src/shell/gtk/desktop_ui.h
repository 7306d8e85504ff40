// Internals of the desktop shell shared by its files: the state of the
// window (used on the UI thread only) and the pieces that build it.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell.h"
#include "common/task_group.h"
#include "shell/bridge/view_endpoint.h"
#include "shell/gtk/desktop_shell.h"
#include "shell/gtk/tray.h"
#include "shell/gtk/ui_queue.h"

namespace kivrel::shell {

// One "kivrel-trace LINE +MS" line on standard error when `on`.
void Trace(bool on, std::string_view line);

// One folder chooser the calling task waits for.
struct DialogWait {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::string path;
  void Finish(std::string chosen);
};

struct Ui {
  DesktopOptions* options = nullptr;
  std::shared_ptr<UiQueue> queue;
  TaskGroup* tasks = nullptr;
  std::shared_ptr<BridgeEndpoint> bridge;
  std::shared_ptr<app::Shell> shell;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::unique_ptr<Tray> tray;
  app::TrayStatus trayStatus;
  // The language tag the page shows its texts in, as it last reported it.
  std::string language;
  bool quitting = false;
  // Started out of sight and not shown since: the tray, once it shows the
  // item, takes the window.
  bool outOfSightAtStart = false;
  std::vector<std::shared_ptr<DialogWait>> dialogs;
  // The question asked on closing during a run, while it is open.
  GtkWidget* closeDialog = nullptr;

  void Eval(const std::string& script);
  void Show();
  void Restore();
  // Shows the window and has the page show one of its sections.
  void ShowSection(std::string_view section);
  void Quit();
  // Hidden where the tray brings the window back, else minimised; `tell`
  // says so in a notification.
  void ToBackground(bool tell);
  // Asks how to close during a run; one question at a time.
  void AskHowToClose(std::function<void(app::CloseChoice)> answer);
  void OpenFolderDialog(const std::string& title, std::shared_ptr<DialogWait> wait);
};

// The application object's view of the window; callable from any thread.
std::shared_ptr<app::Shell> NewGtkShell(Ui* ui);

// window.cpp: the top-level window with its menu and the web view in it.
void BuildWindow(Ui* ui);
// Stops the background trigger through the bound QuitApp, then the loop.
void QuitFromMenu(Ui* ui);
// Runs a bound method without arguments on a task, for a tray entry.
void CallFromTray(Ui* ui, const char* method);
// Shows a desktop notification through libnotify when it is there; its
// default action shows the window on the Folders section. UI thread.
void ShowNotification(Ui* ui, app::Notice notice, const std::string& detail, int64_t count, int64_t total);
void ShowNotificationText(Ui* ui, const std::string& title, const std::string& body);

// web_view.cpp: the view with the page's scheme, the bridge script and the
// navigation rules.
WebKitWebView* BuildWebView(Ui* ui);
bool FromOurPage(Ui* ui);
// The page reported the language it shows: the tray follows.
void SetPageLanguage(Ui* ui, std::string language);
std::string MessageText(WebKitJavascriptResult* result);

// trace_harness.cpp: diagnostics for tests and benchmarks; page reports come
// through the "kivrelTrace" handler, commands from standard input.
void OnTraceMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data);
// The response ids of the close question's buttons.
enum CloseResponse : int { kCloseKeep = 1, kCloseWhenDone = 2, kCloseNow = 3 };
// Watches standard input for test commands; the channel to unref at the end.
GIOChannel* WatchTraceInput(Ui* ui);

}  // namespace kivrel::shell
