/*
 * Brings up and tears down one hosted run. Open finds the config directory, takes the profile
 * lock, then creates the App and its WebServer and binds. Serve starts the App on a side thread
 * while serving on the caller's, then shuts down, cancels the context and waits a bounded time.
 * The destructor releases the server, then the App, with the profile last. QuitWithoutWaiting ends
 * the process when work outlives those waits.
 */
#include "shell/web/web_host.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/context.h"
#include "config/config.h"

namespace kivrel::shell {
namespace {
constexpr auto kExitWait = std::chrono::seconds(10);
}

Result<std::unique_ptr<WebHost>> WebHost::Open(std::string_view program, WebOptions options,
                                               ProfileBusy& busy) {
  auto configDir = config::GetConfigDir();
  if (!configDir) return Fail(configDir.error());
  std::unique_ptr<WebHost> host(new WebHost());
  KIVREL_TRY_ASSIGN(host->profile_, ProfileLock::Acquire(*configDir, program, busy.holder));
  // A null lock without an error means another program holds it. configDir is recorded for
  // busy.Message and a null host returned, dropping the partly built one.
  if (!host->profile_) {
    busy.configDir = *configDir;
    return std::unique_ptr<WebHost>();
  }
  host->app_ = app::NewApp();
  host->server_ = std::make_unique<WebServer>(host->app_, std::move(options));
  // A bind failure destroys the host, which releases the profile lock.
  if (auto bound = host->server_->Bind(); !bound) return Fail(bound.error());
  return host;
}

WebHost::~WebHost() {
  // The server's calls hold the App; they go first, the profile last.
  server_.reset();
  app_.reset();
}

std::vector<std::string> WebHost::Serve() {
  Context ctx;
  // Startup runs apart because Run blocks this thread. ctx is captured by reference and the thread
  // is joined before ctx goes away.
  std::thread startup([&] { app_->startup(ctx, server_->Shell()); });
  server_->Run();
  startup.join();
  app_->shutdown();
  // The context is cancelled after shutdown so calls waiting on it end. Each wait below is
  // bounded, up to 20 seconds in all.
  ctx.Cancel();
  bool callsDone = server_->WaitIdle(kExitWait);
  bool runsDone = app_->WaitForRuns(kExitWait);
  std::vector<std::string> pending;
  if (!callsDone) pending = server_->Tasks().ActiveNames();
  // App runs are reported under one name beside the names of unfinished calls.
  if (!runsDone) pending.emplace_back("sync runs");
  return pending;
}

void QuitWithoutWaiting(const std::vector<std::string>& pending) {
  std::fflush(stdout);
  fmt::print(stderr, "Error: quitting without waiting for: {}\n", fmt::join(pending, ", "));
  std::fflush(stderr);
  std::_Exit(1);  // output is flushed above; MinGW has no quick_exit
}

}  // namespace kivrel::shell
