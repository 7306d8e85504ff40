// The browser-mode server over real sockets: the page, the token, the
// bridge and its events, and every ceiling the server keeps.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "common/context.h"
#include "shell/page/embedded_page.h"
#include "shell/web/web_server.h"
#include "support/temp_dir.h"
#include "version/version.h"
#include "web/http_client.h"

namespace kivrel::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using testing::Connection;
using testing::Fetch;
using testing::http::verb;

using TempDir = kivrel::testing::TempDir;

// Resident memory of this process, from /proc.
long RssKiB() {
  // Scans for the VmRSS line. std::stol skips the spaces after the colon and stops at " kB",
  // giving KiB. Returns 0 if the line is absent.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return 0;
}

// Each test gets a fresh temporary directory as APPDATA, a new app, and a server whose Run loop
// has its own thread. Two pick folders are given in order.
class WebTest : public ::testing::Test {
 protected:
  void SetUp() override { Start({}); }
  // Bind must succeed before Run starts on the runner thread. A failing ASSERT here ends only
  // Start, not the calling test.
  void Start(HttpLimits limits) {
    dir.emplace("kivrel-web");
    root = dir->path();
    ::setenv("APPDATA", root.c_str(), 1);
    app = app::NewApp();
    WebOptions opts;
    opts.pickFolders = {"/first", "/second"};
    opts.usePickList = true;
    opts.limits = limits;
    server = std::make_unique<WebServer>(app, opts);
    ASSERT_TRUE(server->Bind());
    runner = std::thread([this] { server->Run(); });
    app->startup(ctx, server->Shell());
    port = server->Port();
    host = "127.0.0.1:" + std::to_string(port);
  }
  // Lets a test swap in non-default HttpLimits by tearing everything down and starting again in
  // the same fixture.
  void Restart(HttpLimits limits) {
    TearDown();
    Start(limits);
  }
  // Order matters: the server stops and its thread is joined before the app shuts down. The
  // context is cancelled and runs are awaited for up to 30 s. Then the server, app and directory
  // are destroyed in that order.
  void TearDown() override {
    if (!server) return;
    server->Stop();
    runner.join();
    app->shutdown();
    ctx.Cancel();
    app->WaitForRuns(30s);
    server.reset();
    app.reset();
    dir.reset();
  }

  // emplace does not replace existing keys, so a token or content type passed by the caller wins
  // over the defaults.
  std::map<std::string, std::string> authed(std::map<std::string, std::string> h = {}) const {
    h.emplace("X-Kivrel-Token", server->Token());
    h.emplace("Content-Type", "application/json");
    return h;
  }
  // json objects keep keys sorted, so callBody("GetConfig") gives
  // {"args":[],"method":"GetConfig"}.
  static std::string callBody(const std::string& method, const json& args = json::array()) {
    return json{{"method", method}, {"args", args}}.dump();
  }
  std::optional<testing::Reply> call(const std::string& method, const json& args = json::array()) const {
    // Each call opens its own connection through Fetch.
    return Fetch(port, verb::post, "/bridge/call", authed(), callBody(method, args));
  }
  // A real call answers as it should.
  void expectServing() const {
    // Only the presence of "result" is checked, because earlier calls in a test may already have
    // used up the pick list, making the result "".
    auto r = call("SelectFolder");
    ASSERT_TRUE(r) << "no answer";
    EXPECT_EQ(r->status, 200);
    EXPECT_TRUE(json::parse(r->body).contains("result")) << r->body;
  }
  // The raw request `bytes`; the status of the answer, 0 when none came.
  int rawStatus(const std::string& bytes) const {
    // Throws if the connect fails. A Read that fails or sees the connection close without an
    // answer yields 0.
    Connection c(port);
    c.Send(bytes);
    auto r = c.Read(30s);
    return r ? r->status : 0;
  }

  // Optional so TearDown can destroy the directory and Start can make a new one.
  std::optional<TempDir> dir;
  std::string root;
  std::shared_ptr<app::App> app;
  std::unique_ptr<WebServer> server;
  std::thread runner;
  // Handed to app->startup and cancelled in TearDown before the app's runs are awaited.
  Context ctx;
  uint16_t port = 0;
  std::string host;
};

TEST_F(WebTest, AddressLineCarriesPortAndToken) {
  EXPECT_EQ(server->Address(), "http://127.0.0.1:" + std::to_string(port) + "/?token=" + server->Token());
  EXPECT_EQ(server->Token().size(), 32u);
  // Two fresh tokens must differ.
  EXPECT_NE(NewToken(), NewToken());
}

TEST_F(WebTest, PageLoadsWithoutTokenAndNoCookieIsEverSet) {
  // The page is served with no token check: a correct token, a wrong one and none at all all get
  // the same 200 answer.
  for (const std::string& target :
       std::vector<std::string>{"/", "/?token=" + server->Token(), "/?token=wrong", "/index.html"}) {
    auto page = Fetch(port, verb::get, target);
    ASSERT_TRUE(page) << target;
    EXPECT_EQ(page->status, 200) << target;
    EXPECT_EQ(page->Header("set-cookie"), "") << target;
    EXPECT_EQ(page->Header("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(page->Header("cache-control"), "no-store");
    // The body must match the embedded index.html byte for byte.
    EXPECT_EQ(page->body, std::string(FindPageFile("index.html")->data));
    std::string csp = page->Header("content-security-policy");
    EXPECT_NE(csp.find("default-src 'self'"), std::string::npos) << csp;
    EXPECT_NE(csp.find("script-src 'self'"), std::string::npos) << csp;
    EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos) << csp;
    EXPECT_EQ(page->Header("x-content-type-options"), "nosniff");
    EXPECT_EQ(page->Header("referrer-policy"), "no-referrer");
  }
  // The old cookie is no proof of anything.
  auto r = Fetch(port, verb::post, "/bridge/call",
                 {{"Cookie", "kivrel_token=" + server->Token()}, {"Content-Type", "application/json"}},
                 callBody("GetConfig"));
  ASSERT_TRUE(r);
  // Only the token header authenticates, so a cookie that carries the token still gets 401.
  EXPECT_EQ(r->status, 401);
}

TEST_F(WebTest, ServesThePageAssetsWithTheirTypes) {
  // Every embedded file, the chunks the entry script fetches later among them, comes back whole.
  size_t scripts = 0;
  // Page file paths have no leading slash, so one is prefixed to form the URL.
  for (const PageFile& f : PageFiles()) {
    std::string path = "/" + std::string(f.path);
    auto r = Fetch(port, verb::get, path);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status, 200) << path;
    EXPECT_EQ(r->Header("content-type"), f.contentType) << path;
    EXPECT_EQ(r->body, f.data) << path;
    if (path.ends_with(".js")) {
      EXPECT_EQ(f.contentType, "text/javascript; charset=utf-8") << path;
      ++scripts;
    } else if (path.ends_with(".css")) {
      EXPECT_EQ(f.contentType, "text/css; charset=utf-8") << path;
    }
  }
  // The built page is split: an entry script and the chunks of the later sections.
  if (PageIsBuilt()) {
    EXPECT_GT(scripts, 1u);
  }
  // What index.html names is among them.
  std::string index(FindPageFile("index.html")->data);
  size_t named = 0;
  // Each "/assets/" occurrence runs up to the next double quote, and the leading slash is dropped
  // to match PageFiles keys. For example, src="/assets/a.js" looks up "assets/a.js". Searching
  // again from pos + 1 moves past the current match.
  for (size_t pos = index.find("/assets/"); pos != std::string::npos; pos = index.find("/assets/", pos + 1)) {
    size_t end = index.find('"', pos);
    EXPECT_NE(FindPageFile(index.substr(pos + 1, end - pos - 1)), nullptr) << index.substr(pos, end - pos);
    ++named;
  }
  EXPECT_GE(named, 1u);
  // Unknown assets, a path with "..", the bare "/bridge" and unknown folders must all answer 404.
  for (const char* missing : {"/assets/nope.js", "/../etc/passwd", "/bridge", "/nope/x.png"}) {
    auto r = Fetch(port, verb::get, missing);
    ASSERT_TRUE(r) << missing;
    EXPECT_EQ(r->status, 404) << missing;
  }
}

TEST_F(WebTest, RefusesWhatItMust) {
  const std::string body = callBody("GetConfig");
  const std::string own = "http://" + host;
  const std::string tok = server->Token();
  // Each row is one request and the exact status it must get. A Host in the row overrides Fetch's
  // own.
  struct Case {
    const char* what;
    verb method;
    std::string path;
    std::map<std::string, std::string> headers;
    int status;
  } cases[] = {
      {"events without token", verb::get, "/bridge/events", {}, 401},
      {"call without token", verb::post, "/bridge/call", {{"Content-Type", "application/json"}}, 401},
      {"call with the token in the address",
       verb::post,
       "/bridge/call?token=" + tok,
       {{"Content-Type", "application/json"}},
       401},
      {"call with wrong header token",
       verb::post,
       "/bridge/call",
       {{"X-Kivrel-Token", "abc"}, {"Content-Type", "application/json"}},
       401},
      {"foreign host", verb::get, "/", {{"Host", "evil.example"}}, 421},
      {"localhost by name", verb::get, "/", {{"Host", "localhost:" + std::to_string(port)}}, 421},
      {"other port",
       verb::post,
       "/bridge/call",
       {{"X-Kivrel-Token", tok}, {"Host", "127.0.0.1:1"}, {"Content-Type", "application/json"}},
       421},
      {"plain text call",
       verb::post,
       "/bridge/call",
       {{"X-Kivrel-Token", tok}, {"Content-Type", "text/plain"}},
       415},
      {"form call",
       verb::post,
       "/bridge/call",
       {{"X-Kivrel-Token", tok}, {"Content-Type", "application/x-www-form-urlencoded"}},
       415},
      {"foreign origin",
       verb::post,
       "/bridge/call",
       {{"X-Kivrel-Token", tok}, {"Origin", "http://evil.example"}, {"Content-Type", "application/json"}},
       403},
      {"null origin",
       verb::post,
       "/bridge/call",
       {{"X-Kivrel-Token", tok}, {"Origin", "null"}, {"Content-Type", "application/json"}},
       403},
      {"foreign origin on events",
       verb::get,
       "/bridge/events",
       {{"X-Kivrel-Token", tok}, {"Origin", "http://evil.example"}},
       403},
      {"call by GET", verb::get, "/bridge/call", {{"X-Kivrel-Token", tok}}, 405},
      {"page by POST", verb::post, "/", {{"Content-Type", "application/json"}}, 405},
      {"own origin",
       verb::post,
       "/bridge/call",
       {{"X-Kivrel-Token", tok}, {"Origin", own}, {"Content-Type", "application/json; charset=utf-8"}},
       200},
  };
  for (const auto& c : cases) {
    // Only POST rows send a body, so GET rows arrive without one.
    auto r = Fetch(port, c.method, c.path, c.headers, c.method == verb::post ? body : "");
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, c.status) << c.what << ": " << r->body;
    if (c.status != 200) {
      // Every refusal must still carry a JSON body with an "error" member.
      EXPECT_TRUE(json::parse(r->body).contains("error")) << c.what;
    }
  }
}

TEST_F(WebTest, CallsAnswerWithResultOrError) {
  auto r = call("GetConfig");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->Header("cache-control"), "no-store");
  json got = json::parse(r->body);
  EXPECT_EQ(got["result"]["syncMode"], "manual");
  EXPECT_EQ(got["result"]["syncInterval"], 15);

  // Failures from the app come back as an object holding only "error" with the message.
  EXPECT_EQ(json::parse(call("StopSync")->body), json({{"error", "no sync operation in progress"}}));
  EXPECT_EQ(json::parse(call("Nope")->body), json({{"error", "unknown method: Nope"}}));
  EXPECT_EQ(json::parse(call("StartFolderSync", json::array({1}))->body),
            json({{"error", "StartFolderSync: argument 1 must be a string"}}));

  // The folder list given at start, then "".
  EXPECT_EQ(json::parse(call("SelectFolder")->body), json({{"result", "/first"}}));
  EXPECT_EQ(json::parse(call("SelectFolder")->body), json({{"result", "/second"}}));
  EXPECT_EQ(json::parse(call("SelectFolder")->body), json({{"result", ""}}));
  EXPECT_EQ(json::parse(call("ShowWindow")->body), json({{"result", nullptr}}));
  // Browser mode may serve a machine far from the user: no folders shown there.
  EXPECT_EQ(json::parse(call("IsDesktop")->body), json({{"result", false}}));

  // Each of these must get 400: bad JSON, an array, a missing method, a non-string method, and an
  // empty body.
  for (const std::string bad : {"{not json", "[]", "{\"args\": []}", "{\"method\": 5}", ""}) {
    auto res = Fetch(port, verb::post, "/bridge/call", authed(), bad);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400) << bad;
    EXPECT_TRUE(json::parse(res->body).contains("error")) << bad;
  }

  // Several calls on one kept-alive connection.
  Connection c(port);
  // Three requests in a row on one connection, with the response buffer carried over between them.
  for (int i = 0; i < 3; ++i) {
    auto again = c.Request(verb::post, "/bridge/call", authed(), callBody("GetSyncStatus"));
    ASSERT_TRUE(again) << i;
    EXPECT_EQ(again->status, 200);
  }
}

// Reads an event stream on a thread of its own.
class EventReader {
 public:
  // The thread connects, publishes its socket, sends the events request, reads the response head,
  // then appends each chunk to text_ until the stream ends or fails. It sets ended_ on every path.
  EventReader(uint16_t port, std::string token) {
    thread_ = std::thread([this, port, token] {
      try {
        Connection c(port);
        // Synchronous reads ignore the stream's expiry, so the destructor
        // shuts the socket down to end a read that a failed test left waiting.
        {
          std::lock_guard lock(mu_);
          // Stored under mu_ so the destructor, on another thread, can read it.
          socket_ = c.Stream().socket().native_handle();
        }
        // Declared after c, so it is destroyed before c closes the socket. That way the destructor
        // never calls shutdown on a descriptor the Connection has already closed, even when the
        // try block throws.
        struct Forget {
          EventReader* reader;
          ~Forget() {
            std::lock_guard lock(reader->mu_);
            reader->socket_ = -1;
          }
        } forget{this};
        testing::http::request<testing::http::empty_body> req{verb::get, "/bridge/events", 11};
        req.set("Host", "127.0.0.1:" + std::to_string(port));
        req.set("X-Kivrel-Token", token);
        // Synchronous write and read_header throw on error. The catch below then leads straight to
        // ended_.
        testing::http::write(c.Stream(), req);
        testing::beast::flat_buffer buffer;
        testing::http::response_parser<testing::http::empty_body> parser;
        testing::http::read_header(c.Stream(), buffer, parser);
        // Returning body.size() tells the parser the whole chunk was consumed. Each append wakes
        // every waiter.
        auto onChunk = [this](uint64_t, std::string_view body, testing::beast::error_code&) {
          std::lock_guard lock(mu_);
          text_.append(body);
          cv_.notify_all();
          return body.size();
        };
        parser.on_chunk_body(onChunk);
        testing::beast::error_code ec;
        // The error_code form does not throw. It returns when the server ends the chunked stream
        // or the socket is shut down.
        testing::http::read(c.Stream(), buffer, parser, ec);
      } catch (const std::exception&) {
      }
      std::lock_guard lock(mu_);
      ended_ = true;
      cv_.notify_all();
    });
  }
  ~EventReader() {
    {
      std::lock_guard lock(mu_);
      // Shutdown wakes a read that is blocked in the thread, so the join below can finish.
      if (socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
    }
    if (thread_.joinable()) thread_.join();
  }
  bool WaitFor(const std::string& needle, std::chrono::seconds timeout = 30s) {
    std::unique_lock lock(mu_);
    // Searches all text received so far, so a needle that arrived before the call also counts.
    return cv_.wait_for(lock, timeout, [&] { return text_.find(needle) != std::string::npos; });
  }
  // The stream's chunks may split a frame anywhere; this waits for the
  // blank line that ends the named event's frame.
  bool WaitForFrame(const std::string& event, std::chrono::seconds timeout = 30s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] {
      // For example, "event: sync:complete\ndata: {...}\n\n" counts only once the "\n\n" after the
      // name has arrived.
      size_t at = text_.find("event: " + event + "\n");
      return at != std::string::npos && text_.find("\n\n", at) != std::string::npos;
    });
  }
  bool WaitEnded(std::chrono::seconds timeout = 30s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return ended_; });
  }
  std::string Text() {
    std::lock_guard lock(mu_);
    return text_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::string text_;
  bool ended_ = false;
  int socket_ = -1;
  std::thread thread_;
};

TEST_F(WebTest, EventsStreamInEmissionOrderToEveryListener) {
  EventReader a(port, server->Token());
  EventReader b(port, server->Token());
  ASSERT_TRUE(a.WaitFor(": connected"));
  ASSERT_TRUE(b.WaitFor(": connected"));

  auto shell = server->Shell();
  std::thread other([&] {
    // A second thread emits concurrently with the main thread. Each tags its events with "from"
    // and a counter, so per-source order can be checked.
    for (int i = 0; i < 50; ++i) shell->EmitEvent("sync:progress", {{"n", i}, {"from", "other"}});
  });
  for (int i = 0; i < 50; ++i) shell->EmitEvent("sync:progress", {{"n", i}, {"from", "main"}});
  other.join();
  // The folder holds non-ASCII text and a newline, to check framing of such payloads.
  shell->EmitEvent("sync:complete", {{"success", true}, {"folder", "/d\u00e9j\u00e0\nx"}});
  ASSERT_TRUE(a.WaitForFrame("sync:complete"));
  ASSERT_TRUE(b.WaitForFrame("sync:complete"));

  std::string text = a.Text();
  EXPECT_EQ(text, b.Text()) << "both listeners see one order";
  int nextMain = 0, nextOther = 0, frames = 0;
  size_t pos = 0;
  // A frame looks like "event: NAME\ndata: JSON\n\n". The name runs from pos + 7 to the newline,
  // and the JSON from nl + 7 to the blank line. The ": connected" comment line has no "event: "
  // and is skipped.
  while ((pos = text.find("event: ", pos)) != std::string::npos) {
    size_t nl = text.find('\n', pos);
    std::string name = text.substr(pos + 7, nl - pos - 7);
    ASSERT_EQ(text.compare(nl + 1, 6, "data: "), 0);
    size_t end = text.find("\n\n", nl);
    json data = json::parse(text.substr(nl + 7, end - nl - 7));
    if (name == "sync:progress") {
      // Counters are checked per source, because only the order within each thread is fixed.
      int& next = data["from"] == "main" ? nextMain : nextOther;
      EXPECT_EQ(data["n"], next++);
    } else {
      EXPECT_EQ(name, "sync:complete");
      EXPECT_EQ(data["folder"], "/d\u00e9j\u00e0\nx")
          << "payload text with a line break stays on one data line";
    }
    ++frames;
    pos = end;
  }
  // 50 events from each thread plus the final sync:complete.
  EXPECT_EQ(frames, 101);
  EXPECT_EQ(nextMain, 50);
  EXPECT_EQ(nextOther, 50);

  // Stopping ends the streams.
  server->Stop();
  // Stopping the server must end both readers' streams.
  EXPECT_TRUE(a.WaitEnded());
  EXPECT_TRUE(b.WaitEnded());
}

TEST_F(WebTest, ASlowEventReaderIsDroppedWithoutHoldingTheEmitter) {
  HttpLimits limits;
  // A 64 KiB backlog ceiling, so the unread stream overflows quickly.
  limits.maxStreamBacklogBytes = 64 * 1024;
  Restart(limits);
  // A reader that asks for the stream and then never reads.
  Connection lazy(port);
  // Sent raw and never read, so the answer piles up unread.
  lazy.Send("GET /bridge/events HTTP/1.1\r\nHost: " + host + "\r\nX-Kivrel-Token: " + server->Token() +
            "\r\n\r\n");
  auto hub = server->Hub();
  // Polls for up to 200 × 20 ms = 4 s for the subscription to register.
  for (int i = 0; i < 200 && hub->SubscriberCount() == 0; ++i) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(hub->SubscriberCount(), 1u);
  // Far more than the socket buffers and the backlog hold; Publish returns
  // every time.
  const std::string big(4096, 'x');
  // Up to 20000 events of about 4 KiB each, roughly 80 MB. The loop stops as soon as the
  // subscriber is gone.
  for (int i = 0; i < 20000 && hub->SubscriberCount() > 0; ++i) {
    server->Shell()->EmitEvent("sync:progress", {{"n", i}, {"pad", big}});
  }
  // Allows up to 10 s for the drop to show in the count.
  for (int i = 0; i < 500 && hub->SubscriberCount() > 0; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(hub->SubscriberCount(), 0u) << "the overflowing stream was dropped";
  expectServing();
}

TEST_F(WebTest, EachLimitAnswersWithItsStatus) {
  const std::string tok = server->Token();
  const std::string h = "Host: " + host + "\r\n";
  const std::string auth = h + "X-Kivrel-Token: " + tok + "\r\nContent-Type: application/json\r\n";
  // nested(2) gives "[[]]".
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  auto callWith = [&](const std::string& args) {
    // The unknown method "Nope" lets a request that passes every limit answer 200 with an error
    // body. The args array sits inside the request object, so nested(63) makes 64 levels in all.
    std::string body = "{\"method\":\"Nope\",\"args\":" + args + "}";
    return "POST /bridge/call HTTP/1.1\r\n" + auth + "Content-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
  };
  struct Case {
    const char* what;
    std::string request;
    int status;
  } cases[] = {
      {"target over 8 KiB", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n" + h + "\r\n", 414},
      {"head over 64 KiB", "GET / HTTP/1.1\r\n" + h + "X-Pad: " + std::string(70000, 'a') + "\r\n\r\n", 431},
      {"many header lines",
       "GET / HTTP/1.1\r\n" + h +
           [] {
             std::string s;
             // 10000 short header lines, which together also exceed 64 KiB.
             for (int i = 0; i < 10000; ++i) s += "X-" + std::to_string(i) + ": v\r\n";
             return s;
           }() +
           "\r\n",
       431},
      {"declared body over 1 MiB",
       "POST /bridge/call HTTP/1.1\r\n" + auth + "Content-Length: 2000000\r\n\r\n{", 413},
      {"chunked body over 1 MiB",
       "POST /bridge/call HTTP/1.1\r\n" + auth + "Transfer-Encoding: chunked\r\n\r\n" +
           [] {
             std::string s;
             // The chunk size is hex: 20 chunks of 0x10000 = 65536 bytes make 1,310,720 bytes,
             // over 1 MiB (1,048,576).
             for (int i = 0; i < 20; ++i) s += "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
             return s;
           }(),
       413},
      {"chunk-size line without end",
       "POST /bridge/call HTTP/1.1\r\n" + auth + "Transfer-Encoding: chunked\r\n\r\n1;" +
           std::string(200000, 'e'),
       431},
      {"nesting 150000 deep", callWith(nested(150000)), 400},
      {"nesting 65 deep", callWith(nested(64)), 400},  // 64 inside the request's own object
      {"nesting 63 deep is fine", callWith(nested(63)), 200},
      {"garbage request line", "\x01\x02 nonsense\r\n\r\n", 400},
      {"bad version", "GET / HTTP/9.9\r\n" + h + "\r\n", 400},
      {"bad content length", "POST /bridge/call HTTP/1.1\r\n" + auth + "Content-Length: -5\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    // Each case runs on its own connection, and 0 means no answer came.
    EXPECT_EQ(rawStatus(c.request), c.status) << c.what;
  }
  expectServing();
}

TEST_F(WebTest, UnauthenticatedBodiesAndEndlessLinesStayOutOfMemory) {
  // 100 MB each way: one line that never ends, a body behind a wrong token,
  // a body behind no request the page knows.
  const size_t total = 100u * 1024 * 1024;
  const std::string block(64 * 1024, 'a');
  // "GET /" never ends its request line. The others declare 100 MiB behind a wrong token and
  // behind a POST to an asset path.
  const std::string heads[] = {
      "GET /",
      "POST /bridge/call HTTP/1.1\r\nHost: " + host +
          "\r\nX-Kivrel-Token: wrong\r\nContent-Type: application/json\r\n"
          "Content-Length: " +
          std::to_string(total) + "\r\n\r\n",
      "POST /assets/x.js HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: " + std::to_string(total) +
          "\r\n\r\n",
  };
  // A thread samples resident memory every 5 ms and keeps the highest value seen.
  long base = RssKiB();
  long peak = base;
  std::atomic<bool> done{false};
  std::thread sampler([&] {
    while (!done.load()) {
      peak = std::max(peak, RssKiB());
      std::this_thread::sleep_for(5ms);
    }
  });
  for (const auto& head : heads) {
    Connection c(port);
    c.Send(head);
    size_t sent = 0;
    while (sent < total && c.Send(block)) sent += block.size();
    // The server answered and closed long before all of it went out.
    EXPECT_LT(sent, total) << head.substr(0, 30);
  }
  done = true;
  sampler.join();
  // The peak may exceed the starting size by less than 32 MiB (32 × 1024 KiB).
  EXPECT_LT(peak - base, 32 * 1024) << "grew by " << (peak - base) << " KiB";
  expectServing();
}

// Any local process can open connections; those that send no request give
// way to newcomers, the oldest first, and a caller between calls is the last
// to go.
TEST_F(WebTest, IdleConnectionsMakeRoomAndSlowlorisLeavesCallersAlone) {
  // A caller already connected before the flood.
  Connection caller(port);
  // Connected and served before the flood, so it counts as a caller between calls.
  auto first = caller.Request(verb::post, "/bridge/call", authed(), callBody("GetSyncStatus"));
  ASSERT_TRUE(first);
  ASSERT_EQ(first->status, 200);

  // More connections than the ceiling (64): some silent, some sending a head
  // byte by byte.
  std::vector<std::unique_ptr<Connection>> idle;
  // 70 connections. The odd-numbered ones stop partway through a header line, which leaves them
  // waiting for the rest of the head.
  for (int i = 0; i < 70; ++i) {
    idle.push_back(std::make_unique<Connection>(port));
    if (i % 2 == 1) idle.back()->Send("GET / HTTP/1.1\r\nX-a: ");
  }
  // A real call with the token still answers, on a new connection and on the old one.
  expectServing();
  // expectServing took "/first", so this second SelectFolder gets "/second" on the old connection.
  auto during = caller.Request(verb::post, "/bridge/call", authed(), callBody("SelectFolder"));
  ASSERT_TRUE(during);
  EXPECT_EQ(during->status, 200);
  EXPECT_EQ(json::parse(during->body), json({{"result", "/second"}}));
  // The newest of the flood still wait for their heads.
  idle.back()->Send("b\r\nHost: " + host + "\r\n\r\n");
  // The last connection, i = 69, is odd, so it had sent "X-a: ". The bytes just sent finish that
  // header and the head, making a full GET / that must answer 200.
  auto last = idle.back()->Read(10s);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->status, 200);
}

// Random and mutated requests; the server stays up and answers a real call.
TEST_F(WebTest, FuzzedRequestsNeverBringItDown) {
  const std::string tok = server->Token();
  // Valid requests to mutate. 34 is the exact length of the GetLogs body. The chunked seed sends 5
  // bytes, then 2 bytes, then the zero-size last chunk.
  const std::string seeds[] = {
      "GET / HTTP/1.1\r\nHost: " + host + "\r\n\r\n",
      "GET /bridge/events HTTP/1.1\r\nHost: " + host + "\r\nX-Kivrel-Token: " + tok + "\r\n\r\n",
      "POST /bridge/call HTTP/1.1\r\nHost: " + host + "\r\nX-Kivrel-Token: " + tok +
          "\r\nContent-Type: application/json\r\nContent-Length: "
          "34\r\n\r\n{\"method\":\"GetLogs\",\"args\":[[{}]]}",
      "POST /bridge/call HTTP/1.1\r\nHost: " + host + "\r\nX-Kivrel-Token: " + tok +
          "\r\nContent-Type: application/json\r\nTransfer-Encoding: "
          "chunked\r\n\r\n5\r\n{\"a\":\r\n2\r\n1}\r\n0\r\n\r\n",
  };
  const std::string alphabet = "\r\n :;/?{}[]\"\\0123456789abcdefABCDEF%\x00\x7f\xff-";
  // A fixed seed makes every run send the same sequence.
  std::mt19937 rng(12345);
  // Uniform in [0, n − 1], so n must be positive. The loop guards this with !req.empty().
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  auto start = std::chrono::steady_clock::now();
  int sent = 0;
  // Stops at 3000 requests or after 60 s, whichever comes first.
  for (; sent < 3000 && std::chrono::steady_clock::now() - start < 60s; ++sent) {
    std::string req;
    // Every fifth request is up to 511 random bytes. The others are seeds with 1 to 8 edits.
    if (sent % 5 == 0) {
      size_t n = pick(512);
      for (size_t i = 0; i < n; ++i) req.push_back(static_cast<char>(pick(256)));
    } else {
      req = seeds[pick(std::size(seeds))];
      int edits = 1 + static_cast<int>(pick(8));
      for (int e = 0; e < edits && !req.empty(); ++e) {
        size_t at = pick(req.size());
        // The edits replace a byte, erase 1 to 8 bytes, insert 1 to 64 copies of one alphabet
        // character, or insert up to 31 bytes copied from elsewhere. erase and substr clamp at the
        // end.
        switch (pick(4)) {
          case 0:
            req[at] = alphabet[pick(alphabet.size())];
            break;
          case 1:
            req.erase(at, 1 + pick(8));
            break;
          case 2:
            req.insert(at, std::string(1 + pick(64), alphabet[pick(alphabet.size())]));
            break;
          case 3:
            req.insert(at, req.substr(pick(req.size()), pick(32)));
            break;
        }
      }
    }
    // The answer is ignored, and connect failures are swallowed. Only the final expectServing
    // decides the test.
    try {
      Connection c(port, 10s);
      c.Send(req);
      c.ShutdownSend();
      (void)c.Read(10s);
    } catch (const std::exception&) {
    }
  }
  // At least 500 requests must fit in the time allowed.
  EXPECT_GE(sent, 500);
  expectServing();
}

// The program itself: the address line, a call, and QuitApp ending it.
struct Program {
  // Stays -1 when pipe creation fails, which keeps the destructor from waiting on or killing
  // anything.
  pid_t pid = -1;
  FILE* out = nullptr;
  int errFd = -1;
  std::string address;

  // The child's stdout and stderr go to pipes. The parent closes the write ends so its reads see
  // end of file once the child is gone. The constructor blocks until the first stdout line or end
  // of file; address stays "" if the child writes no line.
  Program(const std::string& appData) {
    int o[2], e[2];
    if (pipe(o) != 0 || pipe(e) != 0) return;
    pid = fork();
    if (pid == 0) {
      dup2(o[1], STDOUT_FILENO);
      dup2(e[1], STDERR_FILENO);
      close(o[0]);
      close(e[0]);
      setenv("APPDATA", appData.c_str(), 1);
      // Port 0 lets the program pick a free port, which the printed address then carries.
      execl(KIVREL_WEB_EXE, KIVREL_WEB_EXE, "--port", "0", "--no-browser", "--pick-folder", "/picked",
            static_cast<char*>(nullptr));
      // _exit skips the atexit handlers and stdio flushing inherited from the test process.
      _exit(127);
    }
    close(o[1]);
    close(e[1]);
    out = fdopen(o[0], "r");
    errFd = e[0];
    char line[512] = {};
    if (fgets(line, sizeof line, out) != nullptr) address = line;
  }
  ~Program() {
    // Wait(0) runs its loop body once, so it checks without sleeping. Only a child that is still
    // running is killed and reaped.
    if (pid > 0 && Wait(std::chrono::seconds(0)) < 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (out) fclose(out);
    if (errFd >= 0) close(errFd);
  }
  // The exit status, -1 when still running after `timeout`.
  int Wait(std::chrono::seconds timeout) {
    // Cached, because waitpid reaps a child only once and a second call would not find it.
    if (exitStatus >= 0) return exitStatus;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
      int st = 0;
      if (waitpid(pid, &st, WNOHANG) == pid) {
        // A child killed by a signal maps to 128 + the signal, for example SIGKILL (9) gives 137.
        exitStatus = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return exitStatus;
      }
      std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return -1;
  }
  // Reads until end of file, so it blocks until the child closes stdout. Call it after Wait has
  // seen the exit.
  std::string Rest() {
    std::string rest;
    char line[512];
    while (fgets(line, sizeof line, out) != nullptr) rest += line;
    return rest;
  }
  // Likewise blocks until stderr reaches end of file.
  std::string Errors() {
    std::string text;
    char buf[512];
    ssize_t n;
    while ((n = read(errFd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    return text;
  }
  int exitStatus = -1;
};

TEST(WebProgramTest, PrintsAddressAnswersAndQuits) {
  TempDir dir("kivrel-web");
  const std::string& root = dir.path();
  Program p(root);
  ASSERT_TRUE(p.address.starts_with("http://127.0.0.1:")) << p.address;
  ASSERT_TRUE(p.address.ends_with("\n"));
  size_t colon = p.address.find(':', 7);
  size_t slash = p.address.find('/', colon);
  auto port = static_cast<uint16_t>(std::stoi(p.address.substr(colon + 1, slash - colon - 1)));
  std::string token = p.address.substr(p.address.find("token=") + 6);
  token.pop_back();

  std::map<std::string, std::string> h = {{"X-Kivrel-Token", token}, {"Content-Type", "application/json"}};
  auto r = Fetch(port, verb::post, "/bridge/call", h, R"({"method":"SelectFolder","args":[]})");
  ASSERT_TRUE(r);
  EXPECT_EQ(json::parse(r->body), json({{"result", "/picked"}}));

  // A second program on the same profile says who has it and ends.
  {
    // A second program on the same APPDATA must print no address, exit with 1, and name the first
    // program's PID on stderr.
    Program second(root);
    EXPECT_EQ(second.address, "");
    EXPECT_EQ(second.Wait(60s), 1);
    std::string err = second.Errors();
    EXPECT_NE(err.find("another instance runs for this profile: vorminthal-kivrel-web (PID " +
                       std::to_string(p.pid) + ")"),
              std::string::npos)
        << err;
  }

  // QuitApp still answers with a null result before the process exits with 0.
  r = Fetch(port, verb::post, "/bridge/call", h, R"({"method":"QuitApp","args":[]})");
  ASSERT_TRUE(r);
  EXPECT_EQ(json::parse(r->body), json({{"result", nullptr}}));
  EXPECT_EQ(p.Wait(60s), 0) << "the process ends on its own";
  EXPECT_NE(p.Rest().find("info: Application started"), std::string::npos);
}

TEST(WebProgramTest, VersionNamesTheProjectVersionAndCommit) {
  // Joined to the executable path by literal concatenation, so KIVREL_WEB_EXE must be a string
  // literal macro.
  FILE* out = popen(KIVREL_WEB_EXE " --version", "r");
  ASSERT_NE(out, nullptr);
  char line[256] = {};
  ASSERT_NE(fgets(line, sizeof line, out), nullptr);
  EXPECT_EQ(pclose(out), 0);
  // The expected single line is the program name, the version number and "(commit …)", then a
  // newline.
  EXPECT_EQ(std::string(line), "vorminthal-kivrel-web " + std::string(version::Number()) + " (commit " +
                                   std::string(version::Commit()) + ")\n");
  EXPECT_NE(version::Commit(), "");
}

}  // namespace
}  // namespace kivrel::shell
