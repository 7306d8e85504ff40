// vorminthal-kivrel-web: the application in a browser, for machines without a
// display and for the page's browser tests.
//
//   vorminthal-kivrel-web [--port N] [--pick-folder PATH]...
#include <signal.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "app/app.h"
#include "common/context.h"
#include "shell/web/web_server.h"

namespace {

int usage(const char* msg) {
  std::fprintf(stderr, "Error: %s\nusage: vorminthal-kivrel-web [--port N] [--pick-folder PATH]...\n", msg);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  kivrel::shell::WebOptions opts;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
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

  // Signals are taken by one thread of our own, so every other thread runs
  // with them blocked.
  sigset_t sigs;
  sigemptyset(&sigs);
  sigaddset(&sigs, SIGINT);
  sigaddset(&sigs, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &sigs, nullptr);
  signal(SIGPIPE, SIG_IGN);

  auto app = kivrel::app::NewApp();
  kivrel::shell::WebServer server(app, opts);
  if (auto s = server.Bind(); !s) {
    std::fprintf(stderr, "Error: %s\n", s.error().message().c_str());
    return 1;
  }
  std::printf("%s\n", server.Address().c_str());
  std::fflush(stdout);

  std::thread([&server, sigs] {
    int sig = 0;
    sigwait(&sigs, &sig);
    server.Stop();
  }).detach();

  kivrel::Context ctx;
  std::thread startup([&] { app->startup(ctx, server.Shell()); });
  server.Run();

  startup.join();
  app->shutdown();
  ctx.Cancel();
  app->WaitForRuns(std::chrono::seconds(5));
  std::fflush(stdout);
  std::fflush(stderr);
  // Detached tasks (triggers, a run that did not stop in time) must not meet
  // static destructors.
  std::_Exit(0);
}
