// vorminthal-kivrel-web: the application in a browser, for machines without a
// display and for the page's browser tests.
//
//   vorminthal-kivrel-web [--port N] [--no-browser] [--pick-folder PATH]...
//   vorminthal-kivrel-web --version
#include <charconv>
#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/format.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>

#include "shell/web/browser.h"
#include "shell/web/web_host.h"
#include "version/version.h"

namespace {

// The name is printed in the version line and also passed to WebHost::Open as the profile's
// program name.
constexpr char kProgram[] = "vorminthal-kivrel-web";

// Writes the message and usage to stderr. It returns 2, which keeps usage errors apart from the 1
// that run returns for failures.
int usage(const char* msg) {
  std::fprintf(stderr,
               "Error: %s\nusage: vorminthal-kivrel-web [--port N] [--no-browser] [--pick-folder PATH]...\n",
               msg);
  return 2;
}

}  // namespace

static int run(int argc, char** argv) {
  // --version counts only as the sole argument; given with others, it falls through to "unknown
  // option".
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::printf("%s\n", kivrel::version::Line(kProgram).c_str());
    return 0;
  }
  kivrel::shell::WebOptions opts;
  // The platform default applies unless --no-browser appears anywhere in the arguments.
  bool openBrowser = kivrel::shell::OpensBrowserAtStart();
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--no-browser") {
      openBrowser = false;
      continue;
    }
    std::string_view value;
    bool hasValue = false;
    // Splits "--port=8080" into "--port" and "8080". Only arguments starting with "--" are split,
    // so "x=y" stays whole and is refused below.
    if (auto eq = a.find('='); a.starts_with("--") && eq != std::string_view::npos) {
      value = a.substr(eq + 1);
      a = a.substr(0, eq);
      hasValue = true;
    }
    if (a != "--port" && a != "--pick-folder") return usage("unknown option");
    if (!hasValue) {
      // The value comes from the next word, and i skips it so it is not parsed as an option;
      // "--port" given last is an error.
      if (i + 1 >= argc) return usage("option needs a value");
      value = argv[++i];
    }
    if (a == "--port") {
      unsigned port = 0;
      // The whole value must be digits: "80a" leaves p short and "70000" exceeds 65535. Port 0 is
      // accepted and means a free port.
      auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
      if (ec != std::errc() || p != value.data() + value.size() || port > 65535) return usage("bad port");
      opts.port = static_cast<uint16_t>(port);
    } else {
      // Folders are kept in order, and any --pick-folder switches the dialog to this list.
      opts.pickFolders.emplace_back(value);
      opts.usePickList = true;
    }
  }
#ifdef SIGPIPE
  // A write to a closed socket then fails with an error instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
#endif

  kivrel::shell::ProfileBusy busy;
  auto host = kivrel::shell::WebHost::Open(kProgram, std::move(opts), busy);
  // An error result reports its message. A success with a null host means another program holds
  // the profile, so busy supplies the message. Both exit with 1.
  if (!host || !*host) {
    fmt::print(stderr, "Error: {}\n", host ? busy.Message() : host.error().message());
    return 1;
  }
  auto& server = (*host)->Server();
  // The address is flushed before anything else, so a reader of piped stdout gets it at once.
  std::printf("%s\n", server.Address().c_str());
  std::fflush(stdout);
  if (openBrowser) {
    // The address is printed, so a browser that does not open costs nothing.
    if (auto s = kivrel::shell::OpenInBrowser(server.Address()); !s)
      fmt::print(stderr, "Warning: {}\n", s.error().message());
  }

  // Interrupt and terminate stop the server like QuitApp does.
  boost::asio::io_context signalLoop;
  // Signals are waited on in their own loop and thread, because Serve below holds this thread;
  // Stop may be called from any thread.
  boost::asio::signal_set signals(signalLoop, SIGINT, SIGTERM);
  signals.async_wait([&server](const boost::system::error_code& ec, int) {
    // ec is set when the wait is cancelled after Serve, and then Stop is skipped.
    if (!ec) server.Stop();
  });
  std::thread signalThread([&signalLoop] { signalLoop.run(); });

  // Blocks until Stop or QuitApp and returns the names of work that did not end in time.
  auto pending = (*host)->Serve();
  // Cancelling on the loop's own thread ends the pending wait, leaving run() no work so the join
  // returns; without it the thread would wait for a signal forever.
  boost::asio::post(signalLoop, [&signals] { signals.cancel(); });
  signalThread.join();
  std::fflush(stdout);
  // Does not return: it exits with 1.
  if (!pending.empty()) kivrel::shell::QuitWithoutWaiting(pending);
  return 0;
}

// Exceptions escaping run are reported and give exit status 1.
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
