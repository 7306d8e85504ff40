// The fake server's own behaviour that the client tests do not reach: raw
// protocol edges, upload validation, fault knobs and the control routes.
#include "fake_server/fake_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace kivrel::testing {
namespace {

// Sends `raw` on a fresh connection and returns everything the server writes
// until it closes the connection (or `responses` answers have arrived).
std::string Exchange(uint16_t port, const std::string& raw, int responses = 1) {
  // A failed connect returns a readable string, so the callers' starts_with checks fail with that
  // message in their output.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return "connect failed";
  }
  // The 30-second receive timeout bounds a hang when the server neither answers nor closes; recv
  // then fails and whatever arrived is returned.
  timeval tv{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  for (size_t sent = 0; sent < raw.size();) {
    // MSG_NOSIGNAL keeps a server that closes early, as drop faults do, from raising SIGPIPE in
    // the test; a failed send stops sending but still reads any answer.
    ssize_t n = ::send(fd, raw.data() + sent, raw.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::string out;
  char buf[4096];
  for (;;) {
    // Stop once the wanted number of complete answers has arrived.
    int complete = 0;
    // Completed answers are recounted from the start on every pass. Each counts once its headers
    // and Content-Length bytes are present, and an answer without Content-Length stops the count,
    // so it is read until the server closes.
    size_t at = 0;
    while (true) {
      size_t head = out.find("\r\n\r\n", at);
      if (head == std::string::npos) break;
      // Only a Content-Length inside the current header block counts, matched case-sensitively.
      // Example: "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}" sets at to just past the "{}".
      size_t cl = out.find("Content-Length: ", at);
      if (cl == std::string::npos || cl > head) break;
      size_t len = std::stoul(out.substr(cl + 16));
      if (out.size() < head + 4 + len) break;
      at = head + 4 + len;
      ++complete;
    }
    if (complete >= responses) break;
    // recv gives 0 when the server closes and a negative value on timeout; either ends the read,
    // so a dropped connection yields "".
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

// Each header in extraHeaders must end in CRLF; Content-Length always matches the body.
std::string Post(const std::string& path, const std::string& body, const std::string& extraHeaders = "") {
  return "POST " + path + " HTTP/1.1\r\nHost: x\r\n" + extraHeaders +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Builds a body with boundary XX: an optional "file" part named n.txt holding DATA, then a
// collectionId field. An empty collectionId keeps the field but leaves it blank.
std::string Multipart(const std::string& collectionId, bool withFile = true) {
  std::string b;
  if (withFile)
    b += "--XX\r\nContent-Disposition: form-data; name=\"file\"; filename=\"n.txt\"\r\n\r\nDATA\r\n";
  b += "--XX\r\nContent-Disposition: form-data; name=\"collectionId\"\r\n\r\n" + collectionId +
       "\r\n--XX--\r\n";
  return b;
}

// The bearer key matches FakeServerOptions' default and the boundary matches Multipart.
const std::string kUploadHeaders =
    "Authorization: Bearer test-key\r\nContent-Type: multipart/form-data; boundary=XX\r\n";

TEST(FakeServer, UploadValidation) {
  FakeServer server;
  struct Case {
    const char* what;
    std::string request;
    std::string status;
    std::string message;
  } cases[] = {
      {"no key", Post("/files", Multipart("col-1"), "Content-Type: multipart/form-data; boundary=XX\r\n"),
       "HTTP/1.1 401", "invalid API key"},
      {"not multipart", Post("/files", "a=b", "Authorization: Bearer test-key\r\n"), "HTTP/1.1 400",
       "expected a multipart/form-data body"},
      {"cut short", Post("/files", Multipart("col-1").substr(0, 60), kUploadHeaders), "HTTP/1.1 400",
       "multipart: body ends before the closing delimiter"},
      {"no file", Post("/files", Multipart("col-1", false), kUploadHeaders), "HTTP/1.1 400",
       "missing file part \\\"file\\\""},
      {"no collection", Post("/files", Multipart(""), kUploadHeaders), "HTTP/1.1 400",
       "collectionId is required"},
      {"unknown collection", Post("/files", Multipart("nope"), kUploadHeaders), "HTTP/1.1 404",
       "collection not found"},
      {"good", Post("/files", Multipart("col-1"), kUploadHeaders), "HTTP/1.1 201", "\"jobId\""},
  };
  // Messages are matched as substrings of the raw answer, so quotes inside them appear
  // JSON-escaped, as in the "no file" case.
  for (const auto& c : cases) {
    std::string out = Exchange(server.Port(), c.request);
    EXPECT_TRUE(out.starts_with(c.status)) << c.what << ": " << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << c.what << ": " << out;
  }
  // Only the last case is valid, so exactly one file should be stored.
  ASSERT_EQ(server.Files().size(), 1u);
  EXPECT_EQ(server.Files()[0].content, "DATA");
}

TEST(FakeServer, ProtocolEdges) {
  FakeServer server;
  // Two requests on one connection are both answered, in order.
  std::string two = "GET /health HTTP/1.1\r\nHost: x\r\n\r\nGET /nowhere HTTP/1.1\r\nHost: x\r\n\r\n";
  // Asking for 2 answers makes Exchange wait for the second reply on the same connection instead
  // of stopping after the first.
  std::string out = Exchange(server.Port(), two, 2);
  EXPECT_TRUE(out.starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_NE(out.find("HTTP/1.1 404 Not Found\r\n"), std::string::npos);

  // A header block of over 70000 bytes is refused with 431.
  EXPECT_TRUE(Exchange(server.Port(), "GET /health HTTP/1.1\r\nX: " + std::string(70000, 'a') + "\r\n\r\n")
                  .starts_with("HTTP/1.1 431"));
  // A chunked body without Content-Length is refused with 411.
  EXPECT_TRUE(Exchange(server.Port(), "POST /files HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n")
                  .starts_with("HTTP/1.1 411"));
  EXPECT_TRUE(Exchange(server.Port(), "GARBAGE\r\n\r\n").starts_with("HTTP/1.1 400"));
  // The API also answers below the suffix the page appends to a typed address.
  EXPECT_TRUE(
      Exchange(server.Port(), "GET /tarnwick/rag/api/health HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 200"));
  // A near miss of the prefix ("apix") is not stripped, so the path is not found.
  EXPECT_TRUE(
      Exchange(server.Port(), "GET /tarnwick/rag/apix/health HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 404"));
  // A non-numeric Content-Length is refused even on a GET.
  EXPECT_TRUE(Exchange(server.Port(), "GET /health HTTP/1.1\r\nContent-Length: zz\r\n\r\n")
                  .starts_with("HTTP/1.1 400"));
}

TEST(FakeServer, FaultsMatchPathAndCount) {
  FakeServer server;
  // Upload failures and the path fault are counted separately. Trace: upload 503 (1 of 2), health
  // 500 (fault spent), health 200, upload 503 (2 of 2), upload 201.
  server.FailNextUploads(2, 503, "busy");
  Fault healthOnce;
  healthOnce.path = "/health";
  healthOnce.status = 500;
  healthOnce.body = "{}";
  healthOnce.times = 1;
  server.AddFault(healthOnce);

  std::string upload = Post("/files", Multipart("col-1"), kUploadHeaders);
  EXPECT_TRUE(Exchange(server.Port(), upload).starts_with("HTTP/1.1 503"));
  EXPECT_TRUE(Exchange(server.Port(), "GET /health HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 500"));
  EXPECT_TRUE(Exchange(server.Port(), "GET /health HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 200"));
  std::string second = Exchange(server.Port(), upload);
  EXPECT_TRUE(second.starts_with("HTTP/1.1 503"));
  // FailNextUploads wraps its message as a JSON error object.
  EXPECT_NE(second.find(R"({"error":"busy"})"), std::string::npos);
  EXPECT_TRUE(Exchange(server.Port(), upload).starts_with("HTTP/1.1 201"));

  // Failed requests are recorded too, each with the status it was answered, and the accepted
  // upload's form fields are parsed.
  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 5u);
  EXPECT_EQ(reqs[0].status, 503);
  EXPECT_EQ(reqs[4].status, 201);
  EXPECT_EQ(reqs[4].fields.at("collectionId"), "col-1");
  EXPECT_EQ(server.RequestsTo("/health").size(), 2u);
}

TEST(FakeServer, ControlRoutes) {
  FakeServerOptions opts;
  opts.controlRoutes = true;
  FakeServer server(opts);
  std::string upload = Post("/files", Multipart("col-1"), kUploadHeaders);

  // The JSON takes count, status and message, like FailNextUploads.
  EXPECT_TRUE(
      Exchange(server.Port(), Post("/__control/fail-uploads", R"({"count":1,"status":502,"message":"x"})"))
          .starts_with("HTTP/1.1 200"));
  EXPECT_TRUE(Exchange(server.Port(), upload).starts_with("HTTP/1.1 502"));
  EXPECT_TRUE(Exchange(server.Port(), upload).starts_with("HTTP/1.1 201"));

  // Without times the drop fault lasts until cleared; nothing is written before the close, so the
  // answer is "".
  EXPECT_TRUE(Exchange(server.Port(), Post("/__control/fail", R"({"path":"/api/collections","drop":true})"))
                  .starts_with("HTTP/1.1 200"));
  EXPECT_EQ(Exchange(server.Port(), "GET /api/collections HTTP/1.1\r\n\r\n"), "");
  EXPECT_TRUE(Exchange(server.Port(), Post("/__control/clear", "")).starts_with("HTTP/1.1 200"));
  EXPECT_TRUE(
      Exchange(server.Port(), "GET /api/collections HTTP/1.1\r\nAuthorization: Bearer test-key\r\n\r\n")
          .starts_with("HTTP/1.1 200"));

  // The upload accepted earlier is still listed, so clearing leaves stored files in place.
  std::string files = Exchange(server.Port(), "GET /__control/files HTTP/1.1\r\n\r\n");
  EXPECT_NE(files.find("\"name\":\"n.txt\""), std::string::npos) << files;
  // Answers shaped for the client's limits: extra headers, a set size, a trickle.
  ASSERT_TRUE(Exchange(server.Port(), Post("/__control/fail", R"({"path":"/health","status":429,"body":"ab",)"
                                                              R"("bodyBytes":5,"trickleMs":1,"times":1,)"
                                                              R"("headers":{"Retry-After":"7"}})"))
                  .starts_with("HTTP/1.1 200"));
  std::string shaped = Exchange(server.Port(), "GET /health HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(shaped.starts_with("HTTP/1.1 429")) << shaped;
  EXPECT_NE(shaped.find("\r\nRetry-After: 7\r\n"), std::string::npos) << shaped;
  // The body "ab" repeated to 5 bytes gives "ababa", sent one byte per 1 ms; Exchange keeps
  // reading until Content-Length is satisfied.
  EXPECT_TRUE(shaped.ends_with("\r\n\r\nababa")) << shaped;
  for (const char* bad :
       {"not json", R"({"status":"x"})", R"({})", R"({"status":500,"headers":{"A":"b\r\nC: d"}})"}) {
    EXPECT_TRUE(Exchange(server.Port(), Post("/__control/fail", bad)).starts_with("HTTP/1.1 400")) << bad;
  }

  // The fixture keeps these routes off unless asked.
  FakeServer plain;
  EXPECT_TRUE(Exchange(plain.Port(), Post("/__control/clear", "")).starts_with("HTTP/1.1 404"));
}

TEST(FakeServer, StopEndsSlowExchanges) {
  auto server = std::make_unique<FakeServer>();
  Fault slow;
  // A fault with no method or path matches every request.
  slow.delay = std::chrono::hours(1);
  server->AddFault(slow);
  std::string out;
  // The exchange runs on its own thread because it blocks until the server closes the connection.
  std::thread client([&, port = server->Port()] { out = Exchange(port, "GET /health HTTP/1.1\r\n\r\n"); });
  // Waiting for the headers ensures the request is already inside the delay when the server is
  // destroyed.
  ASSERT_TRUE(server->WaitForRequestsStarted(1));
  server.reset();  // must not wait for the delay
  client.join();
  // The delayed request is never answered, so nothing arrives before the close.
  EXPECT_EQ(out, "");

  // Nor for an answer that never ends (the join is the check: what the
  // reader got before the stop varies).
  server = std::make_unique<FakeServer>();
  Fault endless;
  endless.status = 200;
  endless.endless = true;
  server->AddFault(endless);
  std::thread reader([&, port = server->Port()] { out = Exchange(port, "GET /health HTTP/1.1\r\n\r\n"); });
  ASSERT_TRUE(server->WaitForRequestsStarted(1));
  server.reset();
  reader.join();
}

}  // namespace
}  // namespace kivrel::testing
