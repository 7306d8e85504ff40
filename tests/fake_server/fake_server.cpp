/*
 * Runs an HTTP/1.1 test server on a loopback port that answers a small JSON API for collections
 * and files, records requests and can inject faults. An accept thread gives each connection its
 * own worker thread, which calls HandleOne repeatedly. HandleOne reads the head, takes a matching
 * fault and reads the body, passing uploads through the multipart parser. It then routes the
 * request or applies the fault, records it and answers. One mutex guards all shared state,
 * including records, files, collections, faults, counters, the worker list and the stopping flag.
 * One condition variable wakes test waiters, held requests and interruptible sleeps.
 */
#include "fake_server/fake_server.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "fake_server/multipart_parser.h"
#include "fake_server/socket.h"

#include "fake_server/text.h"

namespace kivrel::testing {
namespace {

using Json = nlohmann::json;
// Longest head accepted; when the blank line ending the head does not arrive within this many
// bytes, the request gets 431.
constexpr size_t kMaxHeaderBytes = 64 * 1024;
// Limit for bodies of requests other than uploads; once more than this has been read, the
// connection gets 413.
constexpr size_t kMaxPlainBody = 16 * 1024 * 1024;
// Non-file multipart fields keep at most this many bytes of data; a chunk that would pass it is
// dropped, though the part's size still counts it.
constexpr size_t kMaxFieldBytes = 1024 * 1024;
// Bytes Conn::Fill asks Recv for on each call.
constexpr size_t kReadSize = 256 * 1024;
// Fixed value for every created, updated and started time, so answers do not vary between runs.
constexpr const char* kTimestamp = "2024-01-01T00:00:00Z";

// Value of one hex digit in either case, or -1 for any other character.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %XX escapes only; a '%' without two hex digits after it is kept literally, and '+' is
// left as is. Example: "a%2Fb" becomes "a/b", "50%" stays "50%".
std::string PercentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

const char* Reason(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 411:
      return "Length Required";
    case 413:
      return "Content Too Large";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

// Error bodies have the shape {"error": message}.
Json ErrorJson(std::string_view message) { return Json{{"error", message}}; }

// What routing produces before HandleOne frames it into a response; by default a 200 JSON answer.
struct Reply {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
};

Reply JsonReply(int status, const Json& j) {
  // The replace handler substitutes invalid UTF-8 in strings, such as an uploaded file name,
  // instead of letting dump throw.
  return Reply{status, j.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json"};
}

// Reads from one connection with a buffer of bytes already received.
class Conn {
 public:
  // buf_ holds received bytes and pos_ counts how many of them were consumed; Pending is the
  // unconsumed rest.
  explicit Conn(net::Socket fd) : fd_(fd) {}
  net::Socket fd() const { return fd_; }

  // Reads more bytes into the buffer; false on end or error.
  bool Fill() {
    // Only once every buffered byte is consumed is the buffer reset, so a long keep-alive
    // connection does not grow it forever while partial data is kept.
    if (pos_ > 0 && pos_ == buf_.size()) {
      buf_.clear();
      pos_ = 0;
    }
    size_t at = buf_.size();
    // Grows the buffer by kReadSize, receives into the tail, then shrinks to what arrived; on end
    // or error it returns to its former size.
    buf_.resize(at + kReadSize);
    long n = net::Recv(fd_, buf_.data() + at, kReadSize);
    buf_.resize(at + (n > 0 ? static_cast<size_t>(n) : 0));
    return n > 0;
  }

  // The view is only valid until the next Fill, whose resize may move the buffer.
  std::string_view Pending() const { return std::string_view(buf_).substr(pos_); }
  void Consume(size_t n) { pos_ += n; }

  // Loops because one send may write only part of the data; stops at the first failed send.
  bool Send(std::string_view data) {
    while (!data.empty()) {
      long n = net::Send(fd_, data.data(), data.size());
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

 private:
  net::Socket fd_;
  std::string buf_;
  size_t pos_ = 0;
};

// Answers a request that ends the connection. Reading what the client still
// sends before closing keeps the kernel from resetting the connection, which
// would discard the answer on the client's side.
bool Reject(Conn& conn, std::string_view response) {
  // The send result is ignored and false is always returned, so callers can return it directly to
  // close the connection.
  conn.Send(response);
  net::ShutdownWrite(conn.fd());
  // A receive timeout bounds each read, and draining stops after 4 MiB, so a client that keeps
  // sending cannot hold the worker.
  net::SetRecvTimeout(conn.fd(), 1);
  char buf[16384];
  for (size_t drained = 0; drained < (size_t{4} << 20);) {
    long n = net::Recv(conn.fd(), buf, sizeof buf);
    if (n <= 0) break;
    drained += static_cast<size_t>(n);
  }
  return false;
}

}  // namespace

// Absent and empty headers both give an empty string; hasHeader tells them apart. Names were
// lowercased when parsed, so callers must pass lowercase names.
std::string RecordedRequest::header(const std::string& lowerName) const {
  auto it = headers.find(lowerName);
  return it == headers.end() ? std::string() : it->second;
}

bool RecordedRequest::hasHeader(const std::string& lowerName) const { return headers.count(lowerName) > 0; }

struct FakeServer::Impl {
  FakeServerOptions options;
  // Listening socket, closed by Stop after the accept thread ends.
  net::Socket listenFd = net::kNoSocket;
  uint16_t port = 0;
  std::thread acceptThread;

  mutable std::mutex mu;
  mutable std::condition_variable cv;  // recorded requests, stop
  bool stopping = false;
  std::vector<RecordedRequest> requests;
  size_t started = 0;  // requests whose headers have arrived
  size_t held = 0;     // requests waiting for ReleaseHeld
  // Each release increments this; a held request waits until it differs from the value it saw, so
  // one release frees every request held at that moment, and an earlier release frees none.
  uint64_t releases = 0;
  std::vector<StoredFile> files;
  // Next file number, shared by uploads and AddFile.
  uint64_t nextId = 1;
  std::vector<FakeCollection> collections;
  std::string apiKey;
  // Kept in insertion order; TakeFault uses the first match and removes a fault when its count
  // runs out.
  std::list<Fault> faults;

  // One connection's thread; the thread sets done under mu when it ends, so the accept loop can
  // join and erase it, and clears fd so Stop does not shut a closed socket.
  struct Worker {
    net::Socket fd;
    std::thread thread;
    bool done = false;
  };
  std::list<Worker> workers;  // guarded by mu

  void Start();
  void AcceptLoop();
  void Serve(net::Socket fd, std::list<Worker>::iterator self);
  bool HandleOne(Conn& conn);
  std::optional<Fault> TakeFault(const std::string& method, const std::string& path);
  bool SendBody(Conn& conn, const std::string& pattern, uint64_t length, std::chrono::milliseconds trickle);
  // Sleeps up to d but wakes as soon as stopping is set; true only when the full time passed
  // without a stop.
  bool SleepInterruptible(std::chrono::milliseconds d) {
    std::unique_lock lock(mu);
    return !cv.wait_for(lock, d, [this] { return stopping; });
  }
  // Nothing is stored when recordRequests is off; the notify lets WaitForRequests see new records.
  void Record(RecordedRequest r) {
    if (!options.recordRequests) return;
    {
      std::lock_guard lock(mu);
      requests.push_back(std::move(r));
    }
    cv.notify_all();
  }
  Reply Route(const RecordedRequest& req, const std::vector<std::string>& segments, StoredFile* upload,
              const std::string& uploadError);
  Reply Control(const RecordedRequest& req, const std::string& path);
  Json FileJson(const StoredFile& f) const;
};

void FakeServer::Impl::Start() {
  // ListenLoopback reports the bound port into port, which BaseURL and Port return; the accept
  // thread starts only after the socket exists.
  listenFd = net::ListenLoopback(options.port, &port);
  acceptThread = std::thread([this] { AcceptLoop(); });
}

void FakeServer::Impl::AcceptLoop() {
  for (;;) {
    bool transient = false;
    // On failure Accept returns kNoSocket and says whether the error was transient; a transient
    // one retries, any other ends the loop.
    net::Socket fd = net::Accept(listenFd, &transient);
    std::unique_lock lock(mu);
    // Reap finished connections.
    for (auto it = workers.begin(); it != workers.end();) {
      if (it->done) {
        it->thread.join();
        it = workers.erase(it);
      } else {
        ++it;
      }
    }
    // Checked after Accept returns because Stop wakes the blocked call through WakeAccept; a
    // socket accepted during shutdown is closed unserved.
    if (stopping) {
      if (fd != net::kNoSocket) net::Close(fd);
      return;
    }
    if (fd == net::kNoSocket) {
      if (transient) continue;
      return;
    }
    net::SetNoDelay(fd);
    // The entry is added under mu before its thread starts, and the thread gets its list iterator;
    // list iterators stay valid while other entries are erased, so Serve can mark its own entry.
    workers.push_back(Worker{fd, {}, false});
    auto it = std::prev(workers.end());
    // mu is still held here, so the reaper cannot join and Serve cannot mark the entry before its
    // thread member is set.
    it->thread = std::thread([this, fd, it] { Serve(fd, it); });
  }
}

// Serves requests until HandleOne asks to close, then closes the socket and marks the entry under
// mu, so Stop never shuts a socket that is already closed.
void FakeServer::Impl::Serve(net::Socket fd, std::list<Worker>::iterator self) {
  Conn conn(fd);
  while (HandleOne(conn)) {
  }
  std::lock_guard lock(mu);
  net::Close(fd);
  self->fd = net::kNoSocket;
  self->done = true;
}

// Returns a copy of the first fault whose method and path match, an empty one matching anything. A
// positive times counts down and removes the fault at zero; zero or negative never expires.
// Example: times 2 matches twice, then is gone.
std::optional<Fault> FakeServer::Impl::TakeFault(const std::string& method, const std::string& path) {
  std::lock_guard lock(mu);
  for (auto it = faults.begin(); it != faults.end(); ++it) {
    if (!it->method.empty() && it->method != method) continue;
    if (!it->path.empty() && it->path != path) continue;
    Fault f = *it;
    if (it->times > 0 && --it->times == 0) faults.erase(it);
    return f;
  }
  return std::nullopt;
}

// One request and its answer; false when the connection should close.
bool FakeServer::Impl::HandleOne(Conn& conn) {
  // Request line and headers.
  size_t headEnd;
  // Reads until the blank line ending the head is buffered within the limit.
  for (;;) {
    headEnd = conn.Pending().find("\r\n\r\n");
    if (headEnd != std::string_view::npos && headEnd <= kMaxHeaderBytes) break;
    if (conn.Pending().size() > kMaxHeaderBytes) {
      return Reject(
          conn,
          "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    }
    // Peer closed or errored before a full head: close without answering.
    if (!conn.Fill()) return false;
  }
  std::string head(conn.Pending().substr(0, headEnd));
  // Skips the head and its blank line; body bytes already received stay pending.
  conn.Consume(headEnd + 4);

  RecordedRequest req;
  std::string_view h(head);
  size_t eol = h.find("\r\n");
  std::string_view line = h.substr(0, eol);
  h.remove_prefix(eol == std::string_view::npos ? h.size() : eol + 2);
  // Method ends at the first space, version starts after the last, target lies between; a line
  // with fewer than two spaces gets 400. Example: "GET /files HTTP/1.1".
  size_t sp1 = line.find(' ');
  size_t sp2 = line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) {
    return Reject(conn, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  }
  req.method = std::string(line.substr(0, sp1));
  req.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  std::string version(line.substr(sp2 + 1));
  // Header names are trimmed and lowercased, values trimmed; lines without a colon are skipped.
  while (!h.empty()) {
    eol = h.find("\r\n");
    std::string_view hl = h.substr(0, eol);
    h.remove_prefix(eol == std::string_view::npos ? h.size() : eol + 2);
    size_t colon = hl.find(':');
    if (colon == std::string_view::npos) continue;
    req.headers.emplace(Lower(Trim(hl.substr(0, colon))), std::string(Trim(hl.substr(colon + 1))));
  }
  // The query string plays no part in routing or recorded paths.
  std::string rawPath = req.target.substr(0, req.target.find('?'));
  // A real server serves its API below this suffix, which the page appends to
  // the address the user types; serve both so the fake works either way.
  constexpr std::string_view kApiSuffix = "/tarnwick/rag/api";
  // The suffix is removed only when a slash follows it, so "<suffix>/files" becomes "/files" while
  // the bare suffix stays as it is.
  if (rawPath.starts_with(kApiSuffix) && rawPath.size() > kApiSuffix.size() &&
      rawPath[kApiSuffix.size()] == '/')
    rawPath.erase(0, kApiSuffix.size());
  // The whole path is decoded for matching and records, while segments are split on raw slashes
  // first, so an encoded %2F stays inside one segment.
  req.path = PercentDecode(rawPath);
  std::vector<std::string> segments;  // decoded, split on the raw slashes
  // The <= bound yields an empty segment after a trailing slash. Example: "/files/abc" gives "",
  // "files", "abc"; "/files/" gives "", "files", "".
  for (size_t start = 0; start <= rawPath.size();) {
    size_t slash = rawPath.find('/', start);
    if (slash == std::string::npos) slash = rawPath.size();
    segments.push_back(PercentDecode(std::string_view(rawPath).substr(start, slash - start)));
    start = slash + 1;
  }

  // Only HTTP/1.1 without Connection: close keeps the connection; any other version always closes
  // it.
  bool keepAlive = version == "HTTP/1.1" && Lower(req.header("connection")) != "close";
  // Any Transfer-Encoding is refused with 411 and recorded, then the connection closes, since
  // bodies are read only by Content-Length.
  if (!req.header("transfer-encoding").empty()) {
    req.status = 411;
    Record(std::move(req));
    return Reject(conn, "HTTP/1.1 411 Length Required\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  }
  uint64_t length = 0;
  if (auto cl = req.header("content-length"); !cl.empty()) {
    try {
      // A value stoull cannot parse throws and gets 400, without a record.
      length = std::stoull(cl);
    } catch (...) {
      return Reject(conn, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    }
  }

  {
    std::lock_guard lock(mu);
    // Counted before any fault delay or hold, so WaitForRequestsStarted sees requests that are
    // still delayed or held.
    ++started;
  }
  cv.notify_all();
  std::optional<Fault> fault = TakeFault(req.method, req.path);
  if (fault && fault->delay.count() > 0) {
    // A stop during the delay closes without an answer.
    if (!SleepInterruptible(fault->delay)) return false;
  }
  // The go-ahead is withheld only when the fault drops before any body byte, so such a client
  // never gets it.
  if (Lower(req.header("expect")) == "100-continue" &&
      !(fault && fault->drop && fault->dropAfterBodyBytes == 0)) {
    if (!conn.Send("HTTP/1.1 100 Continue\r\n\r\n")) return false;
  }

  // The body: streamed through the multipart parser for uploads.
  bool isUpload = req.method == "POST" && req.path == "/files";
  // Without a multipart content type the boundary stays empty, the parser is never fed and an
  // upload fails with an error.
  std::string boundary;
  if (isUpload && Lower(req.header("content-type")).starts_with("multipart/form-data"))
    boundary = BoundaryOf(req.header("content-type"));
  // The raw body is kept only with keepRequestBodies, and for uploads only when keepFileBytes is
  // also set.
  bool keepRaw = options.keepRequestBodies && (!isUpload || options.keepFileBytes);
  StoredFile upload;
  std::string uploadError;
  bool sawFile = false;
  RecordedPart* current = nullptr;
  // begin appends a part and points current at it; current is re-pointed at each begin, so growth
  // of req.parts never leaves it pointing at a moved part.
  MultipartParser parser(
      boundary, MultipartParser::Callbacks{
                    .begin =
                        [&](const PartHeaders& ph) {
                          req.parts.push_back(RecordedPart{ph.name, ph.filename, ph.contentType, {}, 0});
                          current = &req.parts.back();
                        },
                    .data =
                        [&](std::string_view d) {
                          current->size += d.size();
                          // File parts keep bytes only with keepFileBytes and then without limit;
                          // other fields keep data up to kMaxFieldBytes.
                          if (!current->filename || options.keepFileBytes) {
                            if (current->filename || current->data.size() + d.size() <= kMaxFieldBytes)
                              current->data.append(d);
                          }
                        },
                    .end = [&] { current = nullptr; },
                });
  bool parseOk = true;
  // -1 means no drop; otherwise reading stops once that many body bytes arrived.
  int64_t dropAt = fault && fault->drop ? fault->dropAfterBodyBytes : -1;
  uint64_t received = 0;
  while (received < length) {
    if (dropAt >= 0 && received >= static_cast<uint64_t>(dropAt)) break;
    // A client that closes mid-body ends the connection without an answer or record.
    if (conn.Pending().empty() && !conn.Fill()) return false;
    // Limited to the declared rest, so bytes of a pipelined next request stay buffered. Example:
    // length 10, 4 received, 20 pending gives a 6-byte chunk.
    std::string_view chunk = conn.Pending().substr(0, length - received);
    if (dropAt >= 0) chunk = chunk.substr(0, static_cast<uint64_t>(dropAt) - received);
    if (keepRaw) req.body.append(chunk);
    // After the first parser failure parseOk stays false and the rest of the body is only counted.
    if (!boundary.empty() && parseOk) parseOk = parser.Feed(chunk);
    received += chunk.size();
    conn.Consume(chunk.size());
    // Checked after each chunk, so up to one chunk past the limit is read before 413; uploads have
    // no limit.
    if (!isUpload && received > kMaxPlainBody) {
      return Reject(conn, "HTTP/1.1 413 Content Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    }
  }
  req.bodySize = received;

  // Waits until a release after this point or a stop; incrementing held and notifying lets
  // WaitForHeld observe the hold.
  if (fault && fault->hold) {
    std::unique_lock lock(mu);
    const uint64_t before = releases;
    ++held;
    cv.notify_all();
    cv.wait(lock, [&] { return stopping || releases != before; });
    --held;
    if (stopping) return false;
  }

  // Recorded with status 0, then both directions are shut without any answer.
  if (fault && fault->drop) {
    req.status = 0;
    Record(std::move(req));
    net::ShutdownBoth(conn.fd());
    return false;
  }

  Reply reply;
  // A fault status replaces routing entirely, control routes and authorization included.
  if (fault && fault->status != 0) {
    reply = Reply{fault->status, fault->body, fault->contentType};
  } else if (options.controlRoutes && req.path.starts_with("/__control/")) {
    reply = Control(req, req.path);
  } else {
    if (isUpload) {
      if (boundary.empty()) {
        uploadError = "expected a multipart/form-data body";
      } else if (!parseOk || !parser.Finish()) {
        uploadError = parser.Error().empty() ? "malformed multipart body" : parser.Error();
      }
      if (uploadError.empty()) {
        // Only the first part named "file" with a filename becomes the upload; other file parts
        // are ignored, and every part without a filename becomes a field.
        for (auto& p : req.parts) {
          if (p.filename) {
            if (p.name == "file" && !sawFile) {
              sawFile = true;
              upload.name = *p.filename;
              upload.size = p.size;
              upload.content = p.data;
            }
          } else {
            req.fields.emplace(p.name, p.data);
          }
        }
      }
    }
    // Here sawFile is true only after a successful parse, so a malformed body keeps its parse
    // error instead.
    if (isUpload && uploadError.empty() && !sawFile) uploadError = "missing file part \"file\"";
    // Non-upload requests pass a null upload, which Route answers with 405 on /files.
    reply = Route(req, segments, isUpload ? &upload : nullptr, uploadError);
  }

  // The server-wide latency runs first, then the fault's answer delay; a stop during either closes
  // without an answer.
  if (options.latency.count() > 0 && !SleepInterruptible(options.latency)) return false;
  if (fault && fault->answerDelay.count() > 0 && !SleepInterruptible(fault->answerDelay)) return false;
  uint64_t answerLength = reply.body.size();
  std::string extra;
  if (fault) {
    // endless advertises 2^50 bytes, a body that never ends in practice; a bodyBytes value set as
    // well wins. Both apply only to faults with a status.
    if (fault->status != 0 && fault->endless) answerLength = uint64_t{1} << 50;
    if (fault->status != 0 && fault->bodyBytes > 0) answerLength = fault->bodyBytes;
    for (const auto& [name, value] : fault->headers) extra += fmt::format("{}: {}\r\n", name, value);
  }
  // Content-Length always gives answerLength, also for HEAD; Connection: close is added only when
  // the connection will close.
  std::string answerHead = fmt::format("HTTP/1.1 {} {}\r\nContent-Type: {}\r\nContent-Length: {}\r\n{}{}\r\n",
                                       reply.status, Reason(reply.status), reply.contentType, answerLength,
                                       extra, keepAlive ? "" : "Connection: close\r\n");
  req.status = reply.status;
  bool headOnly = req.method == "HEAD";
  // Record before answering, so a client that has its answer finds the record.
  Record(std::move(req));
  if (!conn.Send(answerHead)) return false;
  // HEAD gets only the head.
  if (headOnly) return keepAlive;
  auto trickle = fault ? fault->trickle : std::chrono::milliseconds(0);
  // The body repeats to the advertised length; an empty body repeats "x". Example: body "ab" with
  // bodyBytes 5 sends "ababa".
  return SendBody(conn, reply.body.empty() ? std::string("x") : reply.body, answerLength, trickle) &&
         keepAlive;
}

// `length` bytes of `pattern` repeated; false when the client left or the
// server stops first.
bool FakeServer::Impl::SendBody(Conn& conn, const std::string& pattern, uint64_t length,
                                std::chrono::milliseconds trickle) {
  // Trickle sends one byte at a time with an interruptible sleep between bytes.
  if (trickle.count() > 0) {
    for (uint64_t i = 0; i < length; ++i) {
      if (i > 0 && !SleepInterruptible(trickle)) return false;
      if (!conn.Send(std::string_view(&pattern[i % pattern.size()], 1))) return false;
    }
    return true;
  }
  // The usual case: the body exactly once.
  if (length == pattern.size()) return conn.Send(pattern);
  std::string block;
  while (block.size() < 64 * 1024) block += pattern;
  // stopping is checked per block, so Stop ends even an endless body.
  for (uint64_t sent = 0; sent < length;) {
    {
      std::lock_guard lock(mu);
      if (stopping) return false;
    }
    // Starting each block at a multiple of the pattern keeps it repeating.
    uint64_t n = std::min<uint64_t>(length - sent, block.size() - block.size() % pattern.size());
    if (!conn.Send(std::string_view(block).substr(0, n))) return false;
    sent += n;
  }
  return true;
}

// Reads collections, so callers must hold mu; an unknown collection gives an empty name, and
// status is always pending.
Json FakeServer::Impl::FileJson(const StoredFile& f) const {
  std::string collectionName;
  for (const auto& c : collections) {
    if (c.id == f.collectionId) collectionName = c.name;
  }
  return Json{{"id", f.id},
              {"name", f.name},
              {"blobPath", fmt::format("blobs/{}/{}", f.collectionId, f.id)},
              {"sizeBytes", f.size},
              {"contentType", "application/octet-stream"},
              {"status", "pending"},
              {"collectionId", f.collectionId},
              {"collectionName", collectionName},
              {"createdAt", kTimestamp},
              {"updatedAt", kTimestamp},
              {"lastIndexedAt", nullptr}};
}

// Health needs no key; any other unknown path gets 404 before the key is checked; only known paths
// require the bearer key.
Reply FakeServer::Impl::Route(const RecordedRequest& req, const std::vector<std::string>& seg,
                              StoredFile* upload, const std::string& uploadError) {
  // seg[0] is the empty text before the leading slash.
  if (req.path == "/health") {
    if (req.method != "GET") return JsonReply(405, ErrorJson("method not allowed"));
    return JsonReply(200, Json{{"status", "ok"}});
  }
  // /api/collections/{id}/files with a non-empty id; seg[3] is that id.
  const bool fileList =
      seg.size() == 5 && seg[1] == "api" && seg[2] == "collections" && seg[4] == "files" && !seg[3].empty();
  bool known = req.path == "/api/collections" || req.path == "/files" || fileList ||
               (seg.size() == 3 && seg[1] == "files");
  if (!known) return JsonReply(404, ErrorJson("not found"));
  {
    std::lock_guard lock(mu);
    // Read under mu because SetAPIKey may change the key meanwhile.
    if (req.header("authorization") != "Bearer " + apiKey)
      return JsonReply(401, ErrorJson("invalid API key"));
  }
  if (req.path == "/api/collections") {
    if (req.method != "GET") return JsonReply(405, ErrorJson("method not allowed"));
    Json list = Json::array();
    std::lock_guard lock(mu);
    for (const auto& c : collections) {
      list.push_back(Json{{"id", c.id},
                          {"name", c.name},
                          {"description", c.description},
                          {"ownerId", "owner-1"},
                          {"visibility", "private"},
                          {"myRole", "owner"},
                          {"shareCount", 0},
                          {"createdAt", kTimestamp},
                          {"updatedAt", kTimestamp}});
    }
    return JsonReply(200, Json{{"collections", list}});
  }
  if (fileList) {
    if (req.method != "GET") return JsonReply(405, ErrorJson("method not allowed"));
    std::lock_guard lock(mu);
    if (std::none_of(collections.begin(), collections.end(),
                     [&](const FakeCollection& c) { return c.id == seg[3]; }))
      return JsonReply(404, ErrorJson("collection not found"));
    Json list = Json::array();
    for (const auto& f : files) {
      if (f.collectionId == seg[3]) list.push_back(FileJson(f));
    }
    return JsonReply(200, Json{{"files", list}});
  }
  if (req.path == "/files") {
    // On /files a null upload means the method was not POST.
    if (req.method != "POST" || upload == nullptr) return JsonReply(405, ErrorJson("method not allowed"));
    if (!uploadError.empty()) return JsonReply(400, ErrorJson(uploadError));
    auto cid = req.fields.find("collectionId");
    if (cid == req.fields.end() || cid->second.empty())
      return JsonReply(400, ErrorJson("collectionId is required"));
    auto meta = req.fields.find("metadata");
    if (meta != req.fields.end()) {
      // Parsing without exceptions marks bad JSON as discarded; the original text is what gets
      // stored.
      Json m = Json::parse(meta->second, nullptr, false);
      if (m.is_discarded() || !m.is_object())
        return JsonReply(400, ErrorJson("metadata is not a JSON object"));
      upload->metadata = meta->second;
    }
    std::lock_guard lock(mu);
    bool found = std::any_of(collections.begin(), collections.end(),
                             [&](const FakeCollection& c) { return c.id == cid->second; });
    if (!found) return JsonReply(404, ErrorJson("collection not found"));
    upload->collectionId = cid->second;
    // Ids are zero-padded to six digits; dropping "file-" gives the job number. Example: nextId 7
    // gives "file-000007" and "job-000007".
    upload->id = fmt::format("file-{:06}", nextId++);
    std::string jobId = fmt::format("job-{}", upload->id.substr(5));
    Json body{{"file", FileJson(*upload)}, {"jobId", jobId}};
    // Moved into the list only after its JSON was built.
    files.push_back(std::move(*upload));
    return JsonReply(201, body);
  }
  // /files/{id}
  const std::string& id = seg[2];
  std::lock_guard lock(mu);
  // mu stays held from lookup through erase, so the iterator cannot go stale.
  auto it = std::find_if(files.begin(), files.end(), [&](const StoredFile& f) { return f.id == id; });
  if (req.method == "GET") {
    if (it == files.end()) return JsonReply(404, ErrorJson("file not found"));
    Json job{{"id", fmt::format("job-{}", id)},
             {"fileId", id},
             {"action", "index"},
             {"status", "pending"},
             {"errorMsg", nullptr},
             {"attemptNum", 1},
             {"createdAt", kTimestamp},
             {"startedAt", nullptr},
             {"completedAt", nullptr}};
    return JsonReply(200, Json{{"file", FileJson(*it)}, {"jobs", Json::array({job})}});
  }
  if (req.method == "DELETE") {
    if (it == files.end()) return JsonReply(404, ErrorJson("file not found"));
    files.erase(it);
    return JsonReply(200, Json{{"status", "deleted"}});
  }
  return JsonReply(405, ErrorJson("method not allowed"));
}

// Test controls of the standalone program, for browser tests that cannot
// reach the fixture's methods.
Reply FakeServer::Impl::Control(const RecordedRequest& req, const std::string& path) {
  // An empty body counts as {}; anything that is not a JSON object gets 400.
  Json in = req.body.empty() ? Json::object() : Json::parse(req.body, nullptr, false);
  if (in.is_discarded() || !in.is_object()) return JsonReply(400, ErrorJson("expected a JSON object"));
  // A field of the wrong type makes value() throw, which the catch answers with 400.
  try {
    if (path == "/__control/fail" && req.method == "POST") {
      Fault f;
      f.method = in.value("method", "");
      f.path = in.value("path", "");
      f.status = in.value("status", 0);
      // A string body is used as is; any other JSON value is sent as its serialized text.
      f.body = in.contains("body") && !in["body"].is_string() ? in["body"].dump() : in.value("body", "");
      f.contentType = in.value("contentType", "application/json");
      f.delay = std::chrono::milliseconds(in.value("delayMs", int64_t{0}));
      f.answerDelay = std::chrono::milliseconds(in.value("answerDelayMs", int64_t{0}));
      f.drop = in.value("drop", false);
      f.dropAfterBodyBytes = in.value("dropAfterBodyBytes", int64_t{-1});
      // Defaults to -1, a fault that never expires.
      f.times = in.value("times", -1);
      f.trickle = std::chrono::milliseconds(in.value("trickleMs", int64_t{0}));
      f.bodyBytes = in.value("bodyBytes", uint64_t{0});
      f.endless = in.value("endless", false);
      f.hold = in.value("hold", false);
      const Json headers = in.value("headers", Json::object());
      for (const auto& [name, value] : headers.items()) {
        std::string v = value.is_string() ? value.get<std::string>() : value.dump();
        // Names and values are spliced verbatim into the response head, so line breaks, or a colon
        // in a name, are refused.
        if (name.find_first_of(":\r\n") != std::string::npos || v.find_first_of("\r\n") != std::string::npos)
          return JsonReply(400, ErrorJson("a header name or value holds a line break or colon"));
        f.headers.emplace_back(name, v);
      }
      // A fault must change something; headers or bodyBytes alone are refused.
      if (f.status == 0 && f.delay.count() == 0 && f.answerDelay.count() == 0 && !f.drop &&
          f.trickle.count() == 0 && !f.hold)
        return JsonReply(400, ErrorJson("a fault needs a status, a delay, a trickle, a hold or drop"));
      std::lock_guard lock(mu);
      faults.push_back(std::move(f));
      return JsonReply(200, Json{{"faults", faults.size()}});
    }
    if (path == "/__control/fail-uploads" && req.method == "POST") {
      Fault f;
      f.method = "POST";
      f.path = "/files";
      f.status = in.value("status", 500);
      f.body = ErrorJson(in.value("message", "upload failed")).dump();
      // Defaults to one failed upload.
      f.times = in.value("count", 1);
      if (f.times <= 0) return JsonReply(400, ErrorJson("count must be positive"));
      std::lock_guard lock(mu);
      faults.push_back(std::move(f));
      return JsonReply(200, Json{{"faults", faults.size()}});
    }
    // Same as ReleaseHeld, for clients that cannot call it.
    if (path == "/__control/release" && req.method == "POST") {
      {
        std::lock_guard lock(mu);
        ++releases;
      }
      cv.notify_all();
      return JsonReply(200, Json::object());
    }
    // Faults are always cleared; requests and files only when asked.
    if (path == "/__control/clear" && req.method == "POST") {
      std::lock_guard lock(mu);
      faults.clear();
      if (in.value("requests", false)) requests.clear();
      if (in.value("files", false)) files.clear();
      return JsonReply(200, Json::object());
    }
    if (path == "/__control/files" && req.method == "GET") {
      Json list = Json::array();
      std::lock_guard lock(mu);
      for (const auto& f : files) {
        list.push_back(Json{{"id", f.id},
                            {"collectionId", f.collectionId},
                            {"name", f.name},
                            {"size", f.size},
                            {"metadata", f.metadata}});
      }
      return JsonReply(200, Json{{"files", list}});
    }
    // Lists only method, path, status and fields, not headers or bodies.
    if (path == "/__control/requests" && req.method == "GET") {
      Json list = Json::array();
      std::lock_guard lock(mu);
      for (const auto& r : requests) {
        list.push_back(
            Json{{"method", r.method}, {"path", r.path}, {"status", r.status}, {"fields", r.fields}});
      }
      return JsonReply(200, Json{{"requests", list}});
    }
  } catch (const std::exception& e) {
    return JsonReply(400, ErrorJson(e.what()));
  }
  return JsonReply(404, ErrorJson("unknown control route"));
}

// Collections and key are copied into state that SetCollections and SetAPIKey can replace; Start
// comes last, so listening begins only after state is set.
FakeServer::FakeServer(FakeServerOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  impl_->collections = impl_->options.collections;
  impl_->apiKey = impl_->options.apiKey;
  impl_->Start();
}

// Stop returns at once when already stopping, so an explicit Stop before destruction is harmless.
FakeServer::~FakeServer() { Stop(); }

void FakeServer::Stop() {
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->stopping) return;
    impl_->stopping = true;
    for (auto& w : impl_->workers) {
      // Shutting sockets unblocks workers stuck in Recv or Send; finished workers already cleared
      // their fd.
      if (w.fd != net::kNoSocket) net::ShutdownBoth(w.fd);
    }
  }
  impl_->cv.notify_all();
  // Unblocks Accept so the accept loop sees stopping and returns.
  net::WakeAccept(impl_->listenFd, impl_->port);
  if (impl_->acceptThread.joinable()) impl_->acceptThread.join();
  // No new workers start once stopping is set.
  std::list<Impl::Worker> workers;
  {
    std::lock_guard lock(impl_->mu);
    // Swapped under mu but joined outside it, since a finishing worker needs mu to mark itself
    // done.
    workers.swap(impl_->workers);
  }
  for (auto& w : workers) w.thread.join();
  // Closed only after the accept thread has been joined.
  net::Close(impl_->listenFd);
}

// Always the IPv4 loopback address with the bound port.
std::string FakeServer::BaseURL() const { return fmt::format("http://127.0.0.1:{}", impl_->port); }
uint16_t FakeServer::Port() const { return impl_->port; }

std::vector<RecordedRequest> FakeServer::Requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

// Compares with the decoded path, suffix stripped and query dropped.
std::vector<RecordedRequest> FakeServer::RequestsTo(const std::string& path) const {
  std::lock_guard lock(impl_->mu);
  std::vector<RecordedRequest> out;
  for (const auto& r : impl_->requests) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

void FakeServer::ClearRequests() {
  std::lock_guard lock(impl_->mu);
  impl_->requests.clear();
}

// Counts all records since the last clear, earlier ones included; false on timeout.
bool FakeServer::WaitForRequests(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  return impl_->cv.wait_for(lock, timeout, [&] { return impl_->requests.size() >= n; });
}

// started is never reset, not even by ClearRequests.
bool FakeServer::WaitForRequestsStarted(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  return impl_->cv.wait_for(lock, timeout, [&] { return impl_->started >= n; });
}

std::vector<StoredFile> FakeServer::Files() const {
  std::lock_guard lock(impl_->mu);
  return impl_->files;
}

std::optional<StoredFile> FakeServer::File(const std::string& id) const {
  std::lock_guard lock(impl_->mu);
  for (const auto& f : impl_->files) {
    if (f.id == id) return f;
  }
  return std::nullopt;
}

// Shares the id counter with uploads and does not check that the collection exists; metadata stays
// empty.
std::string FakeServer::AddFile(const std::string& collectionId, const std::string& name,
                                const std::string& content) {
  std::lock_guard lock(impl_->mu);
  StoredFile f;
  f.id = fmt::format("file-{:06}", impl_->nextId++);
  f.collectionId = collectionId;
  f.name = name;
  f.content = content;
  f.size = content.size();
  impl_->files.push_back(f);
  return f.id;
}

void FakeServer::SetCollections(std::vector<FakeCollection> collections) {
  std::lock_guard lock(impl_->mu);
  impl_->collections = std::move(collections);
}

void FakeServer::SetAPIKey(std::string apiKey) {
  std::lock_guard lock(impl_->mu);
  impl_->apiKey = std::move(apiKey);
}

// Appended last, so earlier matching faults are used first.
void FakeServer::AddFault(Fault fault) {
  std::lock_guard lock(impl_->mu);
  impl_->faults.push_back(std::move(fault));
}

void FakeServer::ClearFaults() {
  std::lock_guard lock(impl_->mu);
  impl_->faults.clear();
}

// Frees every request held at this moment; a request that holds later waits for the next release.
void FakeServer::ReleaseHeld() {
  {
    std::lock_guard lock(impl_->mu);
    ++impl_->releases;
  }
  impl_->cv.notify_all();
}

// held counts requests waiting right now; each one decrements it when released.
bool FakeServer::WaitForHeld(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  return impl_->cv.wait_for(lock, timeout, [&] { return impl_->held >= n; });
}

void FakeServer::FailNextUploads(int n, int status, std::string message) {
  // Counts of zero or less add nothing; otherwise the fault matches only POST /files and expires
  // after n uses.
  if (n <= 0) return;
  Fault f;
  f.method = "POST";
  f.path = "/files";
  f.status = status;
  f.body = ErrorJson(message).dump();
  f.times = n;
  AddFault(std::move(f));
}

}  // namespace kivrel::testing
