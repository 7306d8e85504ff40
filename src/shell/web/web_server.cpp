/*
 * Assembles the browser-mode server. The constructor makes the token, an event hub bounded by the
 * backlog limit, a WebShell whose quit calls Stop, PageRoutes over a Bridge to the App, and the
 * HttpServer. Bind must come before Run and Address: it records the actual port and hands it to
 * the routes. Stop sets a flag under a mutex, closes the hub, then stops HTTP.
 */
#include "shell/web/web_server.h"

#include <fmt/format.h>

#include "app/bridge_methods.h"
#include "common/random.h"
#include "shell/web/http_server.h"
#include "shell/web/page_routes.h"

namespace kivrel::shell {

namespace {
constexpr auto kDestroyWait = std::chrono::seconds(10);
}

std::string NewToken() {
  // The system's cryptographic source; it stops the program rather than
  // hand out a guessable token.
  uint8_t bytes[16];
  RandomBytes(bytes, sizeof bytes);
  std::string out;
  // Each of the 16 bytes becomes two lowercase hex digits, giving 32 characters.
  for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

WebServer::WebServer(std::shared_ptr<app::App> app, WebOptions options)
    : options_(std::move(options)),
      token_(options_.token.empty() ? NewToken() : options_.token),
      hub_(std::make_shared<EventHub>(options_.limits.maxStreamBacklogBytes)) {
  shell_ = std::make_shared<WebShell>(
      hub_, options_.pickFolders, options_.usePickList, [this] { Stop(); }, options_.desktop);
  routes_ = std::make_shared<PageRoutes>(std::make_shared<app::Bridge>(std::move(app)), token_,
                                         options_.limits, tasks_);
  http_ = std::make_unique<HttpServer>(options_.limits, routes_, hub_);
}

WebServer::~WebServer() {
  Stop();
  // The calls hold the bridge and the server's I/O context; they end once
  // the application's context is cancelled.
  tasks_.WaitIdle(kDestroyWait);
}

Status WebServer::Bind() {
  auto port = http_->Bind(options_.port);
  if (!port) return std::unexpected(port.error());
  // This is the port actually bound, even when 0 was asked for.
  port_ = *port;
  routes_->SetPort(port_);
  return {};
}

std::string WebServer::Address() const { return fmt::format("http://127.0.0.1:{}/?token={}", port_, token_); }

void WebServer::Run() {
  // A Stop that came before Run, such as a signal during startup, makes Run return at once.
  if (Stopping()) return;
  http_->Run();
}

void WebServer::Stop() {
  {
    std::lock_guard lock(stopMu_);
    stopping_ = true;
  }
  // The hub is closed first so event streams end before the HTTP server stops.
  hub_->Close();
  http_->Stop();
}

bool WebServer::Stopping() const {
  std::lock_guard lock(stopMu_);
  return stopping_;
}

}  // namespace kivrel::shell
