// A small HTTP/1.1 client for the server tests (Boost.Beast, blocking), and
// raw sockets for what no well-behaved client would send.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace kivrel::shell::testing {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

// Decoded response. Header names are stored lower case, so Header() must be given a lower-case
// name. When a header repeats, only its last value is kept, because Read assigns into the map.
struct Reply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names lower case
  std::string body;
  // Returns "" both for a header that is absent and for one sent with an empty value.
  std::string Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

// One connection, kept alive across requests.
class Connection {
 public:
  explicit Connection(uint16_t port, std::chrono::seconds timeout = std::chrono::seconds(30))
      : stream_(ioc_), port_(port) {
    const tcp::endpoint server(net::ip::make_address_v4("127.0.0.1"), port);
    auto ec = runFor(timeout, [&](auto done) { stream_.async_connect(server, done); });
    if (ec) throw beast::system_error(ec);
  }

  // Host is set first, and req.set replaces any field of the same name, so a "Host" entry in
  // `headers` overrides the default. RefusesWhatItMust depends on that.
  std::optional<Reply> Request(http::verb method, const std::string& target,
                               const std::map<std::string, std::string>& headers = {},
                               const std::string& body = "",
                               std::chrono::seconds timeout = std::chrono::seconds(30)) {
    http::request<http::string_body> req{method, target, 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
    for (const auto& [k, v] : headers) req.set(k, v);
    // A body and its framing headers are added only when there is a body or the verb is POST, so a
    // GET carries neither.
    if (!body.empty() || method == http::verb::post) {
      req.body() = body;
      req.prepare_payload();
    }
    // A failed write gives nullopt rather than throwing. The answer is read on the same kept-alive
    // stream.
    if (runFor(timeout, [&](auto done) { http::async_write(stream_, req, done); })) return std::nullopt;
    return Read(timeout);
  }

  std::optional<Reply> Read(std::chrono::seconds timeout = std::chrono::seconds(30)) {
    http::response_parser<http::string_body> parser;
    // Bodies over 64 MiB make the read fail, which gives nullopt like any other read error.
    parser.body_limit(64 * 1024 * 1024);
    // Bytes read past this response stay in buffer_, and the next Read on this connection parses
    // them first.
    if (runFor(timeout, [&](auto done) { http::async_read(stream_, buffer_, parser, done); })) {
      return std::nullopt;
    }
    Reply r;
    r.status = static_cast<int>(parser.get().result_int());
    for (const auto& f : parser.get()) {
      std::string name(f.name_string());
      // The cast to unsigned char keeps std::tolower defined for bytes above 0x7F.
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      r.headers[name] = std::string(f.value());
    }
    r.body = parser.get().body();
    return r;
  }

  // Sends bytes as they are.
  bool Send(std::string_view bytes) {
    beast::error_code ec;
    // Writes straight to the socket, outside runFor, so no expiry applies. Returns false once a
    // write fails, for example after the server has closed.
    net::write(stream_.socket(), net::buffer(bytes.data(), bytes.size()), ec);
    return !ec;
  }
  void ShutdownSend() {
    beast::error_code ec;
    // Closes only the sending half, so the server sees end of input while an answer can still be
    // read. Errors are ignored.
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  }
  beast::tcp_stream& Stream() { return stream_; }

 private:
  // Beast applies the stream's expiry to asynchronous operations only, so
  // each blocking call runs one on this connection's own io_context.
  template <class Start>
  beast::error_code runFor(std::chrono::seconds timeout, Start start) {
    // Starts as would_block, so if run() returns without the handler having fired, the caller
    // still gets an error.
    beast::error_code result = net::error::would_block;
    stream_.expires_after(timeout);
    start([&result](beast::error_code ec, auto&&...) { result = ec; });
    // After run() runs out of work the io_context stays stopped, and without restart() every later
    // run() would return at once.
    ioc_.restart();
    ioc_.run();
    return result;
  }

  // Declared before stream_ and therefore constructed first, which stream_(ioc_) relies on.
  net::io_context ioc_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  uint16_t port_;
};

// Opens a fresh connection for a single request. A connect failure is caught and reported as
// nullopt, like a failed write or read.
inline std::optional<Reply> Fetch(uint16_t port, http::verb method, const std::string& target,
                                  const std::map<std::string, std::string>& headers = {},
                                  const std::string& body = "") {
  try {
    Connection c(port);
    return c.Request(method, target, headers, body);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace kivrel::shell::testing
