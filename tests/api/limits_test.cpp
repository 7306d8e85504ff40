// What a broken or hostile server meets: time and size limits, requests to
// slow down, and the kinds of failure a caller can act on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "api/client.h"
#include "api/errors.h"
#include "fake_server/fake_server.h"

namespace kivrel::api {
namespace {

using kivrel::testing::FakeServer;
using kivrel::testing::Fault;
using std::chrono::milliseconds;
using std::chrono::seconds;
using ::testing::HasSubstr;

// A fixed file record whose only varying field is the size, so each upload can declare exactly the
// bytes it streams.
FileMetadata Metadata(int64_t size) {
  return FileMetadata{"/home/u/a.txt",        "local_filesystem",    "text/plain", size,
                      "2024-05-01T10:00:00Z", "2024-05-02T11:30:00Z"};
}

// The stream is local to this call, and its size is passed as the declared file size, so the two
// always agree.
Result<FileResponse> Upload(const Client& c, const Context& ctx, const std::string& content = "content") {
  std::istringstream in(content);
  return c.UploadFile(ctx, "col-1", Metadata(static_cast<int64_t>(content.size())), in, "a.txt");
}

// A fault for one method and path that fires once (times = 1), so each case spends its own fault
// and later requests get the fake server's normal answers.
Fault Answer(std::string method, std::string path, int status, std::string body = "") {
  Fault f;
  f.method = std::move(method);
  f.path = std::move(path);
  f.status = status;
  f.body = std::move(body);
  f.times = 1;
  return f;
}

// Success maps to "ok" and a failure to its classified kind, so one string comparison covers
// either outcome.
std::string KindOf(const Status& st) { return st ? "ok" : ClassifyError(st.error()).kind; }
template <typename T>
std::string KindOf(const Result<T>& r) {
  return r ? "ok" : ClassifyError(r.error()).kind;
}

class LimitsTest : public ::testing::Test {
 protected:
  FakeServer server;
  Context ctx;
};

// Bytes that keep dripping do not keep an upload alive: its answer must be
// complete within the answer limit once the body is out.
TEST_F(LimitsTest, ATricklingAnswerEndsAtTheAnswerLimit) {
  // The answer limit is kept short so a body dripped with 50 ms gaps is cut off by the limit
  // rather than by the body ending.
  ClientOptions o;
  o.answerTimeout = milliseconds(400);
  auto c = NewClient(server.BaseURL(), "test-key", o);
  // Both a 500 error page and status 0 are tried; neither changes the outcome, which is always a
  // timeout naming the 400 ms limit.
  for (int status : {500, 0}) {
    Fault f = Answer("POST", "/files", status, std::string(500, 'e'));
    f.trickle = milliseconds(50);
    server.AddFault(f);
    auto r = Upload(*c, ctx);
    ASSERT_FALSE(r) << status;
    EXPECT_THAT(r.error().message(), HasSubstr("no complete answer within 400 ms of sending the request"));
    EXPECT_EQ(KindOf(r), kTimedOut);
  }
  // With the single-use faults spent, a plain upload on the same client must succeed, so a cut-off
  // answer leaves the client usable.
  EXPECT_TRUE(Upload(*c, ctx));
}

TEST_F(LimitsTest, HugeAndEndlessAnswersAreCutOff) {
  auto c = NewClient(server.BaseURL(), "test-key");
  struct Case {
    int status;
    bool endless;
    std::string kind;
    std::string text;
  };
  // A 201 of 4 * 1024 * 1024 = 4194304 bytes and an endless 201 both pass the 1048576-byte cap; an
  // endless 500 is cut at the cap too but keeps its status and the start of its repeated body.
  const std::vector<Case> cases = {
      {201, false, std::string(kNotDocumentServer), "response body larger than 1048576 bytes"},
      {201, true, std::string(kNotDocumentServer), "response body larger than 1048576 bytes"},
      // An error page is cut off too, and still reported as the answer it is.
      {500, true, std::string(kOther), "API error (500): {\"a\":1}{\"a\":1}"},
  };
  for (const auto& k : cases) {
    Fault f = Answer("POST", "/files", k.status, "{\"a\":1}");
    if (k.endless) {
      f.endless = true;
    } else {
      f.bodyBytes = 4 * 1024 * 1024;
    }
    server.AddFault(f);
    auto r = Upload(*c, ctx);
    ASSERT_FALSE(r) << k.status;
    EXPECT_THAT(r.error().message(), HasSubstr(k.text));
    EXPECT_EQ(KindOf(r), k.kind);
  }
  // An endless 200 to a GET is also refused, so the cap holds for reads as well as uploads.
  Fault endless = Answer("GET", "/files/f1", 200, "{");
  endless.endless = true;
  server.AddFault(endless);
  EXPECT_EQ(KindOf(c->GetFile(ctx, "f1")), kNotDocumentServer);
  EXPECT_TRUE(Upload(*c, ctx));
}

TEST_F(LimitsTest, SlowDownCarriesTheServersWait) {
  auto c = NewClient(server.BaseURL(), "test-key");
  struct Case {
    int status;
    std::string retryAfter;  // "" = no header
    std::optional<seconds> wait;
  };
  // "7" gives 7 s for 429 and 503; a 429 without the header falls back to kDefaultSlowDown; "3600"
  // is capped at 60 s; a 503 with no header or an unparsable one carries no wait and is classified
  // kOther.
  const std::vector<Case> cases = {
      {429, "7", seconds(7)},     {503, "7", seconds(7)},  {429, "", kDefaultSlowDown},
      {429, "3600", seconds(60)}, {503, "", std::nullopt}, {503, "later", std::nullopt},
  };
  for (const auto& k : cases) {
    Fault f = Answer("POST", "/files", k.status, R"({"error":"busy"})");
    if (!k.retryAfter.empty()) f.headers = {{"Retry-After", k.retryAfter}};
    server.AddFault(f);
    auto r = Upload(*c, ctx);
    ASSERT_FALSE(r);
    // The message takes the body's "error" field, so "busy" appears whatever the status.
    EXPECT_EQ(r.error().message(), fmt::format("API error ({}): busy", k.status));
    EXPECT_EQ(SlowDownOf(r.error()), k.wait) << k.status << " " << k.retryAfter;
    EXPECT_EQ(KindOf(r), k.wait ? kSlowDown : kOther);
  }
  // Kept through the caller's own wrapping.
  Error wrapped = Error::Wrap("failed to upload a.txt", [&] {
    // The lambda runs at once, so the fault is queued before ListCollections; a bare 429 with no
    // header gives the default wait.
    server.AddFault(Answer("GET", "/api/collections", 429));
    return c->ListCollections(ctx).error();
  }());
  EXPECT_EQ(SlowDownOf(wrapped), kDefaultSlowDown);
  // An Error built from the same text carries no wait, so SlowDownOf does not read it from the
  // message.
  EXPECT_EQ(SlowDownOf(Error("API error (429): busy")), std::nullopt);
}

TEST(RetryAfter, SecondsAndDates) {
  // Wed, 21 Oct 2015 07:28:00 GMT
  const auto date = std::chrono::system_clock::from_time_t(1445412480);
  struct Case {
    std::string value;
    std::chrono::system_clock::time_point now;
    std::optional<seconds> wait;
  };
  // Numbers are trimmed and capped at 60 s even beyond any integer range; negative, fractional,
  // empty and wordy values give nullopt; each of the three date forms is measured from now, so a
  // past date gives 0 and one two hours ahead is capped at 60.
  const std::vector<Case> cases = {
      {"0", date, seconds(0)},
      {" 12 ", date, seconds(12)},
      {"61", date, seconds(60)},
      {"99999999999999999999999", date, seconds(60)},
      {"-1", date, std::nullopt},
      {"1.5", date, std::nullopt},
      {"", date, std::nullopt},
      {"soon", date, std::nullopt},
      {"Wed, 21 Oct 2015 07:28:00 GMT", date - seconds(20), seconds(20)},
      {"Wednesday, 21-Oct-15 07:28:00 GMT", date - seconds(20), seconds(20)},
      {"Wed Oct 21 07:28:00 2015", date - seconds(20), seconds(20)},
      {"Wed, 21 Oct 2015 07:28:00 GMT", date + seconds(5), seconds(0)},
      {"Wed, 21 Oct 2015 07:28:00 GMT", date - std::chrono::hours(2), seconds(60)},
  };
  for (const auto& k : cases) EXPECT_EQ(ParseRetryAfter(k.value, k.now), k.wait) << "'" << k.value << "'";
}

// Each failure a setup check can meet, as the kind the page names.
TEST_F(LimitsTest, FailuresAreClassified) {
  // The inner server is destroyed at the closing brace, leaving a known port on which nothing
  // listens.
  uint16_t closedPort = 0;
  {
    FakeServer gone;
    closedPort = gone.Port();
  }
  // A 300 ms check limit keeps the "slow check" case, whose answer waits 30 s, short.
  ClientOptions quick;
  quick.checkTimeout = milliseconds(300);
  auto c = NewClient(server.BaseURL(), "test-key", quick);
  auto wrongKey = NewClient(server.BaseURL(), "wrong", quick);
  auto nobody = NewClient("http://127.0.0.1:" + std::to_string(closedPort), "test-key", quick);
  const std::string page = "<html><body>Welcome</body></html>";

  struct Case {
    const char* name;
    std::optional<Fault> fault;
    std::function<std::string()> call;
    std::string_view kind;
  };
  // The call holds the client by shared pointer and the context by reference; ctx is a fixture
  // member and outlives every case.
  auto list = [](const std::shared_ptr<Client>& cl, const Context& cx) {
    return [cl, &cx] { return KindOf(cl->ListCollections(cx)); };
  };
  Fault slow;
  slow.path = "/health";
  slow.delay = seconds(30);
  slow.times = 1;
  // HTML answers count as not a document server even with 200 or 404, while an HTML 502 stays
  // kOther.
  Fault htmlOk = Answer("GET", "/api/collections", 200, page);
  htmlOk.contentType = "text/html";
  Fault html404 = Answer("GET", "/api/collections", 404, page);
  html404.contentType = "text/html";
  Fault health404 = Answer("GET", "/health", 404, page);
  health404.contentType = "text/html";
  const std::vector<Case> cases = {
      {"wrong key", std::nullopt, list(wrongKey, ctx), kRefusedKey},
      {"forbidden", Answer("GET", "/api/collections", 403, R"({"error":"no"})"), list(c, ctx), kRefusedKey},
      {"web page", htmlOk, list(c, ctx), kNotDocumentServer},
      {"missing page", html404, list(c, ctx), kNotDocumentServer},
      {"no health", health404, [&] { return KindOf(c->TestConnection(ctx)); }, kNotDocumentServer},
      {"api error", Answer("GET", "/api/collections", 500, R"({"error":"db down"})"), list(c, ctx), kOther},
      {"proxy error", Answer("GET", "/api/collections", 502, page), list(c, ctx), kOther},
      {"closed port", std::nullopt, [&] { return KindOf(nobody->TestConnection(ctx)); }, kUnreachable},
      {"slow check", slow, [&] { return KindOf(c->TestConnection(ctx)); }, kTimedOut},
  };
  for (const auto& k : cases) {
    // Clearing first keeps a fault the previous case left unspent from reaching the next one.
    server.ClearFaults();
    if (k.fault) server.AddFault(*k.fault);
    EXPECT_EQ(k.call(), k.kind) << k.name;
  }

  // A context cancelled before the call yields kCanceled, with detail equal to the error's own
  // message.
  Context canceled;
  canceled.Cancel();
  auto r = c->ListCollections(canceled);
  ASSERT_FALSE(r);
  EXPECT_EQ(ClassifyError(r.error()).kind, kCanceled);
  EXPECT_EQ(ClassifyError(r.error()).detail, r.error().message());
}

}  // namespace
}  // namespace kivrel::api
