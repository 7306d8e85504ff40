// vorminthal-kivrel-web: the application in a browser, for machines without a
// display and for the page's browser tests.
//
//   vorminthal-kivrel-web [--port N] [--no-browser] [--pick-folder PATH]...
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>

#include "app/app.h"
#include "common/context.h"
#include "config/config.h"
#include "shell/instance/profile_lock.h"
#include "shell/web/browser.h"
#include "shell/web/web_server.h"

namespace {

constexpr char kProgram[] = "vorminthal-kivrel-web";
constexpr auto kExitWait = std::chrono::seconds(10);

int usage(const char* msg) {
  std::fprintf(stderr,
               "Error: %s\nusage: vorminthal-kivrel-web [--port N] [--no-browser] [--pick-folder PATH]...\n",
               msg);
  return 2;
}

}  // namespace

static int run(int argc, char** argv) {
  kivrel::shell::WebOptions opts;
  bool openBrowser = kivrel::shell::OpensBrowserAtStart();
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--no-browser") {
      openBrowser = false;
      continue;
    }
    std::string_view value;
    bool hasValue = false;
    if (auto eq = a.find('='); a.starts_with("--") && eq != std::string_view::npos) {
      value = a.substr(eq + 1);
      a = a.substr(0, eq);
      hasValue = true;
    }
    if (a != "--port" && a != "--pick-folder") return usage("unknown option");
    if (!hasValue) {
      if (i + 1 >= argc) return usage("option needs a value");
      value = argv[++i];
    }
    if (a == "--port") {
      unsigned port = 0;
      auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
      if (ec != std::errc() || p != value.data() + value.size() || port > 65535) return usage("bad port");
      opts.port = static_cast<uint16_t>(port);
    } else {
      opts.pickFolders.emplace_back(value);
      opts.usePickList = true;
    }
  }
#ifdef SIGPIPE
  std::signal(SIGPIPE, SIG_IGN);
#endif

  auto configDir = kivrel::config::GetConfigDir();
  if (!configDir) {
    fmt::print(stderr, "Error: {}\n", configDir.error().message());
    return 1;
  }
  kivrel::shell::ProfileHolder holder;
  auto profile = kivrel::shell::ProfileLock::Acquire(*configDir, kProgram, holder);
  if (!profile || !*profile) {
    fmt::print(
        stderr, "Error: {}\n",
        profile ? kivrel::shell::ProfileLock::BusyMessage(holder, *configDir) : profile.error().message());
    return 1;
  }

  auto app = kivrel::app::NewApp();
  kivrel::shell::WebServer server(app, opts);
  if (auto s = server.Bind(); !s) {
    fmt::print(stderr, "Error: {}\n", s.error().message());
    return 1;
  }
  std::printf("%s\n", server.Address().c_str());
  std::fflush(stdout);
  if (openBrowser) {
    // The address is printed, so a browser that does not open costs nothing.
    if (auto s = kivrel::shell::OpenInBrowser(server.Address()); !s)
      fmt::print(stderr, "Warning: {}\n", s.error().message());
  }

  // Interrupt and terminate stop the server like QuitApp does.
  boost::asio::io_context signalLoop;
  boost::asio::signal_set signals(signalLoop, SIGINT, SIGTERM);
  signals.async_wait([&server](const boost::system::error_code& ec, int) {
    if (!ec) server.Stop();
  });
  std::thread signalThread([&signalLoop] { signalLoop.run(); });

  kivrel::Context ctx;
  std::thread startup([&] { app->startup(ctx, server.Shell()); });
  server.Run();

  startup.join();
  app->shutdown();
  ctx.Cancel();
  bool callsDone = server.WaitIdle(kExitWait);
  bool runsDone = app->WaitForRuns(kExitWait);
  boost::asio::post(signalLoop, [&signals] { signals.cancel(); });
  signalThread.join();
  std::fflush(stdout);
  if (!callsDone || !runsDone) {
    // A task that does not end must not meet the static destructors.
    auto names = server.Tasks().ActiveNames();
    if (!runsDone) names.emplace_back("sync runs");
    fmt::print(stderr, "Error: quitting without waiting for: {}\n", fmt::join(names, ", "));
    std::fflush(stderr);
    std::_Exit(1);  // output is flushed above; MinGW has no quick_exit
  }
  return 0;
}

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Error: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "Error: unexpected failure\n");
  }
  return 1;
}
