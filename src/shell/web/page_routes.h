// What the browser-mode server answers: the page's files to anyone who names
// the right host (they carry no secret), and the bridge (POST /bridge/call,
// GET /bridge/events) only to a caller that sends the run's token in the
// X-Kivrel-Token header, from our own origin, as JSON.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/bridge_methods.h"
#include "common/task_group.h"
#include "shell/web/http_limits.h"
#include "shell/web/http_server.h"

namespace kivrel::shell {

inline constexpr std::string_view kTokenHeader = "X-Kivrel-Token";

class PageRoutes final : public HttpHandler {
 public:
  // `tasks` runs each bound call and must outlive the calls.
  PageRoutes(std::shared_ptr<app::Bridge> bridge, std::string token, HttpLimits limits, TaskGroup& tasks);

  // The port the host and origin checks expect; set before serving.
  void SetPort(uint16_t port);

  Decision OnHead(const HttpHead& head) override;
  void OnBody(const HttpHead& head, std::string body, std::function<void(HttpResponse)> reply) override;
  void Decorate(boost::beast::http::fields& fields) const override;

 private:
  std::shared_ptr<app::Bridge> bridge_;
  std::string token_;
  HttpLimits limits_;
  TaskGroup& tasks_;
  std::string host_;    // "127.0.0.1:PORT"
  std::string origin_;  // "http://127.0.0.1:PORT"
};

// True when `text` nests arrays and objects no deeper than `maxDepth`,
// outside strings; checked before a parser builds anything.
bool JsonDepthWithin(std::string_view text, int maxDepth);

// Equal without an early exit on the first difference.
bool ConstantTimeEqual(std::string_view a, std::string_view b);

}  // namespace kivrel::shell
