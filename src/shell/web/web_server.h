// Browser mode: the application served to a browser on the loopback
// interface. The page's files, bound-method calls (POST /bridge/call) and
// events (Server-Sent Events on GET /bridge/events) all need the session
// token, given once in the address and kept in an HttpOnly cookie.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/bridge.h"
#include "app/shell.h"
#include "common/error.h"

namespace httplib {
class Server;
}

namespace kivrel::shell {

// Fans events out to every open event stream, in the order they were emitted.
class EventHub {
 public:
  struct Subscriber;
  std::shared_ptr<Subscriber> Subscribe();
  void Unsubscribe(const std::shared_ptr<Subscriber>& sub);
  void Publish(std::string_view name, const nlohmann::json& payload);
  // Ends every stream; later subscribers end at once.
  void Close();
  // Waits up to `timeout` for messages; empty on time-out. `closed` tells
  // whether the hub has been closed.
  std::vector<std::string> Next(const std::shared_ptr<Subscriber>& sub, std::chrono::milliseconds timeout,
                                bool& closed);
  size_t SubscriberCount() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<Subscriber>> subs_;
  bool closed_ = false;
};

class WebShell final : public app::Shell {
 public:
  // `pickFolders`: answers of the folder dialog in turn, then "" (tests).
  // When empty, the dialog is a desktop chooser if a display is present.
  WebShell(std::shared_ptr<EventHub> hub, std::vector<std::string> pickFolders, bool usePickList,
           std::function<void()> quit);

  void EmitEvent(std::string_view name, const nlohmann::json& payload) override;
  void ShowWindow() override {}
  void HideWindow() override {}
  void RestoreWindow() override {}
  void Quit() override;
  Result<std::string> OpenDirectoryDialog(std::string_view title) override;

 private:
  std::shared_ptr<EventHub> hub_;
  std::mutex mu_;
  std::deque<std::string> picks_;
  bool usePickList_;
  std::function<void()> quit_;
};

struct WebOptions {
  uint16_t port = 0;  // 0 = a free port
  std::vector<std::string> pickFolders;
  bool usePickList = false;
  std::string token;  // empty = a fresh random one
};

class WebServer {
 public:
  WebServer(std::shared_ptr<app::App> app, WebOptions options);
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Binds 127.0.0.1 (and nothing else).
  Status Bind();
  uint16_t Port() const { return port_; }
  const std::string& Token() const { return token_; }
  // "http://127.0.0.1:PORT/?token=TOKEN"
  std::string Address() const;
  // Serves until Stop (or QuitApp); call after Bind.
  void Run();
  // Ends every event stream and the server; safe from any thread, also from
  // inside a request.
  void Stop();
  // True once Stop has been asked for (QuitApp included).
  bool Stopping() const;

  std::shared_ptr<WebShell> Shell() const { return shell_; }
  std::shared_ptr<EventHub> Hub() const { return hub_; }

 private:
  void routes();

  std::shared_ptr<app::App> app_;
  app::Bridge bridge_;
  WebOptions options_;
  std::string token_;
  uint16_t port_ = 0;
  std::shared_ptr<EventHub> hub_;
  std::shared_ptr<WebShell> shell_;
  std::unique_ptr<httplib::Server> svr_;
  mutable std::mutex stopMu_;
  bool stopping_ = false;
};

// A random token of 32 hex digits.
std::string NewToken();

}  // namespace kivrel::shell
