#include "shell/web/web_server.h"

#include <spawn.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fmt/format.h>
#include <httplib.h>

#include "shell/page/embedded_page.h"

extern char** environ;

namespace kivrel::shell {

using nlohmann::json;

namespace {

constexpr const char* kCookie = "kivrel_token";
constexpr auto kKeepAlive = std::chrono::seconds(15);

// Scripts and styles come from the page's own files only; inline styles stay
// allowed because dialog libraries inject style elements.
constexpr const char* kCSP =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "font-src 'self' data:; connect-src 'self'; object-src 'none'; base-uri 'none'; "
    "frame-ancestors 'none'; form-action 'none'";

// One thread per connection: event streams and slow calls (a server that
// does not answer holds GetConfig for 30 s) must never starve other calls.
class ThreadPerTask final : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    {
      std::lock_guard lock(s_->mu);
      ++s_->live;
    }
    std::thread([s = s_, fn = std::move(fn)] {
      fn();
      std::lock_guard lock(s->mu);
      --s->live;
      s->cv.notify_all();
    }).detach();
  }
  void shutdown() override {
    std::unique_lock lock(s_->mu);
    s_->cv.wait_for(lock, std::chrono::seconds(60), [this] { return s_->live == 0; });
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    int live = 0;
  };
  std::shared_ptr<State> s_ = std::make_shared<State>();
};

bool constantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string cookieValue(const std::string& header, std::string_view name) {
  size_t pos = 0;
  while (pos < header.size()) {
    size_t end = header.find(';', pos);
    if (end == std::string::npos) end = header.size();
    std::string_view part(header.data() + pos, end - pos);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    if (part.size() > name.size() && part.substr(0, name.size()) == name && part[name.size()] == '=') {
      return std::string(part.substr(name.size() + 1));
    }
    pos = end + 1;
  }
  return "";
}

std::string mediaType(const std::string& contentType) {
  std::string t = contentType.substr(0, contentType.find(';'));
  t.erase(std::remove(t.begin(), t.end(), ' '), t.end());
  std::transform(t.begin(), t.end(), t.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return t;
}

void sendError(httplib::Response& res, int status, std::string_view text) {
  res.status = status;
  res.set_content(json{{"error", text}}.dump(-1, ' ', false, json::error_handler_t::replace),
                  "application/json");
}

bool haveDisplay() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return (x != nullptr && *x != '\0') || (w != nullptr && *w != '\0');
}

// The desktop's folder chooser through zenity, when one is installed. No
// shell is involved: the title is one argument.
Result<std::string> desktopChooser(std::string_view title) {
  int fds[2];
  if (pipe(fds) != 0) return Failf("pipe: {}", std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::string titleArg = fmt::format("--title={}", title);
  std::vector<std::string> args = {"zenity", "--file-selection", "--directory", titleArg};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "zenity", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return Fail("no folder chooser available");
  }
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 1) return std::string();  // cancelled
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return Fail("folder chooser failed");
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

}  // namespace

std::string NewToken() {
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::abort();  // no randomness means no safe session; never guess one
    }
    got += static_cast<size_t>(n);
  }
  std::string out;
  for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

// --- EventHub ----------------------------------------------------------------

struct EventHub::Subscriber {
  std::condition_variable cv;
  std::deque<std::string> pending;
};

std::shared_ptr<EventHub::Subscriber> EventHub::Subscribe() {
  auto sub = std::make_shared<Subscriber>();
  std::lock_guard lock(mu_);
  subs_.push_back(sub);
  return sub;
}

void EventHub::Unsubscribe(const std::shared_ptr<Subscriber>& sub) {
  std::lock_guard lock(mu_);
  subs_.erase(std::remove(subs_.begin(), subs_.end(), sub), subs_.end());
}

void EventHub::Publish(std::string_view name, const json& payload) {
  std::string msg = fmt::format("event: {}\ndata: {}\n\n", name,
                                payload.dump(-1, ' ', false, json::error_handler_t::replace));
  // One lock for all subscribers keeps every stream in emission order.
  std::lock_guard lock(mu_);
  for (auto& s : subs_) {
    s->pending.push_back(msg);
    s->cv.notify_all();
  }
}

void EventHub::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  for (auto& s : subs_) s->cv.notify_all();
}

std::vector<std::string> EventHub::Next(const std::shared_ptr<Subscriber>& sub,
                                        std::chrono::milliseconds timeout, bool& closed) {
  std::unique_lock lock(mu_);
  sub->cv.wait_for(lock, timeout, [&] { return closed_ || !sub->pending.empty(); });
  closed = closed_;
  std::vector<std::string> out(std::make_move_iterator(sub->pending.begin()),
                               std::make_move_iterator(sub->pending.end()));
  sub->pending.clear();
  return out;
}

size_t EventHub::SubscriberCount() const {
  std::lock_guard lock(mu_);
  return subs_.size();
}

// --- WebShell ----------------------------------------------------------------

WebShell::WebShell(std::shared_ptr<EventHub> hub, std::vector<std::string> pickFolders, bool usePickList,
                   std::function<void()> quit)
    : hub_(std::move(hub)),
      picks_(pickFolders.begin(), pickFolders.end()),
      usePickList_(usePickList),
      quit_(std::move(quit)) {}

void WebShell::EmitEvent(std::string_view name, const json& payload) { hub_->Publish(name, payload); }

void WebShell::Quit() {
  if (quit_) quit_();
}

Result<std::string> WebShell::OpenDirectoryDialog(std::string_view title) {
  if (usePickList_) {
    std::lock_guard lock(mu_);
    if (picks_.empty()) return std::string();
    std::string next = std::move(picks_.front());
    picks_.pop_front();
    return next;
  }
  if (!haveDisplay()) return Fail("no display");
  return desktopChooser(title);
}

// --- WebServer ---------------------------------------------------------------

WebServer::WebServer(std::shared_ptr<app::App> app, WebOptions options)
    : app_(app),
      bridge_(app),
      options_(std::move(options)),
      token_(options_.token.empty() ? NewToken() : options_.token),
      hub_(std::make_shared<EventHub>()),
      svr_(std::make_unique<httplib::Server>()) {
  shell_ = std::make_shared<WebShell>(hub_, options_.pickFolders, options_.usePickList, [this] { Stop(); });
  svr_->new_task_queue = [] { return new ThreadPerTask(); };
  routes();
}

WebServer::~WebServer() { Stop(); }

Status WebServer::Bind() {
  if (options_.port == 0) {
    int p = svr_->bind_to_any_port("127.0.0.1");
    if (p <= 0) return Fail("cannot listen on 127.0.0.1");
    port_ = static_cast<uint16_t>(p);
  } else {
    if (!svr_->bind_to_port("127.0.0.1", options_.port)) {
      return Failf("cannot listen on 127.0.0.1:{}", options_.port);
    }
    port_ = options_.port;
  }
  return {};
}

std::string WebServer::Address() const { return fmt::format("http://127.0.0.1:{}/?token={}", port_, token_); }

void WebServer::Run() {
  if (Stopping()) return;
  svr_->listen_after_bind();
}

void WebServer::Stop() {
  {
    std::lock_guard lock(stopMu_);
    stopping_ = true;
  }
  hub_->Close();
  svr_->stop();
}

bool WebServer::Stopping() const {
  std::lock_guard lock(stopMu_);
  return stopping_;
}

void WebServer::routes() {
  svr_->set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Security-Policy", kCSP);
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("X-Frame-Options", "DENY");
  });

  // Host and token checks come before any route.
  svr_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    const std::string expectedHost = fmt::format("127.0.0.1:{}", port_);
    if (req.get_header_value("Host") != expectedHost) {
      sendError(res, 421, "wrong host");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.method == "GET" && req.path == "/" && req.has_param("token")) {
      if (!constantTimeEqual(req.get_param_value("token"), token_)) {
        sendError(res, 403, "wrong token");
        return httplib::Server::HandlerResponse::Handled;
      }
      res.status = 303;
      res.set_header("Location", "/");
      res.set_header("Set-Cookie", fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict", kCookie, token_));
      res.set_header("Cache-Control", "no-store");
      return httplib::Server::HandlerResponse::Handled;
    }
    std::string given = req.get_header_value("X-Kivrel-Token");
    if (given.empty()) given = cookieValue(req.get_header_value("Cookie"), kCookie);
    if (given.empty() || !constantTimeEqual(given, token_)) {
      sendError(res, 401, "missing or wrong token: open the address the program printed at start");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  auto serveFile = [](std::string_view path, httplib::Response& res) {
    const PageFile* f = FindPageFile(path);
    if (f == nullptr) {
      sendError(res, 404, "not found");
      return;
    }
    res.set_content(f->data.data(), f->data.size(), std::string(f->contentType));
    res.set_header("Cache-Control", path == "index.html" ? "no-store" : "no-cache");
  };
  svr_->Get("/",
            [serveFile](const httplib::Request&, httplib::Response& res) { serveFile("index.html", res); });
  svr_->Get("/index.html",
            [serveFile](const httplib::Request&, httplib::Response& res) { serveFile("index.html", res); });
  svr_->Get(R"(/(assets/.+|[^/]+\.(?:ico|png|svg|txt|webmanifest)))",
            [serveFile](const httplib::Request& req, httplib::Response& res) {
              serveFile(req.matches[1].str(), res);
            });

  svr_->Post("/bridge/call", [this](const httplib::Request& req, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    if (mediaType(req.get_header_value("Content-Type")) != "application/json") {
      sendError(res, 415, "content type must be application/json");
      return;
    }
    if (req.has_header("Origin") &&
        req.get_header_value("Origin") != fmt::format("http://127.0.0.1:{}", port_)) {
      sendError(res, 403, "cross-origin call refused");
      return;
    }
    json body = json::parse(req.body, nullptr, false);
    if (body.is_discarded()) {
      sendError(res, 400, "request body is not valid JSON");
      return;
    }
    if (!body.is_object() || !body.contains("method") || !body["method"].is_string()) {
      sendError(res, 400, "request must be an object with a string \"method\"");
      return;
    }
    json args = body.value("args", json::array());
    auto result = bridge_.Call(body["method"].get<std::string>(), args);
    json out = result ? json{{"result", *result}} : json{{"error", result.error().message()}};
    res.set_content(out.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
  });

  svr_->Get("/bridge/events", [this](const httplib::Request&, httplib::Response& res) {
    auto hub = hub_;
    auto sub = hub->Subscribe();
    res.set_header("Cache-Control", "no-store");
    // A body without length (the stream ends when the connection closes)
    // rather than chunks: the library's chunk writer is not safe for two
    // streams at once.
    auto first = std::make_shared<bool>(true);
    res.set_content_provider(
        "text/event-stream",
        [hub, sub, first](size_t, httplib::DataSink& sink) {
          if (*first) {
            // Tells the client the subscription is live.
            *first = false;
            static constexpr std::string_view hello = ": connected\n\n";
            return sink.write(hello.data(), hello.size());
          }
          bool closed = false;
          auto msgs =
              hub->Next(sub, std::chrono::duration_cast<std::chrono::milliseconds>(kKeepAlive), closed);
          if (msgs.empty()) {
            if (closed) {
              sink.done();
              return true;
            }
            msgs.emplace_back(": keep-alive\n\n");
          }
          for (const auto& m : msgs) {
            if (!sink.write(m.data(), m.size())) return false;
          }
          return true;
        },
        [hub, sub](bool) { hub->Unsubscribe(sub); });
  });
}

}  // namespace kivrel::shell
