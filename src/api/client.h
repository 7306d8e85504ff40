// Client of the document server: the operations over HTTP with bearer
// authentication. Failures carry a kind (api/errors.h). A Client is immutable and safe to share between
// threads; every call takes the caller's Context, and cancelling it aborts the exchange in progress at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/context.h"
#include "common/error.h"

namespace kivrel::api {

// Records received from the server. Optional fields are absent when the key is
// missing or null, which differs from an empty text.
struct Collection {
  std::string ID;
  std::string Name;
  std::string Description;
  std::string OwnerID;
  std::string Visibility;
  std::string MyRole;
  int64_t ShareCount = 0;
  std::string CreatedAt;
  std::string UpdatedAt;
};

struct FileInfo {
  std::string ID;
  std::string Name;
  std::string BlobPath;
  std::optional<int64_t> SizeBytes;
  std::optional<std::string> ContentType;
  std::string Status;
  std::optional<std::string> CollectionID;
  std::optional<std::string> CollectionName;
  std::string CreatedAt;
  std::string UpdatedAt;
  std::optional<std::string> LastIndexedAt;
};

struct JobInfo {
  std::string ID;
  std::string FileID;
  std::string Action;
  std::string Status;
  std::optional<std::string> ErrorMsg;
  int64_t AttemptNum = 0;
  std::string CreatedAt;
  std::optional<std::string> StartedAt;
  std::optional<std::string> CompletedAt;
};

struct FileResponse {
  FileInfo File;
  std::string JobID;
};

struct FileDetailResponse {
  FileInfo File;
  std::vector<JobInfo> Jobs;
};

struct ErrorResponse {
  std::string Error;
};

// Sent as the "metadata" form field: compact JSON, six snake_case keys in
// this order.
struct FileMetadata {
  std::string LocalPath;
  std::string SourceType;
  std::string ContentType;
  int64_t FileSize = 0;
  std::string CreatedDate;
  std::string LastModified;
};

// Decoders and the encoder of the wire records (keys matched without regard
// to case, unknown keys ignored). Exposed for tests and the fake server.
Result<Collection> DecodeCollection(std::string_view json);
Result<std::vector<Collection>> DecodeCollectionList(std::string_view json);
Result<std::vector<FileInfo>> DecodeFileList(std::string_view json);
Result<FileResponse> DecodeFileResponse(std::string_view json);
Result<FileDetailResponse> DecodeFileDetailResponse(std::string_view json);
Result<ErrorResponse> DecodeErrorResponse(std::string_view json);
Result<std::string> EncodeFileMetadata(const FileMetadata& metadata);

// How the server is reached (the values of config/connection.h).
struct ConnectionOptions {
  // A PEM file of CA certificates trusted besides the system's.
  std::string caCertFile = {};
  // One server certificate trusted by its SHA-256 fingerprint ("AB:CD:..."),
  // whoever issued it. The host name is checked all the same.
  std::string trustedCertSha256 = {};
  // "system" (the proxy variables), "none", or a proxy's address.
  std::string proxy = "system";
  // The cap on each upload's sending rate; 0: none.
  int64_t uploadBytesPerSecond = 0;
};

// The certificate a server showed, read without trusting it.
struct ServerCertificate {
  std::string Fingerprint;  // SHA-256, "AB:CD:..."
  std::string Subject;
  std::string Issuer;
  std::string ExpiresAt;  // as the TLS library writes it
};

struct ClientOptions {
  // Bounds a whole exchange of every call but uploads: connecting, sending,
  // headers and body.
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
  // Uploads take as long as they need on a slow link: they fail only when
  // connecting takes longer than this...
  std::chrono::milliseconds connectTimeout{std::chrono::seconds(30)};
  // ...or when no byte moves either way for this long...
  std::chrono::milliseconds stallTimeout{std::chrono::seconds(30)};
  // ...or when the answer is not complete this long after the body went out.
  std::chrono::milliseconds answerTimeout{std::chrono::seconds(60)};
  // Bounds TestConnection and ListCollections, which a setup check waits for.
  std::chrono::milliseconds checkTimeout{std::chrono::seconds(10)};
  ConnectionOptions connection = {};
};

class Client {
 public:
  Client(std::string baseURL, std::string apiKey, ClientOptions options);
  virtual ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // GET base + "/health" without credentials; success is exactly 200.
  virtual Status TestConnection(const Context& ctx) const;
  virtual Result<std::vector<Collection>> ListCollections(const Context& ctx) const;
  // Sends `content` from its position to its end; it must be able to seek
  // (a file), so its length is known before sending. The caller keeps and
  // closes the stream. An answer without a file ID fails as "server answer
  // holds no file ID". `sent`, when given, follows the content bytes sent
  // so far; it may be read from any thread.
  virtual Result<FileResponse> UploadFile(const Context& ctx, const std::string& collectionID,
                                          const FileMetadata& metadata, std::istream& content,
                                          const std::string& fileName,
                                          std::atomic<int64_t>* sent = nullptr) const;
  virtual Result<FileDetailResponse> GetFile(const Context& ctx, const std::string& fileID) const;
  // GET base + "/api/collections/" + ID + "/files": the collection's files,
  // to look for a copy whose upload was never answered. A server without
  // the route fails it.
  virtual Result<std::vector<FileInfo>> ListFiles(const Context& ctx, const std::string& collectionID) const;
  virtual Status DeleteFile(const Context& ctx, const std::string& fileID) const;
  // Like DeleteFile, but an answer 404 (the server has no such file) is no
  // failure: true when the server deleted it, false when it had none.
  virtual Result<bool> DeleteFileIfPresent(const Context& ctx, const std::string& fileID) const;

  // Connects to the server and reads the certificate it shows, trusted or
  // not, sending nothing over the connection; an http:// address has none.
  virtual Result<ServerCertificate> ReadServerCertificate(const Context& ctx) const;

  const std::string& BaseURL() const { return baseUrl_; }

 private:
  struct Impl;
  std::string baseUrl_;
  std::string apiKey_;
  std::unique_ptr<Impl> impl_;
};

std::shared_ptr<Client> NewClient(std::string baseURL, std::string apiKey);
std::shared_ptr<Client> NewClient(std::string baseURL, std::string apiKey, ClientOptions options);

}  // namespace kivrel::api
