// An in-process fake of the document server for tests: the API's routes over
// real loopback HTTP, in-memory collections and files, a record of every
// request, and fault injection.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kivrel::testing {

struct FakeCollection {
  std::string id;
  std::string name;
  std::string description;
};

// Header names are stored in lower case.
struct RecordedPart {
  std::string name;
  std::optional<std::string> filename;  // present for file parts
  std::string contentType;
  std::string data;   // empty for file parts when file bytes are not kept
  uint64_t size = 0;  // bytes of the part's content, kept or not
};

struct RecordedRequest {
  std::string method;
  std::string target;  // as sent on the request line, not decoded
  std::string path;    // target without the query, percent-decoded
  std::multimap<std::string, std::string> headers;
  std::string header(const std::string& lowerName) const;  // first value, or ""
  bool hasHeader(const std::string& lowerName) const;
  std::string body;  // raw body (not kept for uploads when file bytes are off)
  uint64_t bodySize = 0;
  std::vector<RecordedPart> parts;            // multipart parts in order
  std::map<std::string, std::string> fields;  // plain (non-file) form fields
  int status = 0;                             // status answered, 0 when the connection was dropped
};

struct StoredFile {
  std::string id;
  std::string collectionId;
  std::string name;      // the file part's file name
  std::string metadata;  // the "metadata" field as received
  std::string content;   // empty when file bytes are not kept
  uint64_t size = 0;
};

// What to do instead of (or before) answering normally.
struct Fault {
  std::string method;  // "" = any method
  std::string path;    // "" = any path; otherwise the exact decoded path
  int status = 0;      // 0 = answer normally (after the delay)
  std::string body;    // sent with `status`
  std::string contentType = "application/json";
  std::chrono::milliseconds delay{0};  // before anything is answered
  // After the request is handled (an upload's copy is stored) and before
  // its answer goes out.
  std::chrono::milliseconds answerDelay{0};
  bool drop = false;  // close the connection without answering
  // Drop after reading this many body bytes (only with drop; -1 = after the whole request).
  int64_t dropAfterBodyBytes = -1;
  int times = -1;  // how many matching requests it applies to; -1 = forever
  // Extra answer headers, such as {"Retry-After", "30"}.
  std::vector<std::pair<std::string, std::string>> headers{};
  // The answer's body is sent one byte at a time with this gap between bytes.
  std::chrono::milliseconds trickle{0};
  // With `status`: a body of this many bytes (`body` repeated, or "x"s)...
  uint64_t bodyBytes = 0;
  // ...or one that never ends (until the client leaves or the server stops).
  bool endless = false;
  // The request's body is read, then its answer waits for ReleaseHeld().
  bool hold = false;

  // The next upload's answer waits for ReleaseHeld().
  static Fault HeldUpload() {
    Fault f;
    f.method = "POST";
    f.path = "/files";
    f.hold = true;
    f.times = 1;
    return f;
  }
};

struct FakeServerOptions {
  std::string apiKey = "test-key";
  std::vector<FakeCollection> collections = {{"col-1", "Documents", ""}};
  uint16_t port = 0;              // 0 = a free port
  bool keepFileBytes = true;      // false: count file bytes only (benchmarks)
  bool keepRequestBodies = true;  // false: keep no raw bodies
  bool recordRequests = true;
  bool controlRoutes = false;            // serve /__control/* (standalone program)
  std::chrono::milliseconds latency{0};  // added before every answer (benchmarks)
};

class FakeServer {
 public:
  explicit FakeServer(FakeServerOptions options = {});
  ~FakeServer();  // stops the server
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  // "http://127.0.0.1:PORT", no trailing slash.
  std::string BaseURL() const;
  uint16_t Port() const;
  void Stop();

  std::vector<RecordedRequest> Requests() const;
  // Requests to one decoded path (any method).
  std::vector<RecordedRequest> RequestsTo(const std::string& path) const;
  void ClearRequests();
  // Waits until at least `n` requests have been recorded; false on time-out.
  bool WaitForRequests(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

  // Waits until the headers of at least `n` requests have arrived since the
  // server started (ClearRequests does not reset the count); their bodies
  // may still be on the way. False on time-out.
  bool WaitForRequestsStarted(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

  std::vector<StoredFile> Files() const;
  std::optional<StoredFile> File(const std::string& id) const;
  // Adds a file as if uploaded; returns its ID.
  std::string AddFile(const std::string& collectionId, const std::string& name, const std::string& content);

  void SetCollections(std::vector<FakeCollection> collections);
  void SetAPIKey(std::string apiKey);

  void AddFault(Fault fault);
  void ClearFaults();
  // The next `n` uploads answer `status` with an error body.
  void FailNextUploads(int n, int status = 500, std::string message = "upload failed");
  // Lets every request held so far (Fault::hold) be answered.
  void ReleaseHeld();
  // Waits until at least `n` requests are being held; false on time-out.
  bool WaitForHeld(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kivrel::testing
