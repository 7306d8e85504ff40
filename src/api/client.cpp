#include "api/client.h"

#include <curl/curl.h>
// <windows.h>, which curl.h brings on Windows, renames DeleteFile.
#undef DeleteFile
#ifdef __linux__
#include <linux/sockios.h>
#include <sys/ioctl.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include "api/multipart.h"
#include "api/wire.h"
#include "common/byte_sizes.h"
#include "common/os_error.h"

namespace kivrel::api {
namespace {

// An error page is shown to the user inside the error text; keep it readable.
constexpr size_t kMaxErrorBody = 16 * kKiB;
// A success answer larger than this is not a record we asked for.
constexpr size_t kMaxSuccessBody = 64 * kMiB;

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One file ID as a single path segment: only unreserved characters stay, and
// "." or ".." are escaped so no resolver treats them as dot segments.
std::string EscapeSegment(std::string_view id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  bool dots = !id.empty() && id.find_first_not_of('.') == std::string_view::npos && id.size() <= 2;
  std::string out;
  for (char ch : id) {
    auto c = static_cast<unsigned char>(ch);
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    bool keep = alnum || c == '-' || c == '_' || c == '~' || (c == '.' && !dots);
    if (keep) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

// An easy handle driven by its own multi handle; the multi handle keeps the
// connection cache, so a pooled pair reuses its connection.
struct Transfer {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  Transfer() : multi(curl_multi_init()), easy(curl_easy_init()) {}
  ~Transfer() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
};

struct Sink {
  CURL* easy = nullptr;
  long expected = 200;
  bool keepSuccessBody = false;
  std::string body;
  bool errorTruncated = false;
  bool successTooLarge = false;
};

size_t WriteBody(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t len = size * n;
  long status = 0;
  curl_easy_getinfo(sink->easy, CURLINFO_RESPONSE_CODE, &status);
  if (status == sink->expected) {
    if (!sink->keepSuccessBody) return len;
    if (sink->body.size() + len > kMaxSuccessBody) {
      sink->successTooLarge = true;
      return 0;  // aborts the transfer
    }
    sink->body.append(data, len);
    return len;
  }
  // Error answers: keep the start, read and drop the rest so the connection
  // stays usable; the time-out bounds a server that never stops.
  size_t room = kMaxErrorBody > sink->body.size() ? kMaxErrorBody - sink->body.size() : 0;
  if (len > room) sink->errorTruncated = true;
  sink->body.append(data, std::min(len, room));
  return len;
}

// A request body: framing held in memory around the file content, which is
// either in memory too or read from a seekable stream while sending.
struct BodySource {
  std::string_view head;  // the whole body when there is no stream
  std::istream* stream = nullptr;
  std::istream::pos_type streamStart = 0;
  uint64_t streamSize = 0;
  std::string_view tail;
  uint64_t pos = 0;
  std::optional<Error> streamError;  // set when the stream failed mid-send

  uint64_t Size() const { return head.size() + streamSize + tail.size(); }
};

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
      errno = 0;
      try {
        src->stream->read(buffer + done, static_cast<std::streamsize>(len));
      } catch (...) {
        src->stream->setstate(std::ios::badbit);
      }
      auto got = static_cast<size_t>(src->stream->gcount());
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
int SeekBody(void* user, curl_off_t offset, int origin) {
  auto* src = static_cast<BodySource*>(user);
  if (origin != SEEK_SET || offset < 0 || static_cast<uint64_t>(offset) > src->Size())
    return CURL_SEEKFUNC_CANTSEEK;
  auto target = static_cast<uint64_t>(offset);
  if (src->stream != nullptr) {
    uint64_t inStream =
        std::clamp<uint64_t>(target, src->head.size(), src->head.size() + src->streamSize) - src->head.size();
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
  int queued = 0;
  if (sock != CURL_SOCKET_BAD && ::ioctl(sock, SIOCOUTQ, &queued) == 0) return queued;
#else
  (void)sock;
#endif
  return -1;
}

struct Request {
  const char* method = "GET";
  // Zero: the whole exchange is bounded by the total time-out. Otherwise only
  // connecting is bounded, and a transfer where nothing moves for this long.
  std::chrono::milliseconds stallTimeout{0};
  std::string url;
  bool auth = true;
  std::string contentType;
  BodySource* body = nullptr;
  long expected = 200;
  bool wantBody = false;
};

struct Response {
  long status = 0;
  std::string body;
  bool truncated = false;
};

}  // namespace

namespace {

// Idle transfers kept for reuse by later calls.
struct TransferPool {
  std::mutex mu;
  std::vector<std::unique_ptr<Transfer>> idle;  // guarded by mu

  std::unique_ptr<Transfer> Acquire() {
    {
      std::lock_guard lock(mu);
      if (!idle.empty()) {
        auto t = std::move(idle.back());
        idle.pop_back();
        return t;
      }
    }
    return std::make_unique<Transfer>();
  }

  void Release(std::unique_ptr<Transfer> t) {
    std::lock_guard lock(mu);
    if (idle.size() < 4) idle.push_back(std::move(t));
  }
};

}  // namespace

struct Client::Impl {
  ClientOptions options;
  TransferPool pool;
};

Client::Client(std::string baseUrl, std::string apiKey, ClientOptions options)
    : baseUrl_(std::move(baseUrl)), apiKey_(std::move(apiKey)), impl_(std::make_unique<Impl>()) {
  GlobalInit();
  impl_->options = options;
}

Client::~Client() = default;

namespace {

Status CheckURL(const std::string& url) {
  CURLU* u = curl_url();
  if (u == nullptr) return Fail("out of memory");
  CURLUcode rc = curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_PATH_AS_IS);
  Status st;
  if (rc != CURLUE_OK) {
    st = Failf("parse \"{}\": {}", ValidUTF8(url), LowerFirst(curl_url_strerror(rc)));
  } else {
    char* scheme = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK) {
      std::string s = scheme;
      curl_free(scheme);
      if (s != "http" && s != "https") st = Failf("unsupported protocol scheme \"{}\"", s);
    }
  }
  curl_url_cleanup(u);
  return st;
}

Result<Response> Execute(TransferPool& pool, const ClientOptions& options, const Context& ctx,
                         const Request& req, const std::string& apiKey) {
  if (auto st = CheckURL(req.url); !st) return FailWrap("failed to create request", st.error());
  if (req.auth && apiKey.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
    return FailWrap("failed to execute request", Error("invalid header field value for \"Authorization\""));
  if (ctx.Canceled()) return FailWrap("failed to execute request", Error::Canceled());

  auto t = pool.Acquire();
  if (t->multi == nullptr || t->easy == nullptr)
    return FailWrap("failed to create request", Error("out of memory"));
  CURL* e = t->easy;
  curl_easy_reset(e);

  Sink sink;
  sink.easy = e;
  sink.expected = req.expected;
  sink.keepSuccessBody = req.wantBody;
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_slist* headers = nullptr;
  std::string authHeader;
  if (req.auth) {
    authHeader = "Authorization: Bearer " + apiKey;
    headers = curl_slist_append(headers, authHeader.c_str());
  }
  if (!req.contentType.empty()) {
    headers = curl_slist_append(headers, ("Content-Type: " + req.contentType).c_str());
  }
  // The whole body is in memory already; waiting for "100 Continue" only costs a round trip.
  if (req.body != nullptr) headers = curl_slist_append(headers, "Expect:");

  curl_easy_setopt(e, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  const bool watchStall = req.stallTimeout.count() > 0;
  if (watchStall) {
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connectTimeout.count()));
  } else {
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
  }
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);  // never carry the token to another host
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
  if (req.body != nullptr) {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->Size()));
    curl_easy_setopt(e, CURLOPT_READFUNCTION, ReadBody);
    curl_easy_setopt(e, CURLOPT_READDATA, req.body);
    curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, SeekBody);
    curl_easy_setopt(e, CURLOPT_SEEKDATA, req.body);
    curl_easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024);
  } else if (std::strcmp(req.method, "GET") != 0) {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method);
  }

  CURLcode result = CURLE_OK;
  bool canceled = false;
  Status failure;
  curl_multi_add_handle(t->multi, e);
  {
    CURLM* multi = t->multi;
    auto wake = ctx.OnCancel([multi] { curl_multi_wakeup(multi); });
    int pollMs = 1000;
    if (watchStall) pollMs = static_cast<int>(std::clamp<int64_t>(req.stallTimeout.count() / 4, 1, 1000));
    auto lastMove = std::chrono::steady_clock::now();
    curl_off_t lastUp = -1, lastDown = -1;
    long lastUnsent = -1;
    for (;;) {
      if (ctx.Canceled()) {
        canceled = true;
        break;
      }
      int running = 0;
      CURLMcode mc = curl_multi_perform(multi, &running);
      if (mc != CURLM_OK) {
        failure = Fail(Error(LowerFirst(curl_multi_strerror(mc))));
        break;
      }
      if (running == 0) {
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
          if (msg->msg == CURLMSG_DONE) result = msg->data.result;
        }
        break;
      }
      curl_off_t connectedAfter = 0;
      long newConnections = 0;
      if (watchStall) {
        curl_easy_getinfo(e, CURLINFO_CONNECT_TIME_T, &connectedAfter);
        curl_easy_getinfo(e, CURLINFO_NUM_CONNECTS, &newConnections);
      }
      // A reused connection needs no connecting.
      if (watchStall && (connectedAfter > 0 || newConnections == 0)) {
        // Connected: from here on only a transfer where nothing moves fails.
        curl_off_t up = 0, down = 0;
        curl_socket_t sock = CURL_SOCKET_BAD;
        curl_easy_getinfo(e, CURLINFO_SIZE_UPLOAD_T, &up);
        curl_easy_getinfo(e, CURLINFO_SIZE_DOWNLOAD_T, &down);
        curl_easy_getinfo(e, CURLINFO_ACTIVESOCKET, &sock);
        const long unsent = UnsentBytes(sock);
        const auto now = std::chrono::steady_clock::now();
        if (up != lastUp || down != lastDown || unsent != lastUnsent) {
          lastUp = up;
          lastDown = down;
          lastUnsent = unsent;
          lastMove = now;
        } else if (now - lastMove >= req.stallTimeout) {
          failure = Failf("transfer stalled: nothing moved for {} ms", req.stallTimeout.count());
          break;
        }
      }
      mc = curl_multi_poll(multi, nullptr, 0, pollMs, nullptr);
      if (mc != CURLM_OK) {
        failure = Fail(Error(LowerFirst(curl_multi_strerror(mc))));
        break;
      }
    }
  }
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  curl_multi_remove_handle(t->multi, e);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, nullptr);
  curl_slist_free_all(headers);
  pool.Release(std::move(t));

  if (canceled) return FailWrap("failed to execute request", Error::Canceled());
  if (req.body != nullptr && req.body->streamError)
    return FailWrap("failed to write file content", *req.body->streamError);
  if (!failure) return FailWrap("failed to execute request", failure.error());
  if (sink.successTooLarge) {
    return FailWrap("failed to decode response",
                    Error(fmt::format("response body larger than {} bytes", kMaxSuccessBody)));
  }
  if (result != CURLE_OK) {
    std::string msg = errbuf[0] != '\0' ? errbuf : curl_easy_strerror(result);
    return FailWrap("failed to execute request", Error(LowerFirst(msg)));
  }
  return Response{status, std::move(sink.body), sink.errorTruncated};
}

Error HandleErrorResponse(const Response& resp) {
  if (!resp.truncated) {
    if (auto er = DecodeErrorResponse(resp.body); er && !er->Error.empty())
      return Error(fmt::format("API error ({}): {}", resp.status, er->Error));
  }
  if (resp.body.empty()) return Error(fmt::format("API error: status code {}", resp.status));
  return Error(fmt::format("API error ({}): {}{}", resp.status, ValidUTF8(resp.body),
                           resp.truncated ? " [truncated]" : ""));
}

}  // namespace

Status Client::TestConnection(const Context& ctx) const {
  Request req;
  req.url = baseUrl_ + "/health";
  req.auth = false;
  auto resp = Execute(impl_->pool, impl_->options, ctx, req, apiKey_);
  if (!resp) return std::unexpected(resp.error());
  if (resp->status != 200) return Failf("unexpected status code: {}", resp->status);
  return {};
}

Result<std::vector<Collection>> Client::ListCollections(const Context& ctx) const {
  Request req;
  req.url = baseUrl_ + "/api/collections";
  req.wantBody = true;
  auto resp = Execute(impl_->pool, impl_->options, ctx, req, apiKey_);
  if (!resp) return std::unexpected(resp.error());
  if (resp->status != 200) return Fail(HandleErrorResponse(*resp));
  auto list = DecodeCollectionList(resp->body);
  if (!list) return FailWrap("failed to decode response", list.error());
  return list;
}

namespace {

// The size of what is left in `in` when it can seek, leaving it where it was.
std::optional<uint64_t> RemainingSize(std::istream& in) {
  try {
    auto start = in.tellg();
    if (start == std::istream::pos_type(-1)) return std::nullopt;
    in.seekg(0, std::ios::end);
    auto end = in.tellg();
    in.clear();
    in.seekg(start);
    if (end == std::istream::pos_type(-1) || end < start || in.fail()) {
      in.clear();
      return std::nullopt;
    }
    return static_cast<uint64_t>(end - start);
  } catch (...) {
    in.clear();
    return std::nullopt;
  }
}

}  // namespace

Result<FileResponse> Client::UploadFile(const Context& ctx, const std::string& collectionID,
                                        const FileMetadata& metadata, std::istream& content,
                                        const std::string& fileName) const {
  // The body is the file part's header, the content, then the fields and the
  // closing boundary. The content is read from the stream while sending, with
  // its length known up front.
  std::string head;
  MultipartWriter form(head);
  if (auto st = form.CreateFormFile("file", fileName); !st)
    return FailWrap("failed to create form file", st.error());
  BodySource source;
  // Every caller sends a file; a stream that cannot tell its length is refused
  // rather than held in memory.
  auto size = RemainingSize(content);
  if (!size) return FailWrap("failed to write file content", Error("the content stream cannot seek"));
  source.stream = &content;
  source.streamStart = content.tellg();
  source.streamSize = *size;
  std::string tail;
  MultipartWriter rest(tail, form.Boundary());
  rest.ContinueAfterPart();
  if (auto st = rest.WriteField("collectionId", collectionID); !st)
    return FailWrap("failed to write collection ID field", st.error());
  auto meta = EncodeFileMetadata(metadata);
  if (!meta) return FailWrap("failed to marshal metadata", meta.error());
  if (auto st = rest.WriteField("metadata", *meta); !st)
    return FailWrap("failed to write metadata field", st.error());
  if (auto st = rest.Close(); !st) return FailWrap("failed to close multipart writer", st.error());
  source.head = head;
  source.tail = tail;

  Request req;
  req.method = "POST";
  req.url = baseUrl_ + "/files";
  req.contentType = form.FormDataContentType();
  req.body = &source;
  req.expected = 201;
  req.wantBody = true;
  req.stallTimeout = impl_->options.stallTimeout;
  auto resp = Execute(impl_->pool, impl_->options, ctx, req, apiKey_);
  if (!resp) return std::unexpected(resp.error());
  if (resp->status != 201) return Fail(HandleErrorResponse(*resp));
  auto out = DecodeFileResponse(resp->body);
  if (!out) return FailWrap("failed to decode response", out.error());
  if (out->File.ID.empty()) return Fail("server answer holds no file ID");
  return out;
}

Result<FileDetailResponse> Client::GetFile(const Context& ctx, const std::string& fileID) const {
  Request req;
  req.url = baseUrl_ + "/files/" + EscapeSegment(fileID);
  req.wantBody = true;
  auto resp = Execute(impl_->pool, impl_->options, ctx, req, apiKey_);
  if (!resp) return std::unexpected(resp.error());
  if (resp->status != 200) return Fail(HandleErrorResponse(*resp));
  auto out = DecodeFileDetailResponse(resp->body);
  if (!out) return FailWrap("failed to decode response", out.error());
  return out;
}

namespace {

Result<Response> SendDelete(TransferPool& pool, const ClientOptions& options, const Context& ctx,
                            const std::string& url, const std::string& apiKey) {
  Request req;
  req.method = "DELETE";
  req.url = url;
  return Execute(pool, options, ctx, req, apiKey);
}

}  // namespace

Status Client::DeleteFile(const Context& ctx, const std::string& fileID) const {
  auto resp =
      SendDelete(impl_->pool, impl_->options, ctx, baseUrl_ + "/files/" + EscapeSegment(fileID), apiKey_);
  if (!resp) return std::unexpected(resp.error());
  if (resp->status != 200) return Fail(HandleErrorResponse(*resp));
  return {};
}

Result<bool> Client::DeleteFileIfPresent(const Context& ctx, const std::string& fileID) const {
  auto resp =
      SendDelete(impl_->pool, impl_->options, ctx, baseUrl_ + "/files/" + EscapeSegment(fileID), apiKey_);
  if (!resp) return std::unexpected(resp.error());
  if (resp->status == 404) return false;
  if (resp->status != 200) return Fail(HandleErrorResponse(*resp));
  return true;
}

std::shared_ptr<Client> NewClient(std::string baseURL, std::string apiKey) {
  return NewClient(std::move(baseURL), std::move(apiKey), ClientOptions{});
}

std::shared_ptr<Client> NewClient(std::string baseURL, std::string apiKey, ClientOptions options) {
  return std::make_shared<Client>(std::move(baseURL), std::move(apiKey), options);
}

}  // namespace kivrel::api
