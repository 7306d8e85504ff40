// The desktop program: one instance per user and per profile, the window with
// its menu and the embedded page, the application object bound to the page.
#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/app.h"
#include "app/bridge_methods.h"
#include "config/config.h"
#include "shell/gtk/desktop_shell.h"
#include "shell/instance/profile_lock.h"
#include "shell/instance/single_instance.h"
#include "shell/page/embedded_page.h"
#include "version/version.h"

namespace {

constexpr char kInstanceID[] = "com.ostrevanne.Vorminthal.kivrel";
constexpr char kProgram[] = "vorminthal-kivrel";
constexpr auto kExitWait = std::chrono::seconds(10);

bool TraceRequested() {
  const char* value = std::getenv("KIVREL_SHELL_TRACE");
  return value && *value && std::strcmp(value, "0") != 0;
}

// On standard error, and in a dialog when there is a display to show one.
void ShowStartError(const std::string& text) {
  fmt::print(stderr, "Error: {}\n", text);
  if (!gtk_init_check(nullptr, nullptr)) return;
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE,
                                             "Vorminthal Kivrel cannot start");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

int Run(bool hidden) {
  auto dir = kivrel::shell::RuntimeDir();
  // Start failures other than a busy profile end with status 0, as they
  // always have; the message says what went wrong.
  if (!dir) {
    fmt::print(stderr, "Error: {}\n", dir.error().message());
    return 0;
  }
  auto instance = kivrel::shell::SingleInstance::Acquire(*dir, kInstanceID);
  if (!instance) {
    fmt::print(stderr, "Error: {}\n", instance.error().message());
    return 0;
  }
  // Another instance runs and has been told to come forward.
  if (!*instance) return 0;

  // The browser-mode program may hold this profile.
  auto configDir = kivrel::config::GetConfigDir();
  if (!configDir) {
    fmt::print(stderr, "Error: {}\n", configDir.error().message());
    return 0;
  }
  kivrel::shell::ProfileHolder holder;
  auto profile = kivrel::shell::ProfileLock::Acquire(*configDir, kProgram, holder);
  if (!profile || !*profile) {
    ShowStartError(profile ? kivrel::shell::ProfileLock::BusyMessage(holder, *configDir)
                           : profile.error().message());
    return 1;
  }

  g_set_prgname(kProgram);
  g_set_application_name("Vorminthal Kivrel");

  auto app = kivrel::app::NewApp();
  auto bridge = std::make_shared<kivrel::app::Bridge>(app);
  (*instance)->Listen([app] { app->secondLaunch(); });

  kivrel::shell::DesktopOptions options;
  options.title = "Vorminthal Kivrel";
  options.width = 1024;
  options.height = 768;
  options.background = {27, 38, 54, 1};
  options.iconName = "vorminthal-kivrel";
  options.startup = [app](kivrel::Context ctx, std::shared_ptr<kivrel::app::Shell> shell) {
    app->startup(std::move(ctx), std::move(shell));
  };
  options.shutdown = [app] { app->shutdown(); };
  options.beforeClose = [app] { return app->beforeClose(); };
  options.call = [bridge](std::string_view method, const nlohmann::json& args) {
    return bridge->Call(method, args);
  };
  options.findFile = [](std::string_view path) { return kivrel::shell::FindPageFile(path); };
#ifdef NDEBUG
  options.developerTools = false;
#else
  options.developerTools = true;
#endif
  options.trace = TraceRequested();
  options.startHidden = hidden;
  options.exitWait = kExitWait;

  kivrel::TaskGroup tasks;
  auto status = kivrel::shell::RunDesktop(std::move(options), tasks);
  (*instance)->Close();
  if (!status) fmt::print(stderr, "Error: {}\n", status.error().message());
  bool runsDone = app->WaitForRuns(kExitWait);
  if (tasks.Active() > 0 || !runsDone) {
    // A task that does not end must not meet the static destructors.
    auto names = tasks.ActiveNames();
    if (!runsDone) names.emplace_back("sync runs");
    fmt::print(stderr, "Error: quitting without waiting for: {}\n", fmt::join(names, ", "));
    std::fflush(stdout);
    std::fflush(stderr);
    std::quick_exit(1);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    fmt::print("{}\n", kivrel::version::Line(kProgram));
    return 0;
  }
  // A closed stdout pipe or a peer gone mid-exchange must not end the program.
  std::signal(SIGPIPE, SIG_IGN);
  bool hidden = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--hidden") == 0) {
      hidden = true;
    } else {
      fmt::print(stderr, "Error: unknown option {}\nusage: {} [--hidden] | --version\n", argv[i], kProgram);
      return 2;
    }
  }
  int rc = Run(hidden);
  std::fflush(stdout);
  return rc;
}
