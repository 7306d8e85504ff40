// What every program around the page server runs (the browser-mode program
// and the Windows tray program): the profile lock, the application object and
// its server, started and ended in one order.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "common/error.h"
#include "shell/instance/profile_lock.h"
#include "shell/web/web_server.h"

namespace kivrel::shell {

// Who has the profile when a start finds it taken.
struct ProfileBusy {
  ProfileHolder holder;
  std::string configDir;
  std::string Message() const { return ProfileLock::BusyMessage(holder, configDir); }
};

class WebHost {
 public:
  // Takes the profile for `program` and binds the server. Gives nullptr and
  // fills `busy` when another program has the profile.
  static Result<std::unique_ptr<WebHost>> Open(std::string_view program, WebOptions options,
                                               ProfileBusy& busy);
  ~WebHost();
  WebHost(const WebHost&) = delete;
  WebHost& operator=(const WebHost&) = delete;

  WebServer& Server() { return *server_; }
  const std::shared_ptr<app::App>& App() const { return app_; }

  // Starts the application and serves on the calling thread until Stop (or
  // QuitApp); then shuts the application down and waits, bounded, for the
  // calls and runs still going. Gives what did not end in time (empty: all did).
  std::vector<std::string> Serve();
  // From any thread.
  void Stop() { server_->Stop(); }

 private:
  WebHost() = default;
  std::unique_ptr<ProfileLock> profile_;
  std::shared_ptr<app::App> app_;
  std::unique_ptr<WebServer> server_;
};

// After a Serve that left work running: says what, and ends the process
// without the static destructors that work may still reach.
[[noreturn]] void QuitWithoutWaiting(const std::vector<std::string>& pending);

}  // namespace kivrel::shell
