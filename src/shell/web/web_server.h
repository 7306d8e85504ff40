// Browser mode: the application served to a browser on the loopback
// interface. The page's files load without any secret; bound-method calls
// (POST /bridge/call) and events (GET /bridge/events, a Server-Sent Events
// body read with fetch) need the run's token in the X-Kivrel-Token header.
// The token reaches the page once, in the printed address; the page keeps it
// in its tab and no cookie ever carries it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/app.h"
#include "common/error.h"
#include "common/task_group.h"
#include "shell/web/event_hub.h"
#include "shell/web/http_limits.h"
#include "shell/web/web_shell.h"

namespace kivrel::shell {

class HttpServer;
class PageRoutes;

struct WebOptions {
  uint16_t port = 0;  // 0 = a free port
  std::vector<std::string> pickFolders;
  bool usePickList = false;
  std::string token;  // empty = a fresh random one
  HttpLimits limits;
  DesktopHooks desktop;
};

class WebServer {
 public:
  WebServer(std::shared_ptr<app::App> app, WebOptions options);
  // Waits (bounded) for calls still running; see WaitIdle.
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Binds 127.0.0.1 (and nothing else).
  Status Bind();
  uint16_t Port() const { return port_; }
  const std::string& Token() const { return token_; }
  // "http://127.0.0.1:PORT/?token=TOKEN"
  std::string Address() const;
  // Serves on the calling thread until Stop (or QuitApp); call after Bind.
  void Run();
  // Ends every event stream and the server, letting calls in flight answer
  // first; safe from any thread, also from inside a call.
  void Stop();
  // True once Stop has been asked for (QuitApp included).
  bool Stopping() const;

  // Waits for the bound calls still running; false when `timeout` passed
  // first (Tasks().ActiveNames() then says which).
  bool WaitIdle(std::chrono::milliseconds timeout) const { return tasks_.WaitIdle(timeout); }
  const TaskGroup& Tasks() const { return tasks_; }

  std::shared_ptr<WebShell> Shell() const { return shell_; }
  std::shared_ptr<EventHub> Hub() const { return hub_; }

 private:
  WebOptions options_;
  std::string token_;
  uint16_t port_ = 0;
  TaskGroup tasks_;
  std::shared_ptr<EventHub> hub_;
  std::shared_ptr<WebShell> shell_;
  std::shared_ptr<PageRoutes> routes_;
  std::unique_ptr<HttpServer> http_;
  mutable std::mutex stopMu_;
  bool stopping_ = false;
};

// A random token of 32 hex digits.
std::string NewToken();

}  // namespace kivrel::shell
