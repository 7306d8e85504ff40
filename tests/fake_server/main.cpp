// fake_tarnwick: the fake document server as a program, for trying the
// client end to end and for browser tests.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fake_server/fake_server.h"

namespace {

// Prints help to stderr; main returns its 2 directly as the exit status for any bad argument.
int Usage(const char* argv0) {
  std::fprintf(
      stderr,
      "usage: %s [--port N] [--api-key KEY] [--collection ID=NAME]... [--no-file-bytes]\n"
      "          [--latency-ms N]\n"
      "  --port N              listen on 127.0.0.1:N (0, the default, picks a free port)\n"
      "  --api-key KEY         the bearer key clients must send (default test-key)\n"
      "  --collection ID=NAME  a collection to list (repeatable; default docs=Documents)\n"
      "  --no-file-bytes       count uploaded bytes without keeping them\n"
      "  --latency-ms N        wait N ms before every answer\n"
      "Test controls: POST /__control/fail, /__control/fail-uploads, /__control/clear;\n"
      "GET /__control/files, /__control/requests.\n"
      "A fault (/__control/fail) takes method, path, status, body, contentType, delayMs, answerDelayMs,\n"
      "drop, dropAfterBodyBytes, times, headers {name: value}, trickleMs (one body byte\n"
      "per gap), bodyBytes (a body of that size) and endless (a body without end).\n",
      argv0);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  kivrel::testing::FakeServerOptions opts;
  // The default collection is dropped so only --collection flags fill the list; with none,
  // docs=Documents is added after parsing.
  opts.collections.clear();
  opts.controlRoutes = true;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Advances i past the value so it is not read as a flag; gives nullptr when the flag comes
    // last.
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (a == "--port") {
      const char* v = next();
      if (v == nullptr) return Usage(argv[0]);
      char* end = nullptr;
      long p = std::strtol(v, &end, 10);
      // The end check refuses trailing characters such as "80x", and the range check keeps the
      // value within a port.
      if (*end != '\0' || p < 0 || p > 65535) return Usage(argv[0]);
      opts.port = static_cast<uint16_t>(p);
    } else if (a == "--api-key") {
      const char* v = next();
      if (v == nullptr) return Usage(argv[0]);
      opts.apiKey = v;
    } else if (a == "--collection") {
      const char* v = next();
      if (v == nullptr) return Usage(argv[0]);
      std::string s = v;
      auto eq = s.find('=');
      // eq == 0 refuses an empty ID; an empty NAME after '=' is accepted.
      if (eq == std::string::npos || eq == 0) return Usage(argv[0]);
      opts.collections.push_back({s.substr(0, eq), s.substr(eq + 1), ""});
    } else if (a == "--latency-ms") {
      const char* v = next();
      if (v == nullptr) return Usage(argv[0]);
      char* end = nullptr;
      long ms = std::strtol(v, &end, 10);
      if (*end != '\0' || ms < 0 || ms > 60000) return Usage(argv[0]);
      opts.latency = std::chrono::milliseconds(ms);
    } else if (a == "--no-file-bytes") {
      // Turns off keeping both file bytes and raw request bodies.
      opts.keepFileBytes = false;
      opts.keepRequestBodies = false;
    } else {
      return Usage(argv[0]);
    }
  }
  if (opts.collections.empty()) opts.collections.push_back({"docs", "Documents", ""});

  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // Server threads inherit this mask, so SIGINT and SIGTERM stay pending for sigwait on the main
  // thread instead of ending the process.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // before any thread starts

  try {
    kivrel::testing::FakeServer server(opts);
    // The printed URL carries the real port, which a parent process needs when port 0 was asked
    // for; the flush sends it at once.
    std::printf("%s\n", server.BaseURL().c_str());
    std::fflush(stdout);
    int sig = 0;
    // Once a signal arrives the scope ends and the destructor stops the server, giving exit status
    // 0.
    sigwait(&set, &sig);
  } catch (const std::exception& e) {
    // Errors from starting the server, such as a port that cannot be bound, exit with status 1.
    std::fprintf(stderr, "Error: %s\n", e.what());
    return 1;
  }
  return 0;
}
