// The browser-mode program's HTTP transport: Boost.Beast over Asio on one
// I/O thread, 127.0.0.1 only, with every ceiling of HttpLimits. What a
// request means is the handler's business; this file only bounds what a
// peer can make the program hold: bytes, connections, time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "common/error.h"
#include "shell/web/event_hub.h"
#include "shell/web/http_limits.h"

namespace kivrel::shell {

using HttpHead = boost::beast::http::request_header<>;
using HttpResponse = boost::beast::http::response<boost::beast::http::string_body>;

class HttpHandler {
 public:
  virtual ~HttpHandler() = default;

  enum class Next { Respond, ReadBody, Stream };
  struct Decision {
    Next next = Next::Respond;
    HttpResponse response;  // for Respond
  };
  // The head has arrived; on the I/O thread, so quick. A body is read only
  // when the answer is ReadBody.
  virtual Decision OnHead(const HttpHead& head) = 0;
  // The body has arrived (at most maxBodyBytes); `reply` may be called once,
  // from any thread.
  virtual void OnBody(const HttpHead& head, std::string body, std::function<void(HttpResponse)> reply) = 0;
  // The headers every answer carries (policy, caching), the server's own
  // error answers and event streams included.
  virtual void Decorate(boost::beast::http::fields& fields) const = 0;
};

// A response with `status` and a JSON body {"error": text}.
HttpResponse ErrorResponse(unsigned version, int status, std::string_view text);

class HttpServer {
 public:
  HttpServer(HttpLimits limits, std::shared_ptr<HttpHandler> handler, std::shared_ptr<EventHub> hub);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Listens on 127.0.0.1:port (0 = a free port).
  Result<uint16_t> Bind(uint16_t port);
  // Serves on the calling thread until Stop.
  void Run();
  // Closes the listener, every stream and every connection; from any thread.
  void Stop();

 private:
  friend class HttpSession;
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace kivrel::shell
