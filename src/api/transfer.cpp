/*
 * Sends one HTTP request through libcurl and turns the outcome into a Response or a kinded error.
 * Execute first rejects unusable settings and bad requests, then takes a PooledTransfer from the
 * TransferPool. Exchange builds the headers, points the easy handle's callbacks at a Sink on its
 * stack and at the request's BodySource, and runs Drive. Drive loops over the multi handle with
 * cancellation and an optional ProgressWatch, and Conclude maps what happened to a result. The
 * easy handle is reset after every exchange before it returns to the pool. ReadCertificate
 * performs an unverified, handshake-only probe to show the server's certificate, and
 * ErrorOfResponse classifies unexpected answers.
 */
#include "api/transfer.h"

#include <curl/curl.h>
#ifdef __linux__
#include <linux/sockios.h>
#include <sys/ioctl.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "api/curl_handles.h"
#include "api/errors.h"
#include "api/extra_trust.h"
#include "api/wire.h"
#include "common/os_error.h"
#include "config/connection.h"

namespace kivrel::api {

// An easy handle driven by its own multi handle; the multi handle keeps the
// connection cache, so a pooled pair reuses its connection.
struct PooledTransfer {
  // Either handle is null when libcurl cannot allocate it, and Execute and ReadCertificate check
  // both before use. Members are destroyed in reverse order, so the easy handle goes before the
  // multi handle.
  MultiHandle multi{curl_multi_init()};
  EasyHandle easy{curl_easy_init()};
};

namespace {

// An error page is shown to the user inside the error text; keep it readable.
constexpr size_t kMaxErrorBody = 16 * kKiB;
// Past this an error answer is cut off rather than read to its end.
constexpr size_t kMaxErrorRead = kMiB;
// Release keeps at most this many idle pairs; any more are destroyed together with their cached
// connections.
constexpr size_t kPoolSize = 4;

[[maybe_unused]] std::string EnvOr(const char* name) {
  const char* v = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read once per client
  return v != nullptr ? std::string(v) : std::string();
}

// One exists per exchange, on Exchange's stack, and WriteBody and HeaderLine fill it from inside
// curl_multi_perform. `body` holds either the kept success body or the start of an error body, and
// `errorRead` counts every error byte seen.
struct Sink {
  CURL* easy = nullptr;
  long expected = 200;
  bool keepSuccessBody = false;
  size_t maxBody = kMaxRecordBody;
  std::string body;
  size_t errorRead = 0;
  bool errorTruncated = false;
  bool errorCut = false;
  bool successTooLarge = false;
  std::string retryAfter;
};

size_t WriteBody(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t len = size * n;
  long status = 0;
  // The status is looked up for each chunk, and any status other than `expected`, including
  // another 2xx, takes the error path below.
  curl_easy_getinfo(sink->easy, CURLINFO_RESPONSE_CODE, &status);
  if (status == sink->expected) {
    if (!sink->keepSuccessBody) return len;
    // Returning 0 makes libcurl end with CURLE_WRITE_ERROR, which Conclude tells apart through
    // successTooLarge.
    if (sink->body.size() + len > sink->maxBody) {
      sink->successTooLarge = true;
      return 0;  // aborts the transfer
    }
    sink->body.append(data, len);
    return len;
  }
  // Error answers: keep the start and read on a little, so the connection
  // stays usable; a longer one is cut off with the connection.
  size_t room = kMaxErrorBody > sink->body.size() ? kMaxErrorBody - sink->body.size() : 0;
  // Example: with 10 KiB already kept and an 8 KiB chunk, room is 6 KiB, so 6 KiB is kept, the
  // rest is dropped and the answer is flagged truncated. Reading goes on until more than 1 MiB has
  // arrived.
  if (len > room) sink->errorTruncated = true;
  sink->body.append(data, std::min(len, room));
  sink->errorRead += len;
  if (sink->errorRead > kMaxErrorRead) {
    sink->errorCut = true;
    return 0;
  }
  return len;
}

// Only `s` is lowered, and only its ASCII letters, so `prefix` must already be lower case.
bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

size_t HeaderLine(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  std::string_view line(data, size * n);
  constexpr std::string_view kRetryAfter = "retry-after:";
  // libcurl passes the status line of every answer, interim ones included, so clearing here keeps
  // only the final answer's Retry-After.
  if (line.starts_with("HTTP/")) {
    sink->retryAfter.clear();  // an interim answer's headers do not count
  } else if (StartsWithNoCase(line, kRetryAfter)) {
    // Leading spaces of the value stay; trailing CR and LF are trimmed, and at most 128 characters
    // are kept.
    line.remove_prefix(kRetryAfter.size());
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    sink->retryAfter.assign(line.substr(0, 128));
  }
  // Returning the full length tells libcurl the line was taken; any other value would abort the
  // transfer.
  return size * n;
}

// The body is three segments read in order: `head`, then `streamSize` bytes from `stream`, then
// `tail`. `pos` is one offset across all three, and a single call may span segments. Example: with
// a 200-byte head, pos 150 and 100 bytes wanted, the call copies 50 head bytes and then 50 from
// the stream's start. Returning 0 once pos reaches Size() ends the body.
size_t ReadBody(char* buffer, size_t size, size_t n, void* user) {
  auto* src = static_cast<BodySource*>(user);
  size_t want = size * n;
  size_t done = 0;
  while (done < want && src->pos < src->Size()) {
    uint64_t p = src->pos;
    size_t len;
    if (p < src->head.size()) {
      len = std::min<uint64_t>(want - done, src->head.size() - p);
      std::memcpy(buffer + done, src->head.data() + p, len);
    } else if (p < src->head.size() + src->streamSize) {
      uint64_t off = p - src->head.size();
      len = std::min<uint64_t>(want - done, src->streamSize - off);
      // Cleared so that an errno left over from earlier is not reported as this read's cause.
      errno = 0;
      try {
        src->stream->read(buffer + done, static_cast<std::streamsize>(len));
      } catch (...) {
        // A stream set to throw ends up on the same bad-stream path.
        src->stream->setstate(std::ios::badbit);
      }
      auto got = static_cast<size_t>(src->stream->gcount());
      // A short read is fatal because the length was announced up front. The cause is kept in
      // streamError for Conclude, and the abort ends the transfer.
      if (got != len) {
        int err = errno;
        src->streamError = src->stream->bad()
                               ? Error(err != 0 ? "read error: " + ErrnoText(err) : "read error")
                               : Error("file shrank while it was being read");
        return CURL_READFUNC_ABORT;
      }
    } else {
      uint64_t off = p - src->head.size() - src->streamSize;
      len = std::min<uint64_t>(want - done, src->tail.size() - off);
      std::memcpy(buffer + done, src->tail.data() + off, len);
    }
    done += len;
    src->pos += len;
  }
  return done;
}

// curl rewinds the body when it resends a request on a fresh connection.
// Bytes of the content that have gone out, as libcurl counts the whole body.
int SentProgress(void* user, curl_off_t /*dltotal*/, curl_off_t /*dlnow*/, curl_off_t /*ultotal*/,
                 curl_off_t ulnow) {
  auto* body = static_cast<BodySource*>(user);
  // ulnow includes the head, so the head is subtracted and the result clamped to the content. With
  // a 300-byte head, 5000 content bytes and ulnow 1000, 700 is stored; while the head is still
  // going out, 0 is stored, and once the tail is being sent, 5000.
  const auto content =
      std::clamp<int64_t>(static_cast<int64_t>(ulnow) - static_cast<int64_t>(body->head.size()), 0,
                          static_cast<int64_t>(body->streamSize));
  body->sent->store(content, std::memory_order_relaxed);
  return 0;
}

int SeekBody(void* user, curl_off_t offset, int origin) {
  auto* src = static_cast<BodySource*>(user);
  // Only absolute seeks inside the body are possible; anything else tells libcurl this body cannot
  // seek.
  if (origin != SEEK_SET || offset < 0 || static_cast<uint64_t>(offset) > src->Size())
    return CURL_SEEKFUNC_CANTSEEK;
  auto target = static_cast<uint64_t>(offset);
  if (src->stream != nullptr) {
    // The stream is placed at the target clamped into its own segment. With a 200-byte head and a
    // 1000-byte stream, target 50 puts it at 0, 700 at 500 and 1300 at 1000, so the next read that
    // reaches the stream starts at the right byte.
    uint64_t inStream =
        std::clamp<uint64_t>(target, src->head.size(), src->head.size() + src->streamSize) - src->head.size();
    // Clears the eof or fail bits left by an earlier read, which would otherwise make seekg fail.
    src->stream->clear();
    src->stream->seekg(src->streamStart + static_cast<std::streamoff>(inStream));
    if (src->stream->fail()) return CURL_SEEKFUNC_FAIL;
  }
  src->pos = target;
  return CURL_SEEKFUNC_OK;
}

// Bytes the socket still holds to send: on a slow link the last of an
// upload drains from there while the library itself has nothing left to do.
long UnsentBytes(curl_socket_t sock) {
#ifdef __linux__
  // SIOCOUTQ gives the bytes queued in the socket's send buffer. Where it is unavailable the
  // result is a constant -1, which never registers as movement and counts as drained.
  int queued = 0;
  if (sock != CURL_SOCKET_BAD && ::ioctl(sock, SIOCOUTQ, &queued) == 0) return queued;
#else
  (void)sock;
#endif
  return -1;
}

Status CheckURL(const std::string& url) {
  // Parsed with CURLU_PATH_AS_IS to match CURLOPT_PATH_AS_IS in SetOptions, so dot segments are
  // kept as written.
  UrlHandle u(curl_url());
  if (!u) return Fail("out of memory");
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_PATH_AS_IS);
  if (rc != CURLUE_OK) return Failf("parse \"{}\": {}", ValidUTF8(url), LowerFirst(curl_url_strerror(rc)));
  char* raw = nullptr;
  // A scheme that cannot be read is let through, and the transfer's protocol limit in SetOptions
  // still applies.
  if (curl_url_get(u.get(), CURLUPART_SCHEME, &raw, 0) != CURLUE_OK) return {};
  CurlText scheme(raw);
  std::string_view s = scheme.get();
  if (s != "http" && s != "https") return Failf("unsupported protocol scheme \"{}\"", s);
  return {};
}

Status CheckRequest(const Request& req, const std::string& apiKey, const Context& ctx) {
  if (auto st = CheckURL(req.url); !st) return FailWrap("failed to create request", st.error());
  // CR, LF or NUL in the key would break the Authorization header line, so the request is refused
  // before any connection is made.
  if (req.auth && apiKey.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
    return FailWrap("failed to execute request", Error("invalid header field value for \"Authorization\""));
  // An already canceled context fails here, before a pooled handle is taken.
  if (ctx.Canceled()) return FailWrap("failed to execute request", Error::Canceled());
  return {};
}

Result<HeaderList> BuildHeaders(const Request& req, const std::string& apiKey) {
  HeaderList headers;
  bool ok = true;
  // Each later append runs only while every earlier one succeeded.
  if (req.auth) ok = AppendHeader(headers, ("Authorization: Bearer " + apiKey).c_str());
  if (ok && !req.contentType.empty())
    ok = AppendHeader(headers, ("Content-Type: " + req.contentType).c_str());
  // The whole body is at hand; waiting for "100 Continue" only costs a round trip.
  if (ok && req.body != nullptr) ok = AppendHeader(headers, "Expect:");
  if (!ok) return FailWrap("failed to create request", Error("out of memory"));
  return headers;
}

// "system" leaves libcurl to the proxy variables; "none" overrides them too.
void SetProxy(CURL* e, const std::string& proxy) {
  // An empty setting behaves like "system".
  if (proxy.empty() || proxy == config::kProxySystem) return;
  if (proxy == config::kProxyNone) {
    // An empty CURLOPT_PROXY turns proxy use off, environment variables included, and a no-proxy
    // list of "*" exempts every host.
    curl_easy_setopt(e, CURLOPT_PROXY, "");
    curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
    return;
  }
  curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());
  // The configured proxy carries everything, whatever no_proxy says.
  curl_easy_setopt(e, CURLOPT_NOPROXY, "");
}

// A proxy value no check let through (a hand-edited file) fails every call.
Status CheckProxy(const std::string& proxy) {
  // An empty value is validated as "system".
  return config::ValidateProxy(proxy.empty() ? config::kProxySystem : std::string_view(proxy));
}

void SetOptions(CURL* e, const TransferSettings& settings, const Request& req, curl_slist* headers,
                Sink& sink, char* errbuf) {
  const ClientOptions& options = settings.options;
  curl_easy_setopt(e, CURLOPT_URL, req.url.c_str());
  // Sends the path as written, without resolving dot segments.
  curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for its time-outs, which would disturb other threads of the
  // process.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // A stall-watched request gets only a connect time-out from libcurl, and ProgressWatch limits
  // the rest. Otherwise one total limit applies: the request's if it is positive, else the
  // client's, so a request timeout of 0 with a client timeout of 30000 ms gives 30000.
  if (req.stallTimeout.count() > 0) {
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connectTimeout.count()));
  } else {
    auto total = req.timeout.count() > 0 ? req.timeout : options.timeout;
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(total.count()));
  }
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);  // never carry the token to another host
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  // 2 requires the certificate to match the host name.
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  // These CA locations come from the environment in SettingsFromEnvironment; empty values leave
  // libcurl's defaults.
  if (!settings.caFile.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, settings.caFile.c_str());
  if (!settings.caDir.empty()) curl_easy_setopt(e, CURLOPT_CAPATH, settings.caDir.c_str());
  SetProxy(e, options.connection.proxy);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, HeaderLine);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &sink);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
  if (req.body != nullptr) {
    // A body always means POST with its exact length given, so req.method is used only for
    // body-less requests other than GET.
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->Size()));
    curl_easy_setopt(e, CURLOPT_READFUNCTION, ReadBody);
    curl_easy_setopt(e, CURLOPT_READDATA, req.body);
    curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, SeekBody);
    curl_easy_setopt(e, CURLOPT_SEEKDATA, req.body);
    // Lets libcurl ask ReadBody for up to 512 KiB at a time.
    curl_easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024);
    if (options.connection.uploadBytesPerSecond > 0)
      curl_easy_setopt(e, CURLOPT_MAX_SEND_SPEED_LARGE,
                       static_cast<curl_off_t>(options.connection.uploadBytesPerSecond));
    if (req.body->sent != nullptr) {
      // libcurl's progress callbacks are off by default and must be turned on for SentProgress to
      // run.
      curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
      curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, SentProgress);
      curl_easy_setopt(e, CURLOPT_XFERINFODATA, req.body);
    }
  } else if (std::strcmp(req.method, "GET") != 0) {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method);
  }
}

// The limits of a transfer without a total time-out: once connected, a
// stall ends it, and so does an answer that is late once the body is out.
class ProgressWatch {
 public:
  // Built only for requests with a stall time-out. bodySize_ is the full body Size(), head and
  // tail included, since libcurl's upload count covers them too.
  ProgressWatch(const Request& req, const ClientOptions& options)
      : stall_(req.stallTimeout),
        answer_(options.answerTimeout),
        bodySize_(req.body != nullptr ? req.body->Size() : 0) {}

  // A quarter of the shorter limit, kept between 1 and 1000 ms: a stall limit of 2000 ms gives
  // 500, while stall 30000 with answer 60000 gives 1000.
  int PollMs() const {
    return static_cast<int>(std::clamp<int64_t>(std::min(stall_, answer_).count() / 4, 1, 1000));
  }

  Status Check(CURL* e) {
    curl_off_t connectedAfter = 0;
    long newConnections = 0;
    curl_easy_getinfo(e, CURLINFO_CONNECT_TIME_T, &connectedAfter);
    curl_easy_getinfo(e, CURLINFO_NUM_CONNECTS, &newConnections);
    // Connecting has its own time-out; a reused connection needs none.
    if (connectedAfter == 0 && newConnections != 0) return {};
    curl_off_t up = 0, down = 0;
    curl_socket_t sock = CURL_SOCKET_BAD;
    curl_easy_getinfo(e, CURLINFO_SIZE_UPLOAD_T, &up);
    curl_easy_getinfo(e, CURLINFO_SIZE_DOWNLOAD_T, &down);
    curl_easy_getinfo(e, CURLINFO_ACTIVESOCKET, &sock);
    const long unsent = UnsentBytes(sock);
    const auto now = std::chrono::steady_clock::now();
    // Any change in uploaded, downloaded or queued bytes counts as movement. The -1 starting
    // values make the first check after connecting count as one, so the stall clock starts there.
    if (up != lastUp_ || down != lastDown_ || unsent != lastUnsent_) {
      lastUp_ = up;
      lastDown_ = down;
      lastUnsent_ = unsent;
      lastMove_ = now;
    } else if (now - lastMove_ >= stall_) {
      return Fail(WithKind(Error(fmt::format("transfer stalled: nothing moved for {} ms", stall_.count())),
                           kTimedOut));
    }
    // The request counts as sent once libcurl has passed on the whole body and the socket queue is
    // empty or unknown; with no body, that is the first check after connecting. answer_ then
    // bounds the wait for the transfer to finish.
    if (!sentAt_ && static_cast<uint64_t>(up) >= bodySize_ && unsent <= 0) sentAt_ = now;
    if (sentAt_ && now - *sentAt_ >= answer_) {
      return Fail(WithKind(
          Error(fmt::format("no complete answer within {} ms of sending the request", answer_.count())),
          kTimedOut));
    }
    return {};
  }

 private:
  std::chrono::milliseconds stall_;
  std::chrono::milliseconds answer_;
  uint64_t bodySize_;
  std::chrono::steady_clock::time_point lastMove_ = std::chrono::steady_clock::now();
  curl_off_t lastUp_ = -1, lastDown_ = -1;
  long lastUnsent_ = -1;
  std::optional<std::chrono::steady_clock::time_point> sentAt_;
};

// A loop failure or watch time-out goes in `failure`, and libcurl's own verdict in `result`.
struct Outcome {
  CURLcode result = CURLE_OK;
  Status failure;
  bool canceled = false;
};

Outcome Drive(CURLM* multi, CURL* e, const Context& ctx, ProgressWatch* watch) {
  // Cancelling wakes curl_multi_poll at once rather than after up to pollMs.
  auto wake = ctx.OnCancel([multi] { curl_multi_wakeup(multi); });
  const int pollMs = watch != nullptr ? watch->PollMs() : 1000;
  Outcome out;
  for (;;) {
    if (ctx.Canceled()) {
      out.canceled = true;
      return out;
    }
    int running = 0;
    // Moves the transfer as far as it can without blocking; `running` drops to 0 once it has
    // finished.
    CURLMcode mc = curl_multi_perform(multi, &running);
    if (mc != CURLM_OK) {
      out.failure = Fail(Error(LowerFirst(curl_multi_strerror(mc))));
      return out;
    }
    if (running == 0) {
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        // Only a DONE message carries the transfer's result.
        if (msg->msg == CURLMSG_DONE) out.result = msg->data.result;
      }
      return out;
    }
    if (watch != nullptr) {
      // Checked while the transfer still runs, before waiting; a stall or a late answer ends the
      // loop with `result` still CURLE_OK.
      out.failure = watch->Check(e);
      if (!out.failure) return out;
    }
    // Waits for socket activity, a wakeup or pollMs, whichever comes first.
    mc = curl_multi_poll(multi, nullptr, 0, pollMs, nullptr);
    if (mc != CURLM_OK) {
      out.failure = Fail(Error(LowerFirst(curl_multi_strerror(mc))));
      return out;
    }
  }
}

// A failed TLS handshake counts as unreachable, certificate rejections as untrusted, and malformed
// or foreign replies as not the document server; any other code is kOther.
std::string_view KindOfCurlCode(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_SSL_CONNECT_ERROR:
      return kUnreachable;
    case CURLE_OPERATION_TIMEDOUT:
      return kTimedOut;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      return kCertificateNotTrusted;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_BAD_CONTENT_ENCODING:
      return kNotDocumentServer;
    default:
      return kOther;
  }
}

Result<Response> Conclude(const Outcome& o, Sink& sink, const Request& req, long status, const char* errbuf) {
  // The order matters. A body read error ends libcurl with an abort code and an oversized success
  // body with a write error, so both are recognized before libcurl's code could give a vaguer
  // message.
  if (o.canceled) return FailWrap("failed to execute request", Error::Canceled());
  if (req.body != nullptr && req.body->streamError)
    return FailWrap("failed to write file content", *req.body->streamError);
  if (!o.failure) return FailWrap("failed to execute request", o.failure.error());
  if (sink.successTooLarge) {
    return FailWrap(
        "failed to decode response",
        WithKind(Error(fmt::format("response body larger than {} bytes", req.maxBody)), kNotDocumentServer));
  }
  // An error answer cut off on purpose is still an answer.
  if (o.result != CURLE_OK && !(o.result == CURLE_WRITE_ERROR && sink.errorCut)) {
    // libcurl's error buffer is preferred when it is filled, being more specific than the code's
    // generic text.
    std::string msg = errbuf[0] != '\0' ? errbuf : curl_easy_strerror(o.result);
    return FailWrap("failed to execute request", WithKind(Error(LowerFirst(msg)), KindOfCurlCode(o.result)));
  }
  // The status is returned as is, whatever its value; a cut-off error body is marked truncated.
  return Response{status, std::move(sink.body), sink.errorTruncated || sink.errorCut,
                  std::move(sink.retryAfter)};
}

Result<Response> Exchange(PooledTransfer& t, const TransferSettings& settings, const Context& ctx,
                          const Request& req, const std::string& apiKey) {
  CURL* e = t.easy.get();
  // Headers are built before any option is set, so a failure here leaves the handle untouched.
  KIVREL_TRY_ASSIGN(HeaderList headers, BuildHeaders(req, apiKey));
  Sink sink;
  sink.easy = e;
  sink.expected = req.expected;
  sink.keepSuccessBody = req.wantBody;
  sink.maxBody = req.maxBody;
  // sink, errbuf and headers live on this frame and libcurl keeps pointers to them, hence the
  // resets before both returns below.
  char errbuf[CURL_ERROR_SIZE] = {0};
  SetOptions(e, settings, req, headers.get(), sink, errbuf);
  if (settings.extraTrust) {
    // Applied after SetOptions; on failure the handle is reset so it goes back to the pool holding
    // no pointer into this frame.
    if (auto st = ApplyExtraTrust(e, *settings.extraTrust); !st) {
      curl_easy_reset(e);
      return FailWrap("failed to create request", st.error());
    }
  }

  std::optional<ProgressWatch> watch;
  // The same condition that chose the connect-only time-out in SetOptions.
  if (req.stallTimeout.count() > 0) watch.emplace(req, settings.options);
  Outcome outcome;
  long status = 0;
  {
    Attached attached(t.multi.get(), e);
    outcome = Drive(t.multi.get(), e, ctx, watch ? &*watch : nullptr);
    // The response code is taken before the reset below reinitializes the handle.
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  }
  // The handle goes back to the pool holding no pointer into this frame.
  curl_easy_reset(e);
  return Conclude(outcome, sink, req, status, errbuf);
}

}  // namespace

TransferSettings SettingsFromEnvironment(ClientOptions options) {
  TransferSettings s;
  s.options = std::move(options);
#ifndef _WIN32
  // CURL_CA_BUNDLE wins over SSL_CERT_FILE; on Windows none of these variables is read.
  s.caFile = EnvOr("CURL_CA_BUNDLE");
  if (s.caFile.empty()) s.caFile = EnvOr("SSL_CERT_FILE");
  s.caDir = EnvOr("SSL_CERT_DIR");
#endif
  const ConnectionOptions& c = s.options.connection;
  // Problems are stored rather than returned, so every Execute with these settings fails with the
  // same error. A trust error replaces a proxy error.
  if (auto st = CheckProxy(c.proxy); !st) s.unusable = Error::Wrap("failed to create request", st.error());
  // Trust is loaded only when configured; otherwise extraTrust stays null and Exchange skips it.
  if (!c.caCertFile.empty() || !c.trustedCertSha256.empty()) {
    auto trust = LoadExtraTrust(c.caCertFile, c.trustedCertSha256);
    if (trust) {
      s.extraTrust = std::move(*trust);
    } else {
      s.unusable = Error::Wrap("failed to create request", WithKind(trust.error(), kCertificateNotTrusted));
    }
  }
  return s;
}

TransferPool::TransferPool() = default;
TransferPool::~TransferPool() = default;

std::unique_ptr<PooledTransfer> TransferPool::Acquire() {
  {
    // The lock covers only the idle list, and a new pair is built outside it. The most recently
    // released pair is taken first.
    std::lock_guard lock(mu_);
    if (!idle_.empty()) {
      auto t = std::move(idle_.back());
      idle_.pop_back();
      return t;
    }
  }
  return std::make_unique<PooledTransfer>();
}

void TransferPool::Release(std::unique_ptr<PooledTransfer> t) {
  std::lock_guard lock(mu_);
  // Beyond kPoolSize the pair is not kept and is destroyed when `t` goes out of scope.
  if (idle_.size() < kPoolSize) idle_.push_back(std::move(t));
}

Result<Response> Execute(TransferPool& pool, const TransferSettings& settings, const Context& ctx,
                         const Request& req, const std::string& apiKey) {
  // A stored settings error fails every call before any network work.
  if (settings.unusable) return Fail(*settings.unusable);
  KIVREL_TRY(CheckRequest(req, apiKey, ctx));
  auto t = pool.Acquire();
  // A pair whose handles failed to allocate is not released, so it is destroyed on return.
  if (!t->multi || !t->easy) return FailWrap("failed to create request", Error("out of memory"));
  auto out = Exchange(*t, settings, ctx, req, apiKey);
  // The pair is released whether the exchange succeeded or not, since Exchange has reset the easy
  // handle either way.
  pool.Release(std::move(t));
  return out;
}

namespace {

std::string_view TrimNewline(std::string_view s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The leaf certificate's fields from libcurl's certificate information.
Result<ServerCertificate> LeafOf(CURL* e) {
  curl_certinfo* info = nullptr;
  // certinfo[0] is the server's own certificate, and each of its items is "Name:value".
  if (curl_easy_getinfo(e, CURLINFO_CERTINFO, &info) != CURLE_OK || info == nullptr || info->num_of_certs < 1)
    return Fail("the server showed no certificate");
  ServerCertificate out;
  std::string pem;
  for (curl_slist* item = info->certinfo[0]; item != nullptr; item = item->next) {
    std::string_view line = item->data;
    // Only the first colon splits an item, so values that contain colons stay whole.
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = TrimNewline(line.substr(colon + 1));
    if (name == "Subject") out.Subject = ValidUTF8(value);
    if (name == "Issuer") out.Issuer = ValidUTF8(value);
    if (name == "Expire date") out.ExpiresAt = ValidUTF8(value);
    if (name == "Cert") pem = value;
  }
  // With no "Cert" item, the empty PEM fails here. On Windows, FingerprintOfPem always fails, so
  // the probe does too.
  KIVREL_TRY_ASSIGN(out.Fingerprint, FingerprintOfPem(pem));
  return out;
}

}  // namespace

Result<ServerCertificate> ReadCertificate(const TransferSettings& settings, const Context& ctx,
                                          const std::string& url, std::chrono::milliseconds timeout) {
  // settings.unusable is not consulted, so the probe runs even while a broken extra trust makes
  // Execute fail; only the proxy setting is checked.
  if (auto st = CheckProxy(settings.options.connection.proxy); !st)
    return FailWrap("failed to create request", st.error());
  Request probe;
  probe.url = url;
  probe.auth = false;
  // No key is sent, so the key check does not apply.
  KIVREL_TRY(CheckRequest(probe, "", ctx));
  if (!url.starts_with("https://"))
    return Fail("the address is not https://: the server shows no certificate");
  PooledTransfer t;  // never pooled: its connection was not verified
  if (!t.multi || !t.easy) return FailWrap("failed to create request", Error("out of memory"));
  CURL* e = t.easy.get();
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  // Only the handshake: the certificate is read, not trusted, so nothing may
  // go over this connection.
  curl_easy_setopt(e, CURLOPT_CONNECT_ONLY, 1L);
  // Verification is off so that an untrusted certificate can still be read.
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 0L);
  // Has libcurl collect the chain for LeafOf.
  curl_easy_setopt(e, CURLOPT_CERTINFO, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  SetProxy(e, settings.options.connection.proxy);
  Outcome outcome;
  {
    Attached attached(t.multi.get(), e);
    outcome = Drive(t.multi.get(), e, ctx, nullptr);
  }
  if (outcome.canceled) return FailWrap("failed to execute request", Error::Canceled());
  if (!outcome.failure) return FailWrap("failed to execute request", outcome.failure.error());
  if (outcome.result != CURLE_OK) {
    std::string msg = errbuf[0] != '\0' ? errbuf : curl_easy_strerror(outcome.result);
    return FailWrap("failed to execute request",
                    WithKind(Error(LowerFirst(msg)), KindOfCurlCode(outcome.result)));
  }
  // The certificate information stays readable after the handshake, until `t` is destroyed at
  // return.
  return LeafOf(e);
}

Error ErrorOfResponse(const Response& resp) {
  bool apiError = false;
  Error e;
  // A truncated body is not decoded as the API's JSON; the failed placeholder sends it to the
  // plain-text branches.
  if (auto er = resp.truncated ? Result<ErrorResponse>(Fail("")) : DecodeErrorResponse(resp.body);
      er && !er->Error.empty()) {
    apiError = true;
    e = Error(fmt::format("API error ({}): {}", resp.status, er->Error));
  } else if (resp.body.empty()) {
    e = Error(fmt::format("API error: status code {}", resp.status));
  } else {
    e = Error(fmt::format("API error ({}): {}{}", resp.status, ValidUTF8(resp.body),
                          resp.truncated ? " [truncated]" : ""));
  }
  auto wait = ParseRetryAfter(resp.retryAfter, std::chrono::system_clock::now());
  // 429 always asks the caller to slow down, with the server's wait or kDefaultSlowDown; 503 does
  // so only when it names a wait.
  if (resp.status == 429) return WithKind(std::move(e), kSlowDown, wait.value_or(kDefaultSlowDown).count());
  if (resp.status == 503 && wait) return WithKind(std::move(e), kSlowDown, wait->count());
  if (resp.status == 401 || resp.status == 403) return WithKind(std::move(e), kRefusedKey, resp.status);
  // A page from something else (a proxy, a web site) where the API's JSON
  // belongs; a failing server is still the server.
  bool foreign = !apiError && resp.status < 500;
  return WithKind(std::move(e), foreign ? kNotDocumentServer : kOther, resp.status);
}

}  // namespace kivrel::api
