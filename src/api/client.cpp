#include "api/client.h"

#include <curl/curl.h>
// <windows.h>, which curl.h brings on Windows, renames DeleteFile.
#undef DeleteFile

#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>

#include "api/errors.h"
#include "api/multipart.h"
#include "api/transfer.h"
#include "api/wire.h"

namespace kivrel::api {
namespace {

// The collection list grows with the user's collections, unlike one record.
constexpr size_t kMaxListBody = 8 * kMiB;
// A collection's files: a few hundred bytes each.
constexpr size_t kMaxFileListBody = 64 * kMiB;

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

// A success answer that is not the record asked for.
Error NotARecord(std::string_view what, Error cause) {
  return Error::Wrap(what, WithKind(std::move(cause), kNotDocumentServer));
}

}  // namespace

struct Client::Impl {
  TransferSettings settings;
  TransferPool pool;

  Result<Response> Execute(const Context& ctx, const Request& req, const std::string& apiKey) {
    return api::Execute(pool, settings, ctx, req, apiKey);
  }

  // A GET whose answer 200 carries one record, read by `decode`.
  template <typename Decode>
  auto GetRecord(const Context& ctx, Request req, const std::string& apiKey, Decode decode)
      -> decltype(decode(std::string_view())) {
    req.wantBody = true;
    auto resp = Execute(ctx, req, apiKey);
    if (!resp) return std::unexpected(resp.error());
    if (resp->status != 200) return Fail(ErrorOfResponse(*resp));
    auto out = decode(resp->body);
    if (!out) return Fail(NotARecord("failed to decode response", out.error()));
    return out;
  }
};

Client::Client(std::string baseUrl, std::string apiKey, ClientOptions options)
    : baseUrl_(std::move(baseUrl)), apiKey_(std::move(apiKey)), impl_(std::make_unique<Impl>()) {
  GlobalInit();
  impl_->settings = SettingsFromEnvironment(std::move(options));
}

Client::~Client() = default;

namespace {

// The calls a setup check makes give up sooner than the others.
std::chrono::milliseconds CheckTimeout(const ClientOptions& o) { return std::min(o.timeout, o.checkTimeout); }

}  // namespace

Status Client::TestConnection(const Context& ctx) const {
  Request req;
  req.url = baseUrl_ + "/health";
  req.auth = false;
  req.timeout = CheckTimeout(impl_->settings.options);
  auto resp = impl_->Execute(ctx, req, apiKey_);
  if (!resp) return std::unexpected(resp.error());
  if (resp->status != 200) {
    Error answer = ErrorOfResponse(*resp);
    return Fail(WithKind(Error(fmt::format("unexpected status code: {}", resp->status)), answer.kind(),
                         answer.kindValue()));
  }
  return {};
}

Result<ServerCertificate> Client::ReadServerCertificate(const Context& ctx) const {
  return ReadCertificate(impl_->settings, ctx, baseUrl_ + "/", CheckTimeout(impl_->settings.options));
}

Result<std::vector<Collection>> Client::ListCollections(const Context& ctx) const {
  Request req;
  req.url = baseUrl_ + "/api/collections";
  req.maxBody = kMaxListBody;
  req.timeout = CheckTimeout(impl_->settings.options);
  return impl_->GetRecord(ctx, std::move(req), apiKey_, DecodeCollectionList);
}

Result<std::vector<FileInfo>> Client::ListFiles(const Context& ctx, const std::string& collectionID) const {
  Request req;
  req.url = baseUrl_ + "/api/collections/" + EscapeSegment(collectionID) + "/files";
  req.maxBody = kMaxFileListBody;
  return impl_->GetRecord(ctx, std::move(req), apiKey_, DecodeFileList);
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
                                        const std::string& fileName, std::atomic<int64_t>* sent) const {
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
  source.sent = sent;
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
  req.stallTimeout = impl_->settings.options.stallTimeout;
  auto resp = impl_->Execute(ctx, req, apiKey_);
  if (!resp) return std::unexpected(resp.error());
  if (resp->status != 201) return Fail(ErrorOfResponse(*resp));
  auto out = DecodeFileResponse(resp->body);
  if (!out) return Fail(NotARecord("failed to decode response", out.error()));
  if (out->File.ID.empty())
    return Fail(WithKind(Error("server answer holds no file ID"), kNotDocumentServer));
  return out;
}

Result<FileDetailResponse> Client::GetFile(const Context& ctx, const std::string& fileID) const {
  Request req;
  req.url = baseUrl_ + "/files/" + EscapeSegment(fileID);
  return impl_->GetRecord(ctx, std::move(req), apiKey_, DecodeFileDetailResponse);
}

namespace {

Request DeleteRequest(std::string url) {
  Request req;
  req.method = "DELETE";
  req.url = std::move(url);
  return req;
}

}  // namespace

Status Client::DeleteFile(const Context& ctx, const std::string& fileID) const {
  auto resp = impl_->Execute(ctx, DeleteRequest(baseUrl_ + "/files/" + EscapeSegment(fileID)), apiKey_);
  if (!resp) return std::unexpected(resp.error());
  if (resp->status != 200) return Fail(ErrorOfResponse(*resp));
  return {};
}

Result<bool> Client::DeleteFileIfPresent(const Context& ctx, const std::string& fileID) const {
  auto resp = impl_->Execute(ctx, DeleteRequest(baseUrl_ + "/files/" + EscapeSegment(fileID)), apiKey_);
  if (!resp) return std::unexpected(resp.error());
  if (resp->status == 404) return false;
  if (resp->status != 200) return Fail(ErrorOfResponse(*resp));
  return true;
}

std::shared_ptr<Client> NewClient(std::string baseURL, std::string apiKey) {
  return NewClient(std::move(baseURL), std::move(apiKey), ClientOptions{});
}

std::shared_ptr<Client> NewClient(std::string baseURL, std::string apiKey, ClientOptions options) {
  return std::make_shared<Client>(std::move(baseURL), std::move(apiKey), std::move(options));
}

}  // namespace kivrel::api
