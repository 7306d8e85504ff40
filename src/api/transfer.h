// One HTTP exchange of the client over libcurl: the request, the limits a
// broken or hostile server meets (time, answer size), and the error kinds of
// api/errors.h on every failure.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <istream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.h"
#include "common/byte_sizes.h"
#include "common/context.h"
#include "common/error.h"

namespace kivrel::api {

// A success answer larger than this is not a record we asked for.
inline constexpr size_t kMaxRecordBody = kMiB;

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
  // When set, follows how many bytes of the stream's content have gone out.
  std::atomic<int64_t>* sent = nullptr;

  uint64_t Size() const { return head.size() + streamSize + tail.size(); }
};

struct Request {
  const char* method = "GET";
  std::string url;
  bool auth = true;
  std::string contentType;
  BodySource* body = nullptr;
  long expected = 200;
  bool wantBody = false;
  size_t maxBody = kMaxRecordBody;
  // Bounds the whole exchange; zero takes the client's time-out.
  std::chrono::milliseconds timeout{0};
  // Non-zero: no total time-out. Connecting is bounded, a transfer where
  // nothing moves for this long fails, and so does an answer that is not
  // complete the answer time-out after the body went out.
  std::chrono::milliseconds stallTimeout{0};
};

struct Response {
  long status = 0;
  std::string body;
  bool truncated = false;
  std::string retryAfter;  // the header's value, "" when absent
};

struct ExtraTrust;

// What every exchange of one client shares.
struct TransferSettings {
  ClientOptions options;
  // Trust from the usual environment variables; empty = the system's.
  std::string caFile;
  std::string caDir;
  // The configured trust beyond that, when there is any.
  std::shared_ptr<const ExtraTrust> extraTrust;
  // Why the configured connection cannot be used; every exchange fails with it.
  std::optional<Error> unusable;
};

// The CA bundle settings of CURL_CA_BUNDLE, SSL_CERT_FILE and SSL_CERT_DIR
// (TLS backends with their own store, as on Windows, take none), and the
// options' connection settings.
TransferSettings SettingsFromEnvironment(ClientOptions options);

struct PooledTransfer;

// Idle curl handles kept for reuse by later calls, with their connections.
class TransferPool {
 public:
  TransferPool();
  ~TransferPool();
  TransferPool(const TransferPool&) = delete;
  TransferPool& operator=(const TransferPool&) = delete;

  std::unique_ptr<PooledTransfer> Acquire();
  void Release(std::unique_ptr<PooledTransfer> t);

 private:
  std::mutex mu_;
  std::vector<std::unique_ptr<PooledTransfer>> idle_;  // guarded by mu_
};

Result<Response> Execute(TransferPool& pool, const TransferSettings& settings, const Context& ctx,
                         const Request& req, const std::string& apiKey);

// Connects to `url` (https) with verification off and reads the certificate
// shown; nothing is sent over the connection, which is closed after.
Result<ServerCertificate> ReadCertificate(const TransferSettings& settings, const Context& ctx,
                                          const std::string& url, std::chrono::milliseconds timeout);

// An answer other than the expected one as an error, with its kind.
Error ErrorOfResponse(const Response& resp);

}  // namespace kivrel::api
