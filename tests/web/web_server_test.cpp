#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "common/context.h"
#include "shell/page/embedded_page.h"
#include "shell/web/web_server.h"

namespace kivrel::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string makeTempDir() {
  std::string tmpl = (fs::temp_directory_path() / "kivrel-web-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
  return tmpl;
}

class WebTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = makeTempDir();
    ::setenv("APPDATA", root.c_str(), 1);
    app = app::NewApp();
    WebOptions opts;
    opts.pickFolders = {"/first", "/second"};
    opts.usePickList = true;
    server = std::make_unique<WebServer>(app, opts);
    ASSERT_TRUE(server->Bind());
    runner = std::thread([this] { server->Run(); });
    app->startup(ctx, server->Shell());
    host = "127.0.0.1:" + std::to_string(server->Port());
  }
  void TearDown() override {
    server->Stop();
    runner.join();
    app->shutdown();
    ctx.Cancel();
    app->WaitForRuns(std::chrono::seconds(30));
    server.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  httplib::Client client() const {
    httplib::Client c("127.0.0.1", server->Port());
    c.set_read_timeout(std::chrono::seconds(30));
    return c;
  }
  httplib::Headers authed(httplib::Headers h = {}) const {
    h.emplace("X-Kivrel-Token", server->Token());
    return h;
  }
  httplib::Result call(const std::string& method, const json& args = json::array()) const {
    return client().Post("/bridge/call", authed(), json{{"method", method}, {"args", args}}.dump(),
                         "application/json");
  }

  std::string root;
  std::shared_ptr<app::App> app;
  std::unique_ptr<WebServer> server;
  std::thread runner;
  Context ctx;
  std::string host;
};

TEST_F(WebTest, AddressLineCarriesPortAndToken) {
  EXPECT_EQ(server->Address(),
            "http://127.0.0.1:" + std::to_string(server->Port()) + "/?token=" + server->Token());
  EXPECT_EQ(server->Token().size(), 32u);
  EXPECT_NE(NewToken(), NewToken());
}

TEST_F(WebTest, TokenFromTheAddressBecomesAStrictHttpOnlyCookie) {
  auto c = client();
  auto r = c.Get("/?token=" + server->Token());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 303);
  EXPECT_EQ(r->get_header_value("Location"), "/");
  std::string cookie = r->get_header_value("Set-Cookie");
  EXPECT_NE(cookie.find("kivrel_token=" + server->Token()), std::string::npos) << cookie;
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos) << cookie;
  EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos) << cookie;

  auto page = c.Get("/", {{"Cookie", "other=1; kivrel_token=" + server->Token()}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page->body, std::string(FindPageFile("index.html")->data));
  std::string csp = page->get_header_value("Content-Security-Policy");
  EXPECT_NE(csp.find("default-src 'self'"), std::string::npos) << csp;
  EXPECT_NE(csp.find("script-src 'self'"), std::string::npos) << csp;
  EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos) << csp;
  EXPECT_EQ(page->get_header_value("X-Content-Type-Options"), "nosniff");
}

TEST_F(WebTest, ServesThePageAssetsWithTheirTypes) {
  // Every asset the index refers to is served with a fitting type.
  std::string index(FindPageFile("index.html")->data);
  size_t checked = 0;
  for (size_t pos = index.find("/assets/"); pos != std::string::npos; pos = index.find("/assets/", pos + 1)) {
    size_t end = index.find('"', pos);
    std::string path = index.substr(pos, end - pos);
    auto r = client().Get(path, authed());
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status, 200) << path;
    std::string type = r->get_header_value("Content-Type");
    if (path.ends_with(".js")) {
      EXPECT_EQ(type, "text/javascript; charset=utf-8");
    } else if (path.ends_with(".css")) {
      EXPECT_EQ(type, "text/css; charset=utf-8");
    }
    EXPECT_EQ(r->body.size(), FindPageFile(path.substr(1))->data.size());
    ++checked;
  }
  EXPECT_GE(checked, 1u);
  auto missing = client().Get("/assets/nope.js", authed());
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
}

TEST_F(WebTest, RefusesWhatItMust) {
  const std::string body = json{{"method", "GetConfig"}, {"args", json::array()}}.dump();
  const std::string own = "http://" + host;
  struct Case {
    const char* what;
    std::string method;
    std::string path;
    httplib::Headers headers;
    std::string contentType;
    int status;
  };
  const std::string tok = server->Token();
  const Case cases[] = {
      {"page without token", "GET", "/", {}, "", 401},
      {"page with wrong token in the address", "GET", "/?token=0123", {}, "", 403},
      {"page with wrong cookie", "GET", "/", {{"Cookie", "kivrel_token=" + tok + "x"}}, "", 401},
      {"events without token", "GET", "/bridge/events", {}, "", 401},
      {"call without token", "POST", "/bridge/call", {}, "application/json", 401},
      {"call with wrong header token",
       "POST",
       "/bridge/call",
       {{"X-Kivrel-Token", "abc"}},
       "application/json",
       401},
      {"foreign host", "GET", "/", {{"X-Kivrel-Token", tok}, {"Host", "evil.example"}}, "", 421},
      {"localhost by name",
       "GET",
       "/",
       {{"X-Kivrel-Token", tok}, {"Host", "localhost:" + std::to_string(server->Port())}},
       "",
       421},
      {"other port",
       "POST",
       "/bridge/call",
       {{"X-Kivrel-Token", tok}, {"Host", "127.0.0.1:1"}},
       "application/json",
       421},
      {"plain text call", "POST", "/bridge/call", {{"X-Kivrel-Token", tok}}, "text/plain", 415},
      {"form call",
       "POST",
       "/bridge/call",
       {{"X-Kivrel-Token", tok}},
       "application/x-www-form-urlencoded",
       415},
      {"foreign origin",
       "POST",
       "/bridge/call",
       {{"X-Kivrel-Token", tok}, {"Origin", "http://evil.example"}},
       "application/json",
       403},
      {"null origin",
       "POST",
       "/bridge/call",
       {{"X-Kivrel-Token", tok}, {"Origin", "null"}},
       "application/json",
       403},
      {"own origin",
       "POST",
       "/bridge/call",
       {{"X-Kivrel-Token", tok}, {"Origin", own}},
       "application/json; charset=utf-8",
       200},
  };
  for (const auto& c : cases) {
    auto cl = client();
    auto r = c.method == "GET" ? cl.Get(c.path, c.headers) : cl.Post(c.path, c.headers, body, c.contentType);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, c.status) << c.what << ": " << r->body;
  }
}

TEST_F(WebTest, CallsAnswerWithResultOrError) {
  auto r = call("GetConfig");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  json got = json::parse(r->body);
  EXPECT_EQ(got["result"]["syncMode"], "manual");
  EXPECT_EQ(got["result"]["syncInterval"], 15);

  got = json::parse(call("StopSync")->body);
  EXPECT_EQ(got, json({{"error", "no sync operation in progress"}}));
  got = json::parse(call("Nope")->body);
  EXPECT_EQ(got, json({{"error", "unknown method: Nope"}}));
  got = json::parse(call("StartFolderSync", json::array({1}))->body);
  EXPECT_EQ(got, json({{"error", "StartFolderSync: argument 1 must be a string"}}));

  // The folder list given at start, then "".
  EXPECT_EQ(json::parse(call("SelectFolder")->body), json({{"result", "/first"}}));
  EXPECT_EQ(json::parse(call("SelectFolder")->body), json({{"result", "/second"}}));
  EXPECT_EQ(json::parse(call("SelectFolder")->body), json({{"result", ""}}));
  EXPECT_EQ(json::parse(call("ShowWindow")->body), json({{"result", nullptr}}));

  for (const std::string bad : {"{not json", "[]", "{\"args\": []}", "{\"method\": 5}"}) {
    auto res = client().Post("/bridge/call", authed(), bad, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400) << bad;
    EXPECT_TRUE(json::parse(res->body).contains("error")) << bad;
  }
}

// Collects a Server-Sent Events stream on a thread of its own.
class EventReader {
 public:
  EventReader(uint16_t port, std::string token) {
    thread_ = std::thread([this, port, token] {
      httplib::Client c("127.0.0.1", port);
      c.set_read_timeout(std::chrono::seconds(60));
      c.Get("/bridge/events", {{"X-Kivrel-Token", token}}, [this](const char* data, size_t len) {
        std::lock_guard lock(mu_);
        text_.append(data, len);
        cv_.notify_all();
        return true;
      });
    });
  }
  ~EventReader() {
    if (thread_.joinable()) thread_.join();
  }
  bool WaitFor(const std::string& needle, std::chrono::seconds timeout = std::chrono::seconds(30)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return text_.find(needle) != std::string::npos; });
  }
  std::string Text() {
    std::lock_guard lock(mu_);
    return text_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::string text_;
  std::thread thread_;
};

// Stopping the server on every way out ends the streams the readers hold, so
// their threads can be joined.
struct StopOnExit {
  WebServer* s;
  ~StopOnExit() { s->Stop(); }
};

TEST_F(WebTest, EventsStreamInEmissionOrderToEveryListener) {
  EventReader a(server->Port(), server->Token());
  EventReader b(server->Port(), server->Token());
  StopOnExit stopper{server.get()};
  ASSERT_TRUE(a.WaitFor(": connected"));
  ASSERT_TRUE(b.WaitFor(": connected"));

  auto shell = server->Shell();
  std::thread other([&] {
    for (int i = 0; i < 50; ++i) shell->EmitEvent("sync:progress", {{"n", i}, {"from", "other"}});
  });
  for (int i = 0; i < 50; ++i) shell->EmitEvent("sync:progress", {{"n", i}, {"from", "main"}});
  other.join();
  shell->EmitEvent("sync:complete", {{"success", true}, {"folder", "/d\u00e9j\u00e0\nx"}});
  ASSERT_TRUE(a.WaitFor("event: sync:complete"));
  ASSERT_TRUE(b.WaitFor("event: sync:complete"));

  std::string text = a.Text();
  EXPECT_EQ(text, b.Text()) << "both listeners see one order";
  int nextMain = 0, nextOther = 0, frames = 0;
  size_t pos = 0;
  while ((pos = text.find("event: ", pos)) != std::string::npos) {
    size_t nl = text.find('\n', pos);
    std::string name = text.substr(pos + 7, nl - pos - 7);
    ASSERT_EQ(text.compare(nl + 1, 6, "data: "), 0);
    size_t end = text.find("\n\n", nl);
    json data = json::parse(text.substr(nl + 7, end - nl - 7));
    if (name == "sync:progress") {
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
  EXPECT_EQ(frames, 101);
  EXPECT_EQ(nextMain, 50);
  EXPECT_EQ(nextOther, 50);
}

// The program itself: the address line, a call, and QuitApp ending it.
TEST(WebProgramTest, PrintsAddressAnswersAndQuits) {
  std::string root = makeTempDir();
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    setenv("APPDATA", root.c_str(), 1);
    execl(KIVREL_WEB_EXE, KIVREL_WEB_EXE, "--port", "0", "--pick-folder", "/picked",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  FILE* f = fdopen(out[0], "r");
  char line[512] = {};
  ASSERT_NE(fgets(line, sizeof line, f), nullptr);
  std::string address(line);
  ASSERT_TRUE(address.starts_with("http://127.0.0.1:")) << address;
  ASSERT_TRUE(address.ends_with("\n"));
  size_t colon = address.find(':', 7);
  size_t slash = address.find('/', colon);
  int port = std::stoi(address.substr(colon + 1, slash - colon - 1));
  std::string token = address.substr(address.find("token=") + 6);
  token.pop_back();

  httplib::Client c("127.0.0.1", port);
  c.set_read_timeout(std::chrono::seconds(30));
  httplib::Headers h = {{"X-Kivrel-Token", token}};
  auto r = c.Post("/bridge/call", h, R"({"method":"SelectFolder","args":[]})", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(json::parse(r->body), json({{"result", "/picked"}}));
  r = c.Post("/bridge/call", h, R"({"method":"QuitApp","args":[]})", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(json::parse(r->body), json({{"result", nullptr}}));

  // The process ends on its own.
  int status = 0;
  bool ended = false;
  for (int i = 0; i < 600 && !ended; ++i) {
    ended = waitpid(pid, &status, WNOHANG) == pid;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  EXPECT_TRUE(ended);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::string rest;
  while (fgets(line, sizeof line, f) != nullptr) rest += line;
  fclose(f);
  EXPECT_NE(rest.find("info: Application started"), std::string::npos) << rest;
  std::error_code ec;
  fs::remove_all(root, ec);
}

}  // namespace
}  // namespace kivrel::shell
