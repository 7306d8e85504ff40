// The client against the fake document server over real loopback HTTP.
#include "api/client.h"
#include "api/multipart.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "fake_server/fake_server.h"

namespace kivrel::api {
namespace {

using kivrel::testing::FakeServer;
using kivrel::testing::Fault;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Quotes in the path exercise JSON escaping in the metadata part; the caller passes a size that
// matches the content.
FileMetadata SampleMetadata(int64_t size) {
  return FileMetadata{"/home/u/docs/report \"q\".txt", "local_filesystem",    "text/plain", size,
                      "2024-05-01T10:00:00Z",          "2024-05-02T11:30:00Z"};
}

// Each test gets a new fake server and client. `ctx` is shared by every call in a test, so once a
// test cancels it, later calls need another Context.
class ClientTest : public ::testing::Test {
 protected:
  FakeServer server;
  std::shared_ptr<Client> client = NewClient(server.BaseURL(), "test-key");
  Context ctx;

  Result<FileResponse> Upload(const std::string& content, const std::string& name = "a.txt",
                              const Client* c = nullptr) {
    std::istringstream in(content);
    return (c != nullptr ? c : client.get())
        ->UploadFile(ctx, "col-1", SampleMetadata(static_cast<int64_t>(content.size())), in, name);
  }

  // Answers every request to `path` with `status` and `body`.
  void Answer(const std::string& path, int status, std::string body) {
    Fault f;
    f.path = path;
    f.status = status;
    f.body = std::move(body);
    server.AddFault(f);
  }
};

// The health check carries no key, so a client with a wrong key still passes TestConnection; the
// 401 shows only on the first authenticated call.
TEST_F(ClientTest, TestConnectionSendsNoCredentials) {
  auto wrongKey = NewClient(server.BaseURL(), "wrong");
  ASSERT_TRUE(wrongKey->TestConnection(ctx));
  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, "/health");
  EXPECT_FALSE(reqs[0].hasHeader("authorization"));

  // The key is proved only by the first authenticated call.
  auto list = wrongKey->ListCollections(ctx);
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().message(), "API error (401): invalid API key");
}

TEST_F(ClientTest, ListCollections) {
  server.SetCollections({{"c1", "Alpha", "first"}, {"c2", "Beta", ""}});
  auto list = client->ListCollections(ctx);
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].ID, "c1");
  EXPECT_EQ((*list)[0].Name, "Alpha");
  EXPECT_EQ((*list)[0].Description, "first");
  EXPECT_EQ((*list)[0].MyRole, "owner");
  EXPECT_EQ((*list)[1].Name, "Beta");
  auto req = server.Requests().at(0);
  EXPECT_EQ(req.method, "GET");
  EXPECT_EQ(req.target, "/api/collections");
  EXPECT_EQ(req.header("authorization"), "Bearer test-key");
}

// The content holds CRLF, a line that looks like a boundary, control bytes and a NUL. The body
// must match byte for byte: file, collectionId and metadata parts in that order, with quote and
// backslash in the filename escaped by a backslash. The metadata keys must follow in the order
// shown.
TEST_F(ClientTest, UploadWireForm) {
  std::string content = "line one\r\n--not a boundary\r\nbinary \x01\x02";
  content.push_back('\0');
  auto resp = Upload(content, "we\"ird\\name.txt");
  ASSERT_TRUE(resp) << resp.error().message();
  EXPECT_EQ(resp->File.ID, "file-000001");
  EXPECT_EQ(resp->JobID, "job-000001");
  EXPECT_EQ(resp->File.SizeBytes, static_cast<int64_t>(content.size()));
  EXPECT_EQ(resp->File.CollectionID, "col-1");
  EXPECT_FALSE(resp->File.LastIndexedAt.has_value());  // null in the answer

  auto req = server.Requests().at(0);
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, "/files");
  EXPECT_EQ(req.header("authorization"), "Bearer test-key");
  std::string ct = req.header("content-type");
  ASSERT_THAT(ct, StartsWith("multipart/form-data; boundary="));
  std::string b = ct.substr(std::string("multipart/form-data; boundary=").size());
  EXPECT_FALSE(b.empty());
  // The length header must equal the body size, so the body is not sent chunked.
  EXPECT_EQ(req.header("content-length"), std::to_string(req.body.size()));

  std::string expected =
      "--" + b +
      "\r\n"
      "Content-Disposition: form-data; name=\"file\"; filename=\"we\\\"ird\\\\name.txt\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\n" +
      content + "\r\n--" + b +
      "\r\n"
      "Content-Disposition: form-data; name=\"collectionId\"\r\n\r\n"
      "col-1\r\n--" +
      b +
      "\r\n"
      "Content-Disposition: form-data; name=\"metadata\"\r\n\r\n"
      R"({"local_path":"/home/u/docs/report \"q\".txt","source_type":"local_filesystem",)"
      R"("content_type":"text/plain","file_size":)" +
      std::to_string(content.size()) +
      R"(,"created_date":"2024-05-01T10:00:00Z","last_modified":"2024-05-02T11:30:00Z"})"
      "\r\n--" +
      b + "--\r\n";
  EXPECT_EQ(req.body, expected);

  // An independent parser sees the same parts.
  ASSERT_EQ(req.parts.size(), 3u);
  EXPECT_EQ(req.parts[0].filename, "we\"ird\\name.txt");
  EXPECT_EQ(req.parts[0].data, content);
  EXPECT_EQ(req.fields.at("collectionId"), "col-1");
  auto stored = server.File("file-000001");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->content, content);
  EXPECT_EQ(stored->name, "we\"ird\\name.txt");
}

// Two threads make 1000 boundaries each. All 2000 must be 60 lowercase hex digits and pairwise
// distinct.
TEST(MultipartBoundary, SixtyHexDigitsNeverRepeatedWithinOrAcrossThreads) {
  auto boundaries = [] {
    std::vector<std::string> out;
    for (int i = 0; i < 1000; ++i) {
      std::string body;
      out.push_back(api::MultipartWriter(body).Boundary());
    }
    return out;
  };
  auto other = std::async(std::launch::async, boundaries);
  std::vector<std::string> all = boundaries();
  for (auto& b : other.get()) all.push_back(std::move(b));
  std::set<std::string> distinct;
  for (const auto& b : all) {
    ASSERT_EQ(b.size(), 60u);
    ASSERT_EQ(b.find_first_not_of("0123456789abcdef"), std::string::npos) << b;
    distinct.insert(b);
  }
  EXPECT_EQ(distinct.size(), all.size());
}

// CR and LF in the filename are sent percent-encoded, so no new header line appears and the part's
// content type stays octet-stream.
TEST_F(ClientTest, UploadFileNameCannotInjectPartHeaders) {
  ASSERT_TRUE(Upload("x", "evil\r\nContent-Type: text/html\r\n.txt"));
  auto req = server.Requests().at(0);
  ASSERT_EQ(req.parts.size(), 3u);
  EXPECT_EQ(req.parts[0].filename, "evil%0D%0AContent-Type: text/html%0D%0A.txt");
  EXPECT_EQ(req.parts[0].contentType, "application/octet-stream");
}

// Covers an empty upload and one of 3 MiB plus 17 bytes. The server keeps files in upload order,
// so entry 0 is the empty one with size 0.
TEST_F(ClientTest, EmptyAndLargeUploads) {
  ASSERT_TRUE(Upload(""));
  std::string big(3 * 1024 * 1024 + 17, 'z');
  auto r = Upload(big);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(server.File(r->File.ID)->content, big);
  EXPECT_EQ(server.Files().at(0).size, 0u);
}

// A second delete and a get after the delete both give the server's 404 text as the error message.
TEST_F(ClientTest, GetAndDeleteFile) {
  auto up = Upload("hello");
  ASSERT_TRUE(up);
  auto detail = client->GetFile(ctx, up->File.ID);
  ASSERT_TRUE(detail) << detail.error().message();
  EXPECT_EQ(detail->File.ID, up->File.ID);
  EXPECT_EQ(detail->File.Name, "a.txt");
  ASSERT_EQ(detail->Jobs.size(), 1u);
  EXPECT_EQ(detail->Jobs[0].FileID, up->File.ID);
  EXPECT_EQ(detail->Jobs[0].AttemptNum, 1);
  EXPECT_FALSE(detail->Jobs[0].ErrorMsg.has_value());

  ASSERT_TRUE(client->DeleteFile(ctx, up->File.ID));
  EXPECT_TRUE(server.Files().empty());
  auto reqs = server.Requests();
  EXPECT_EQ(reqs.back().method, "DELETE");
  EXPECT_EQ(reqs.back().target, "/files/" + up->File.ID);
  EXPECT_EQ(reqs.back().header("authorization"), "Bearer test-key");

  auto again = client->DeleteFile(ctx, up->File.ID);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "API error (404): file not found");
  auto gone = client->GetFile(ctx, up->File.ID);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), "API error (404): file not found");
}

// A collection ID containing a slash is sent as one encoded segment. An unknown collection gives a
// 404. A 404 forced on the route makes the listing fail too.
TEST_F(ClientTest, ListFilesOfOneCollection) {
  server.SetCollections({{"col-1", "One", ""}, {"col/2", "Two", ""}});
  auto up = Upload("hello", "a.txt");
  ASSERT_TRUE(up);
  server.AddFile("col/2", "b.txt", "other");
  auto files = client->ListFiles(ctx, "col-1");
  ASSERT_TRUE(files) << files.error().message();
  ASSERT_EQ(files->size(), 1u);
  EXPECT_EQ((*files)[0].ID, up->File.ID);
  EXPECT_EQ((*files)[0].Name, "a.txt");
  EXPECT_EQ((*files)[0].SizeBytes, 5);
  auto other = client->ListFiles(ctx, "col/2");
  ASSERT_TRUE(other) << other.error().message();
  ASSERT_EQ(other->size(), 1u);
  EXPECT_EQ(server.Requests().back().target, "/api/collections/col%2F2/files");
  auto missing = client->ListFiles(ctx, "col-3");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "API error (404): collection not found");
  // A server without the route says so the same way.
  Answer("/api/collections/col-1/files", 404, R"({"error":"not found"})");
  EXPECT_FALSE(client->ListFiles(ctx, "col-1"));
}

TEST_F(ClientTest, RecordsDecodeLeniently) {
  // Keys in any case, unknown keys ignored, null or missing optional fields
  // absent, an empty text kept as present.
  Answer("/files/f1", 200, R"({
    "FILE": {"Id": "f1", "NAME": "n.txt", "sizeBytes": null, "contentType": "", "collectionId": "c",
             "extra": {"nested": [1, 2]}, "STATUS": "indexed"},
    "jobs": [{"id": "j1", "fileID": "f1", "attemptnum": 3, "errorMsg": "", "startedAt": null}],
    "unknown": true})");
  auto r = client->GetFile(ctx, "f1");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->File.ID, "f1");
  EXPECT_EQ(r->File.Name, "n.txt");
  EXPECT_EQ(r->File.Status, "indexed");
  EXPECT_FALSE(r->File.SizeBytes.has_value());
  EXPECT_EQ(r->File.ContentType, std::optional<std::string>(""));
  EXPECT_EQ(r->File.CollectionID, "c");
  EXPECT_FALSE(r->File.CollectionName.has_value());
  EXPECT_EQ(r->File.BlobPath, "");
  ASSERT_EQ(r->Jobs.size(), 1u);
  EXPECT_EQ(r->Jobs[0].FileID, "f1");
  EXPECT_EQ(r->Jobs[0].AttemptNum, 3);
  EXPECT_EQ(r->Jobs[0].ErrorMsg, std::optional<std::string>(""));
  EXPECT_FALSE(r->Jobs[0].StartedAt.has_value());
  EXPECT_FALSE(r->Jobs[0].CompletedAt.has_value());
}

// The ID is encoded as a single path segment: slash, query, fragment, percent and space are
// escaped, and the whole segments "." and ".." become %2E so they are not dot segments. Unreserved
// characters stay, even dots inside a name. The server's decoded path must give back the ID.
TEST_F(ClientTest, FileIDIsOnePathSegment) {
  struct Case {
    std::string id, target;
  } cases[] = {
      {"a/b", "/files/a%2Fb"},
      {"../health", "/files/..%2Fhealth"},
      {"..", "/files/%2E%2E"},
      {".", "/files/%2E"},
      {"x?y=1#z", "/files/x%3Fy%3D1%23z"},
      {"sp ace%", "/files/sp%20ace%25"},
      {"file-1.v2~_", "/files/file-1.v2~_"},
  };
  for (const auto& c : cases) {
    server.ClearRequests();
    auto r = client->DeleteFile(ctx, c.id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "API error (404): file not found") << c.id;
    auto reqs = server.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].target, c.target);
    EXPECT_EQ(reqs[0].path, "/files/" + c.id);
  }
}

// The base URL is not normalised: a trailing slash yields "//health", and "/x/.." is sent as it
// is.
TEST_F(ClientTest, BaseURLIsUsedVerbatim) {
  auto slash = NewClient(server.BaseURL() + "/", "test-key");
  auto r = slash->TestConnection(ctx);
  ASSERT_FALSE(r);  // the fake server has no "//health"
  EXPECT_EQ(r.error().message(), "unexpected status code: 404");
  EXPECT_EQ(server.Requests().at(0).target, "//health");

  auto prefixed = NewClient(server.BaseURL() + "/x/..", "test-key");
  ASSERT_FALSE(prefixed->TestConnection(ctx));
  EXPECT_EQ(server.Requests().at(1).target, "/x/../health");
}

// A base without http, an empty base, an ftp base or an unclosed IPv6 bracket fails before
// anything is sent. An unreachable port fails while sending. Both failures keep the underlying
// cause.
TEST_F(ClientTest, TransportFailures) {
  struct Case {
    std::string base;
    std::string prefix;
  } cases[] = {
      {"127.0.0.1:1", "failed to create request: "},
      {"", "failed to create request: "},
      {"ftp://127.0.0.1:1", "failed to create request: "},
      {"http://127.0.0.1:1", "failed to execute request: "},  // nothing listens on port 1
      {"http://[::1", "failed to create request: "},
  };
  for (const auto& c : cases) {
    auto cl = NewClient(c.base, "k");
    auto r = cl->ListCollections(ctx);
    ASSERT_FALSE(r) << c.base;
    EXPECT_THAT(r.error().message(), StartsWith(c.prefix)) << c.base;
    EXPECT_NE(r.error().cause(), nullptr);
  }
}

// A key containing CRLF is refused before any byte reaches the server. TestConnection still
// succeeds because it sends no key.
TEST_F(ClientTest, KeyCannotInjectHeaders) {
  auto evil = NewClient(server.BaseURL(), "key\r\nX-Injected: 1");
  auto r = evil->ListCollections(ctx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "failed to execute request: invalid header field value for \"Authorization\"");
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_TRUE(evil->TestConnection(ctx));  // sends no key
}

// A non-empty text under "error", matched in any case, becomes the message. Any other body, even
// one that starts with valid JSON, is quoted whole, and an empty body gives the "status code"
// form. A status the route does not expect fails even when it means success elsewhere (204 on
// delete, 200 on upload), a 302 is not followed, and the health check has its own wording.
TEST_F(ClientTest, UnexpectedStatusTexts) {
  std::string html = "<html><body><h1>502 Bad Gateway</h1></body></html>";
  struct Case {
    const char* what;
    std::string path;
    int status;
    std::string body;
    std::function<Status()> call;
    std::string want;
  };
  auto list = [&]() -> Status {
    auto r = client->ListCollections(ctx);
    if (!r) return std::unexpected(r.error());
    return {};
  };
  auto upload = [&]() -> Status {
    auto r = Upload("x");
    if (!r) return std::unexpected(r.error());
    return {};
  };
  auto get = [&]() -> Status {
    auto r = client->GetFile(ctx, "f1");
    if (!r) return std::unexpected(r.error());
    return {};
  };
  auto del = [&] { return client->DeleteFile(ctx, "f1"); };
  auto health = [&] { return client->TestConnection(ctx); };
  std::vector<Case> cases = {
      {"json message", "/api/collections", 500, R"({"error":"database down"})", list,
       "API error (500): database down"},
      {"html page", "/api/collections", 502, html, list, "API error (502): " + html},
      {"empty body", "/api/collections", 503, "", list, "API error: status code 503"},
      {"empty message", "/api/collections", 400, R"({"error":""})", list, R"(API error (400): {"error":""})"},
      {"message not text", "/files/f1", 409, R"({"error":7})", get, R"(API error (409): {"error":7})"},
      {"trailing data", "/files/f1", 500, R"({"error":"x"} tail)", get,
       R"(API error (500): {"error":"x"} tail)"},
      {"case of key", "/files/f1", 403, R"({"ERROR":"forbidden"})", get, "API error (403): forbidden"},
      {"delete 204", "/files/f1", 204, "", del, "API error: status code 204"},
      {"upload 200", "/files", 200, R"({"file":{"id":"x"}})", upload,
       R"(API error (200): {"file":{"id":"x"}})"},
      {"redirect not followed", "/files/f1", 302, "", del, "API error: status code 302"},
      {"health 500", "/health", 500, R"({"error":"x"})", health, "unexpected status code: 500"},
      {"health 204", "/health", 204, "", health, "unexpected status code: 204"},
  };
  for (const auto& c : cases) {
    server.ClearFaults();
    Answer(c.path, c.status, c.body);
    auto st = c.call();
    ASSERT_FALSE(st) << c.what;
    EXPECT_EQ(st.error().message(), c.want) << c.what;
  }
}

TEST_F(ClientTest, HostileErrorBodies) {
  // Invalid UTF-8 is replaced so the text can travel as JSON to the page.
  Answer("/api/collections", 500, "bad \xff\xfe bytes \xc3");
  auto r = client->ListCollections(ctx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "API error (500): bad \xEF\xBF\xBD\xEF\xBF\xBD bytes \xEF\xBF\xBD");
  // nlohmann's dump throws on invalid UTF-8 by default, so this checks that the message can be
  // serialised.
  EXPECT_NO_THROW((void)nlohmann::json(r.error().message()).dump());

  // A huge body is cut, and the connection stays usable.
  server.ClearFaults();
  // An 8 MiB body ends up as a message under 64 KiB ending in " [truncated]". The same client then
  // succeeds once the fault is cleared.
  Answer("/api/collections", 500, std::string(8 * 1024 * 1024, 'E'));
  r = client->ListCollections(ctx);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message(), StartsWith("API error (500): EEEE"));
  EXPECT_THAT(r.error().message(), ::testing::EndsWith(" [truncated]"));
  EXPECT_LT(r.error().message().size(), 64u * 1024);
  server.ClearFaults();
  EXPECT_TRUE(client->ListCollections(ctx));
}

// Each body fails the decode, with a cause kept. Unlike error bodies, a success body may carry
// junk after its JSON value, and an object without "collections" gives an empty list.
TEST_F(ClientTest, UndecodableSuccessBodies) {
  struct Case {
    const char* what;
    std::string body;
  } cases[] = {
      {"bare array", R"([{"id":"c1"}])"},
      {"garbage", "<html>oops</html>"},
      {"truncated", R"({"collections":[{"id":"c1","na)"},
      {"empty", ""},
      {"invalid utf-8", "{\"collections\":[{\"name\":\"\xff\"}]}"},
      {"wrong type", R"({"collections":[{"id":5}]})"},
      {"list not array", R"({"collections":{"id":"c1"}})"},
      {"count not integer", R"({"collections":[{"shareCount":1.5}]})"},
  };
  for (const auto& c : cases) {
    server.ClearFaults();
    Answer("/api/collections", 200, c.body);
    auto r = client->ListCollections(ctx);
    ASSERT_FALSE(r) << c.what;
    EXPECT_THAT(r.error().message(), StartsWith("failed to decode response: ")) << c.what;
    EXPECT_NE(r.error().cause(), nullptr);
  }
  // Data after the JSON value is ignored; a missing list is empty.
  server.ClearFaults();
  Answer("/api/collections", 200, R"({"collections":[{"id":"c1"}]} trailing junk)");
  auto r = client->ListCollections(ctx);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->at(0).ID, "c1");
  server.ClearFaults();
  Answer("/api/collections", 200, R"({"other":1})");
  r = client->ListCollections(ctx);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());

  server.ClearFaults();
  Answer("/files", 201, "{\"file\":");
  auto up = Upload("x");
  ASSERT_FALSE(up);
  EXPECT_THAT(up.error().message(), StartsWith("failed to decode response: "));
}

// The first fault ends the upload's connection after 100 body bytes and fires only once (times =
// 1). The error is not a cancellation. After the second fault hits the list call, both kinds of
// call work again.
TEST_F(ClientTest, DroppedConnection) {
  Fault drop;
  drop.path = "/files";
  drop.drop = true;
  drop.dropAfterBodyBytes = 100;
  drop.times = 1;
  server.AddFault(drop);
  auto r = Upload(std::string(1 << 20, 'd'));
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message(), StartsWith("failed to execute request: "));
  EXPECT_FALSE(r.error().IsCanceled());

  drop.path = "/api/collections";
  drop.dropAfterBodyBytes = -1;
  server.AddFault(drop);
  auto l = client->ListCollections(ctx);
  ASSERT_FALSE(l);
  EXPECT_THAT(l.error().message(), StartsWith("failed to execute request: "));
  // The client recovers on the next call.
  EXPECT_TRUE(Upload("after"));
  EXPECT_TRUE(client->ListCollections(ctx));
}

// The 300ms limit is far under the 60s delay; the failure reads as a timeout, not a cancellation.
TEST_F(ClientTest, TimeOutBoundsTheWholeExchange) {
  auto quick = NewClient(server.BaseURL(), "test-key", ClientOptions{std::chrono::milliseconds(300)});
  Fault slow;
  slow.path = "/api/collections";
  slow.delay = std::chrono::seconds(60);
  server.AddFault(slow);
  auto r = quick->ListCollections(ctx);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message(), StartsWith("failed to execute request: "));
  EXPECT_THAT(r.error().message(), HasSubstr("timed out"));
  EXPECT_FALSE(r.error().IsCanceled());
}

// A 32 MiB body cannot all be written before the server stops reading, so the upload is still in
// progress when `ctx` is cancelled. `ctx` stays cancelled, so the check that follows uses a fresh
// Context.
TEST_F(ClientTest, CancelAbortsUploadInProgress) {
  // The server takes the headers and then stops reading, so the client is
  // stuck sending the body when it is cancelled.
  Fault stall;
  stall.path = "/files";
  stall.delay = std::chrono::seconds(120);
  server.AddFault(stall);
  std::string big(32 * 1024 * 1024, 'b');
  auto fut = std::async(std::launch::async, [&] { return Upload(big); });
  ASSERT_TRUE(server.WaitForRequestsStarted(1, std::chrono::seconds(60)));
  ctx.Cancel();
  auto r = fut.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "failed to execute request: context canceled");
  ASSERT_NE(r.error().cause(), nullptr);
  EXPECT_TRUE(r.error().IsCanceled());

  server.ClearFaults();
  Context fresh;
  std::istringstream small("after");
  EXPECT_TRUE(client->UploadFile(fresh, "col-1", SampleMetadata(5), small, "b.txt"));
}

// Cancelling the parent ends the child's waiting request. A call on the already-cancelled child
// then sends nothing, since the request count stays the same.
TEST_F(ClientTest, CancelWhileWaitingAndBeforeStart) {
  Fault slow;
  slow.path = "/files/f1";
  slow.delay = std::chrono::seconds(120);
  server.AddFault(slow);
  Context parent;
  Context child = parent.Child();
  auto fut = std::async(std::launch::async, [&] { return client->GetFile(child, "f1"); });
  ASSERT_TRUE(server.WaitForRequestsStarted(1, std::chrono::seconds(60)));
  parent.Cancel();
  auto r = fut.get();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().IsCanceled());
  EXPECT_THAT(r.error().message(), StartsWith("failed to execute request: "));

  // Already cancelled: nothing is sent.
  size_t before = server.Requests().size();
  auto st = client->TestConnection(child);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "failed to execute request: context canceled");
  EXPECT_EQ(server.Requests().size(), before);
}

class FailingBuf : public std::streambuf {
 protected:
  // Every read throws; the upload must turn the exception into an error and send no request.
  int_type underflow() override { throw std::runtime_error("disk gone"); }
};

TEST_F(ClientTest, ContentStreamFailure) {
  FailingBuf buf;
  std::istream in(&buf);
  auto r = client->UploadFile(ctx, "col-1", SampleMetadata(10), in, "a.txt");
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message(), StartsWith("failed to write file content: "));
  EXPECT_TRUE(server.Requests().empty());
}

// Yields its text but cannot seek, like a pipe.
class PipeBuf : public std::streambuf {
 public:
  // Only a get area is set and no seek is overridden, so every seek fails as it does on a pipe.
  explicit PipeBuf(std::string data) : data_(std::move(data)) {
    setg(data_.data(), data_.data(), data_.data() + data_.size());
  }

 private:
  std::string data_;
};

// Claims 1000 bytes when asked its size but holds only ten: a file cut short
// while it is being uploaded.
class ShrinkingBuf : public std::streambuf {
 public:
  ShrinkingBuf() { setg(data_.data(), data_.data(), data_.data() + data_.size()); }

 protected:
  // A seek to the end reports 1000, and a position query then also reports 1000. Any other
  // relative seek fails; seekpos moves within the ten bytes and clears the end flag.
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
    if (dir == std::ios_base::end && off == 0) {
      atEnd_ = true;
      return pos_type(1000);
    }
    if (dir == std::ios_base::cur && off == 0) return atEnd_ ? pos_type(1000) : pos_type(gptr() - eback());
    return pos_type(off_type(-1));
  }
  pos_type seekpos(pos_type p, std::ios_base::openmode) override {
    if (off_type(p) > off_type(data_.size())) return pos_type(off_type(-1));
    setg(eback(), eback() + off_type(p), egptr());
    atEnd_ = false;
    return p;
  }

 private:
  std::string data_ = "only ten!!";
  bool atEnd_ = false;
};

// The pipe is refused before any request. The shrinking stream fails with nothing stored, and the
// next call shows the connection is still usable.
TEST_F(ClientTest, StreamsThatCannotSeekOrShrink) {
  std::string text(300 * 1024 + 5, 'p');
  PipeBuf pipe(text);
  std::istream pin(&pipe);
  auto refused = client->UploadFile(ctx, "col-1", SampleMetadata(0), pin, "pipe.txt");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "failed to write file content: the content stream cannot seek");
  EXPECT_TRUE(server.Requests().empty()) << "refused before anything is sent";

  ShrinkingBuf shrink;
  std::istream sin(&shrink);
  auto r = client->UploadFile(ctx, "col-1", SampleMetadata(1000), sin, "short.txt");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "failed to write file content: file shrank while it was being read");
  EXPECT_TRUE(server.Files().empty());
  EXPECT_TRUE(client->ListCollections(ctx));
}

TEST_F(ClientTest, UploadStartsAtTheStreamPosition) {
  std::istringstream in("skipped|sent");
  // Position 8 lies just past "skipped|", so only the 4 bytes "sent" are uploaded.
  in.seekg(8);
  auto r = client->UploadFile(ctx, "col-1", SampleMetadata(4), in, "a.txt");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(server.File(r->File.ID)->content, "sent");
}

// Four threads make ten uploads and ten listings each on one client, so all 40 files must arrive
// with no failure.
TEST_F(ClientTest, SharedBetweenThreads) {
  constexpr int kThreads = 4, kEach = 10;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        std::string body = "t" + std::to_string(t) + "-" + std::to_string(i);
        auto r = Upload(body, body + ".txt");
        if (!r || !client->ListCollections(ctx)) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(server.Files().size(), static_cast<size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace kivrel::api

namespace kivrel::api {
namespace {

TEST_F(ClientTest, BoundaryStaysWithinSeventyCharacters) {
  ASSERT_TRUE(Upload("x"));
  const std::string type = server.Requests().back().header("content-type");
  // 9 is the length of "boundary=", so the rest of the header is the boundary itself.
  const std::string boundary = type.substr(type.find("boundary=") + 9);
  EXPECT_GE(boundary.size(), 20u);
  EXPECT_LE(boundary.size(), 70u);
}

// Uploads have no total time limit, only a connect and a stall limit; other
// calls keep theirs.
TEST_F(ClientTest, UploadsFailOnAStallNotOnTheirLength) {
  // With a 300ms total limit and a 1.5s stall limit, an upload answered after 700ms succeeds, one
  // answered after 20s fails as stalled, and a listing answered after 700ms still fails under the
  // total limit.
  ClientOptions o;
  o.timeout = std::chrono::milliseconds(300);
  o.stallTimeout = std::chrono::milliseconds(1500);
  auto c = NewClient(server.BaseURL(), "test-key", o);
  struct Case {
    std::chrono::milliseconds answerAfter;
    bool ok;
  };
  for (const auto& k :
       std::vector<Case>{{std::chrono::milliseconds(700), true}, {std::chrono::seconds(20), false}}) {
    server.ClearFaults();
    Fault f;
    f.method = "POST";
    f.path = "/files";
    f.delay = k.answerAfter;
    f.times = 1;
    server.AddFault(f);
    auto r = Upload("content", "a.txt", c.get());
    EXPECT_EQ(static_cast<bool>(r), k.ok) << k.answerAfter.count();
    if (!r) {
      EXPECT_THAT(r.error().message(), HasSubstr("transfer stalled"));
    }
  }
  server.ClearFaults();
  Fault slow;
  slow.path = "/api/collections";
  slow.delay = std::chrono::milliseconds(700);
  server.AddFault(slow);
  EXPECT_FALSE(c->ListCollections(ctx));
}

}  // namespace
}  // namespace kivrel::api
