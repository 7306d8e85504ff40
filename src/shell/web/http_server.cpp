#include "shell/web/http_server.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "common/byte_sizes.h"

namespace kivrel::shell {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using HeadParser = http::request_parser<http::empty_body>;
using BodyParser = http::request_parser<http::string_body>;

namespace {

// How long a closing connection keeps reading (and dropping) what the peer
// still sends, so the answer is not lost to a reset.
constexpr auto kLinger = std::chrono::seconds(2);
constexpr size_t kLingerBytes = kMiB;
// How long Stop lets calls in flight finish their answers.
constexpr auto kStopGrace = std::chrono::seconds(5);

bool IsHttpError(const beast::error_code& ec) {
  return &ec.category() == &http::make_error_code(http::error::end_of_stream).category();
}

}  // namespace

HttpResponse ErrorResponse(unsigned version, int status, std::string_view text) {
  HttpResponse res{static_cast<http::status>(status), version};
  res.set(http::field::content_type, "application/json");
  res.body() = nlohmann::json{{"error", text}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return res;
}

class HttpSession;

struct HttpServer::Impl : std::enable_shared_from_this<HttpServer::Impl> {
  HttpLimits limits;
  std::shared_ptr<HttpHandler> handler;
  std::shared_ptr<EventHub> hub;

  std::atomic<size_t> active{0};
  std::atomic<size_t> refusing{0};
  std::mutex mu;
  std::unordered_map<HttpSession*, std::weak_ptr<HttpSession>> sessions;

  // I/O thread only.
  bool stopping = false;
  size_t inFlight = 0;
  uint64_t accepted = 0;

  // Destroyed first (reverse order), while what sessions touch still lives.
  net::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  net::steady_timer grace{ioc};

  void Accept();
  bool DropOneIdle();
  void StopOnIoThread();
  void CallDone();
};

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(HttpServer::Impl& server, tcp::socket socket, bool refused)
      : server_(server),
        limits_(server.limits),
        refused_(refused),
        stream_(std::move(socket)),
        serial_(++server.accepted),
        buffer_(server.limits.maxHeaderBytes + 4096),
        timer_(server.ioc) {
    ++(refused_ ? server_.refusing : server_.active);
  }
  ~HttpSession() {
    --(refused_ ? server_.refusing : server_.active);
    if (sub_) server_.hub->Unsubscribe(sub_);
    std::lock_guard lock(server_.mu);
    server_.sessions.erase(this);
  }

  void Start() {
    {
      std::lock_guard lock(server_.mu);
      server_.sessions.emplace(this, weak_from_this());
    }
    if (refused_) {
      fail(11, 503, "too many connections");
      return;
    }
    readHead();
  }

  // On Stop: idle connections end now, one with a call in flight once its
  // answer is written.
  void Stop() {
    stopping_ = true;
    if (!busy_) Close();
  }

  void Close() {
    if (closed_) return;
    closed_ = true;
    timer_.cancel();
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.close();
  }

  // Whether this connection may be dropped to make room, and how soon: it
  // waits for a request's head, and one that never sent a request goes
  // before a kept-alive one, the oldest first.
  std::optional<std::pair<bool, uint64_t>> DropRank() const {
    if (!waitingForHead_ || closed_ || refused_) return std::nullopt;
    return std::pair{servedOne_, serial_};
  }

  // A call's answer, back on the I/O thread.
  void Reply(HttpResponse res) {
    server_.CallDone();
    write(std::move(res), keepAlive_);
  }

 private:
  void readHead() {
    busy_ = false;
    if (stopping_) return Close();
    // Each parser travels with the read it serves, so no state outlives it.
    auto head = std::make_unique<HeadParser>();
    head->header_limit(static_cast<uint32_t>(limits_.maxHeaderBytes));
    // The body is judged after the head (a refused caller's body is never
    // read at all), so no limit here turns a 401 into a 413.
    head->body_limit(boost::none);
    stream_.expires_after(limits_.headerTimeout);
    waitingForHead_ = true;
    auto& parser = *head;
    http::async_read_header(stream_, buffer_, parser,
                            [self = shared_from_this(), head = std::move(head)](
                                beast::error_code ec, size_t) mutable { self->onHead(ec, std::move(head)); });
  }

  void onHead(beast::error_code ec, std::unique_ptr<HeadParser> head) {
    busy_ = true;
    waitingForHead_ = false;
    if (ec) {
      if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
        return fail(11, 431, "request head too large");
      }
      if (IsHttpError(ec) && ec != http::error::end_of_stream && ec != http::error::partial_message) {
        return fail(11, 400, "malformed request");
      }
      return Close();  // gone, timed out or stopped
    }
    const auto& req = head->get();
    servedOne_ = true;
    keepAlive_ = req.keep_alive();
    if (req.target().size() > limits_.maxTargetBytes)
      return fail(req.version(), 414, "request target too long");
    auto decision = server_.handler->OnHead(req.base());
    switch (decision.next) {
      case HttpHandler::Next::Respond:
        // A body nobody asked for is never read: the connection ends instead.
        if (req.chunked() || head->content_length().value_or(0) > 0) keepAlive_ = false;
        return write(std::move(decision.response), keepAlive_);
      case HttpHandler::Next::ReadBody:
        return readBody(std::move(head));
      case HttpHandler::Next::Stream:
        return startStream(req.version());
    }
  }

  void readBody(std::unique_ptr<HeadParser> head) {
    if (head->content_length().value_or(0) > limits_.maxBodyBytes) {
      return fail(head->get().version(), 413, "request body too large");
    }
    auto body = std::make_unique<BodyParser>(std::move(*head));
    head.reset();
    body->body_limit(limits_.maxBodyBytes);
    stream_.expires_after(limits_.bodyTimeout);
    auto& parser = *body;
    http::async_read(stream_, buffer_, parser,
                     [self = shared_from_this(), body = std::move(body)](
                         beast::error_code ec, size_t) mutable { self->onBody(ec, std::move(body)); });
  }

  void onBody(beast::error_code ec, std::unique_ptr<BodyParser> body) {
    unsigned version = body->get().version();
    if (ec == http::error::body_limit) return fail(version, 413, "request body too large");
    if (ec == http::error::buffer_overflow) return fail(version, 431, "chunk header too large");
    if (ec && IsHttpError(ec) && ec != http::error::partial_message)
      return fail(version, 400, "malformed request");
    if (ec) return Close();
    auto req = body->release();
    body.reset();
    ++server_.inFlight;
    // The answer comes from another thread; the posted handler holds the
    // session but never the server, which owns the I/O context.
    auto reply = [server = server_.shared_from_this(), self = shared_from_this()](HttpResponse res) mutable {
      // Moved, not copied: the last owner then lets go on the I/O thread.
      net::post(server->ioc,
                [s = std::move(self), res = std::move(res)]() mutable { s->Reply(std::move(res)); });
    };
    server_.handler->OnBody(req.base(), std::move(req.body()), std::move(reply));
  }

  void write(HttpResponse res, bool keepAlive) {
    if (closed_) return;
    server_.handler->Decorate(res.base());
    res.keep_alive(keepAlive && !stopping_);
    res.prepare_payload();
    auto msg = std::make_shared<HttpResponse>(std::move(res));
    stream_.expires_after(limits_.writeTimeout);
    http::async_write(stream_, *msg, [self = shared_from_this(), msg](beast::error_code ec, size_t) {
      if (ec) return self->Close();
      if (msg->keep_alive()) return self->readHead();
      self->linger();
    });
  }

  void fail(unsigned version, int status, std::string_view text) {
    keepAlive_ = false;
    write(ErrorResponse(version, status, text), false);
  }

  // Ends the connection after an answer: no more sending, and what the peer
  // still sends is read into a small scratch and dropped for a short while.
  void linger() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.expires_after(kLinger);
    drain();
  }
  void drain() {
    stream_.async_read_some(net::buffer(scratch_),
                            [self = shared_from_this()](beast::error_code ec, size_t n) {
                              self->drained_ += n;
                              if (ec || self->drained_ > kLingerBytes) return self->Close();
                              self->drain();
                            });
  }

  // --- Event streams ---------------------------------------------------------

  void startStream(unsigned version) {
    streamHead_ = std::make_shared<http::response<http::empty_body>>(http::status::ok, version);
    streamHead_->set(http::field::content_type, "text/event-stream");
    server_.handler->Decorate(streamHead_->base());
    streamHead_->keep_alive(false);
    streamHead_->chunked(true);
    streamSerializer_ = std::make_shared<http::response_serializer<http::empty_body>>(*streamHead_);
    stream_.expires_after(limits_.writeTimeout);
    http::async_write_header(stream_, *streamSerializer_,
                             [self = shared_from_this()](beast::error_code ec, size_t) {
                               if (ec) return self->Close();
                               self->onStreamOpen();
                             });
  }

  void onStreamOpen() {
    std::weak_ptr<HttpServer::Impl> server = server_.weak_from_this();
    std::weak_ptr<HttpSession> weak = weak_from_this();
    // Runs under the hub's lock: only schedules.
    sub_ = server_.hub->Subscribe([server, weak] {
      if (auto s = server.lock()) {
        net::post(s->ioc, [weak] {
          if (auto self = weak.lock()) self->pump();
        });
      }
    });
    // Tells the reader the subscription is live.
    outbox_ = ": connected\n\n";
    pump();
    watchPeer();
    keepAlive();
  }

  void pump() {
    if (closed_ || !sub_) return;
    // A reader that stopped reading holds the write up: the overflow must
    // end the stream without waiting for that write.
    if (server_.hub->Overflowed(sub_)) return Close();
    if (writing_) return;
    auto batch = server_.hub->Take(sub_);
    if (batch.overflowed) return Close();  // too slow a reader
    for (auto& f : batch.frames) outbox_ += f;
    if (outbox_.empty()) {
      if (batch.closed) endStream();
      return;
    }
    writing_ = true;
    auto data = std::make_shared<std::string>(std::move(outbox_));
    outbox_.clear();
    stream_.expires_after(limits_.writeTimeout);
    net::async_write(stream_, http::make_chunk(net::buffer(*data)),
                     [self = shared_from_this(), data](beast::error_code ec, size_t) {
                       self->writing_ = false;
                       if (ec) return self->Close();
                       self->pump();
                     });
  }

  void endStream() {
    if (ended_) return;
    ended_ = true;
    writing_ = true;
    stream_.expires_after(limits_.writeTimeout);
    net::async_write(stream_, http::make_chunk_last(),
                     [self = shared_from_this()](beast::error_code, size_t) { self->Close(); });
  }

  // A reader sends nothing on a stream; a read ending means it left.
  void watchPeer() {
    stream_.socket().async_read_some(net::buffer(scratch_),
                                     [self = shared_from_this()](beast::error_code ec, size_t) {
                                       if (ec) return self->Close();
                                       self->watchPeer();
                                     });
  }

  void keepAlive() {
    timer_.expires_after(limits_.streamKeepAlive);
    timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec || self->closed_) return;
      self->outbox_ += ": keep-alive\n\n";
      self->pump();
      self->keepAlive();
    });
  }

  HttpServer::Impl& server_;
  const HttpLimits& limits_;
  const bool refused_;
  beast::tcp_stream stream_;
  const uint64_t serial_;
  beast::flat_buffer buffer_;
  net::steady_timer timer_;
  std::array<char, 4096> scratch_{};
  size_t drained_ = 0;
  bool keepAlive_ = false;
  bool busy_ = false;
  bool waitingForHead_ = false;
  bool servedOne_ = false;
  bool stopping_ = false;
  bool closed_ = false;

  std::shared_ptr<http::response<http::empty_body>> streamHead_;
  std::shared_ptr<http::response_serializer<http::empty_body>> streamSerializer_;
  std::shared_ptr<EventHub::Subscriber> sub_;
  std::string outbox_;
  bool writing_ = false;
  bool ended_ = false;
};

void HttpServer::Impl::Accept() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (!acceptor.is_open()) return;
    if (!ec) {
      // A full house of idle connections (any local process can open them)
      // must not lock the page out.
      if (active.load() < limits.maxConnections || DropOneIdle()) {
        std::make_shared<HttpSession>(*this, std::move(socket), false)->Start();
      } else if (refusing.load() < limits.maxConnections) {
        std::make_shared<HttpSession>(*this, std::move(socket), true)->Start();
      }
      // Beyond both ceilings the socket just closes here.
    }
    Accept();
  });
}

bool HttpServer::Impl::DropOneIdle() {
  // Held outside the lock: a last owner let go there would take it again.
  std::vector<std::shared_ptr<HttpSession>> live;
  {
    std::lock_guard lock(mu);
    for (auto& [ptr, weak] : sessions) {
      if (auto s = weak.lock()) live.push_back(std::move(s));
    }
  }
  HttpSession* pick = nullptr;
  std::pair<bool, uint64_t> best;
  for (auto& s : live) {
    auto rank = s->DropRank();
    if (rank && (pick == nullptr || *rank < best)) {
      pick = s.get();
      best = *rank;
    }
  }
  if (pick == nullptr) return false;
  pick->Close();
  return true;
}

void HttpServer::Impl::StopOnIoThread() {
  if (stopping) return;
  stopping = true;
  beast::error_code ec;
  acceptor.close(ec);
  std::vector<std::shared_ptr<HttpSession>> live;
  {
    std::lock_guard lock(mu);
    for (auto& [ptr, weak] : sessions) {
      if (auto s = weak.lock()) live.push_back(std::move(s));
    }
  }
  for (auto& s : live) s->Stop();
  live.clear();
  if (inFlight > 0) {
    // Keeps the loop for the answers still to come, but not for ever.
    grace.expires_after(kStopGrace);
    grace.async_wait([this](beast::error_code e) {
      if (!e) ioc.stop();
    });
  }
}

void HttpServer::Impl::CallDone() {
  if (inFlight > 0) --inFlight;
  if (stopping && inFlight == 0) grace.cancel();
}

HttpServer::HttpServer(HttpLimits limits, std::shared_ptr<HttpHandler> handler, std::shared_ptr<EventHub> hub)
    : impl_(std::make_shared<Impl>()) {
  impl_->limits = limits;
  impl_->handler = std::move(handler);
  impl_->hub = std::move(hub);
}

HttpServer::~HttpServer() = default;

Result<uint16_t> HttpServer::Bind(uint16_t port) {
  beast::error_code ec;
  tcp::endpoint ep(net::ip::make_address_v4("127.0.0.1"), port);
  impl_->acceptor.open(ep.protocol(), ec);
  if (!ec) impl_->acceptor.bind(ep, ec);
  if (!ec) impl_->acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return Failf("cannot listen on 127.0.0.1:{}: {}", port, ec.message());
  uint16_t bound = impl_->acceptor.local_endpoint(ec).port();
  impl_->Accept();
  return bound;
}

void HttpServer::Run() { impl_->ioc.run(); }

void HttpServer::Stop() {
  net::post(impl_->ioc, [impl = impl_.get()] { impl->StopOnIoThread(); });
}

}  // namespace kivrel::shell
