// The desktop program: one instance per user, the window with its menu and the
// embedded page, the application object bound to the page.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <glib.h>

#include <fmt/format.h>

#include "app/app.h"
#include "app/bridge.h"
#include "shell/gtk/desktop_shell.h"
#include "shell/gtk/single_instance.h"
#include "shell/page/embedded_page.h"

namespace {

constexpr char kInstanceID[] = "com.ostrevanne.Vorminthal.kivrel";

bool TraceRequested() {
  const char* value = std::getenv("KIVREL_SHELL_TRACE");
  return value && *value && std::strcmp(value, "0") != 0;
}

kivrel::Status Run() {
  auto dir = kivrel::shell::RuntimeDir();
  if (!dir) return std::unexpected(dir.error());
  auto instance = kivrel::shell::SingleInstance::Acquire(*dir, kInstanceID);
  if (!instance) return std::unexpected(instance.error());
  // Another instance runs and has been told to come forward.
  if (!*instance) return {};

  g_set_prgname("vorminthal-kivrel");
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

  auto status = kivrel::shell::RunDesktop(std::move(options));
  (*instance)->Close();
  return status;
}

}  // namespace

int main() {
  // A closed stdout pipe or a peer gone mid-exchange must not end the program.
  std::signal(SIGPIPE, SIG_IGN);
  if (auto status = Run(); !status) {
    fmt::print(stderr, "Error: {}\n", status.error().message());
  }
  std::fflush(stdout);
  return 0;
}
