/*
 * Answers each request for the browser-mode server in two steps. OnHead checks the Host header,
 * then serves the embedded page files at once. For the /bridge/ paths it requires the token and a
 * matching Origin, then sends POST /bridge/call on to ReadBody and GET /bridge/events on to
 * Stream. OnBody bounds the nesting, parses the JSON and runs the bridge call as a TaskGroup task
 * that replies later. SetPort supplies the host and origin that both checks compare against, and
 * Decorate adds the fixed headers to every answer.
 */
#include "shell/web/page_routes.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>
#include <boost/beast/http/field.hpp>

#include "shell/page/embedded_page.h"
#include "shell/page/page_policy.h"

namespace kivrel::shell {

namespace http = boost::beast::http;
using nlohmann::json;

namespace {

// Keeps only the media type: it drops parameters after ';', removes spaces and lowercases, so
// "Application/JSON; charset=utf-8" becomes "application/json".
std::string MediaType(std::string_view contentType) {
  std::string t(contentType.substr(0, contentType.find(';')));
  std::erase(t, ' ');
  std::transform(t.begin(), t.end(), t.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return t;
}

// Names the page's files may have at the top level beside index.html.
bool IsTopLevelFile(std::string_view path) {
  // A name with any slash is refused. The name must also be longer than the extension it ends
  // with, so "icon.png" passes while ".png" and "a/icon.png" do not.
  if (path.find('/') != std::string_view::npos) return false;
  for (std::string_view ext : {".ico", ".png", ".svg", ".txt", ".webmanifest"}) {
    if (path.size() > ext.size() && path.ends_with(ext)) return true;
  }
  return false;
}

HttpHandler::Decision Answer(HttpResponse res) { return {HttpHandler::Next::Respond, std::move(res)}; }

HttpHandler::Decision Refuse(const HttpHead& head, int status, std::string_view text) {
  return Answer(ErrorResponse(head.version(), status, text));
}

HttpResponse JsonResponse(unsigned version, const json& body) {
  HttpResponse res{http::status::ok, version};
  res.set(http::field::content_type, "application/json");
  // The dump is compact (indent -1), and the replace handler puts U+FFFD in place of invalid UTF-8
  // from the bridge instead of throwing.
  res.body() = body.dump(-1, ' ', false, json::error_handler_t::replace);
  return res;
}

}  // namespace

// A length mismatch returns at once, so timing shows only the length. For equal lengths every byte
// is XORed and ORed into diff, so the time does not depend on where the first difference lies.
bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// This is a depth count, not validation, so malformed text can still return true and the parser
// decides later. Brackets inside strings are skipped, and `escaped` keeps \" from ending a string.
// For example, `{"a":[[1]]}` reaches depth 3, so with maxDepth 2 it fails at the second '['.
bool JsonDepthWithin(std::string_view text, int maxDepth) {
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // Returns as soon as the limit is passed, without scanning the rest.
      if (++depth > maxDepth) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

PageRoutes::PageRoutes(std::shared_ptr<app::Bridge> bridge, std::string token, HttpLimits limits,
                       TaskGroup& tasks)
    : bridge_(std::move(bridge)), token_(std::move(token)), limits_(limits), tasks_(tasks) {}

void PageRoutes::SetPort(uint16_t port) {
  host_ = fmt::format("127.0.0.1:{}", port);
  origin_ = "http://" + host_;
}

void PageRoutes::Decorate(http::fields& fields) const {
  // set replaces any same-named field. Cache-Control is defaulted only when the response has none,
  // so the static files' own values survive.
  for (const auto& h : kPageHeaders) fields.set(h.name, h.value);
  if (fields.find(http::field::cache_control) == fields.end())
    fields.set(http::field::cache_control, "no-store");
}

HttpHandler::Decision PageRoutes::OnHead(const HttpHead& head) {
  // A page from another name of this machine (DNS rebinding) never gets in.
  if (head[http::field::host] != host_) return Refuse(head, 421, "wrong host");
  // The query is cut before matching, so "/?token=abc" routes as "/".
  std::string_view target = head.target();
  std::string_view path = target.substr(0, target.find('?'));

  if (!path.starts_with("/bridge/")) {
    if (head.method() != http::verb::get && head.method() != http::verb::head) {
      return Refuse(head, 405, "method not allowed");
    }
    // "/" maps to index.html. Only index.html, assets/ names and top-level names are looked up;
    // everything else is a 404 without a lookup.
    std::string_view file = path == "/" ? "index.html" : path.substr(1);
    const PageFile* f = nullptr;
    if (file == "index.html" || file.starts_with("assets/") || IsTopLevelFile(file)) f = FindPageFile(file);
    if (f == nullptr) return Refuse(head, 404, "not found");
    HttpResponse res{http::status::ok, head.version()};
    res.set(http::field::content_type, f->contentType);
    // index.html is never stored, so the page is always refetched; other files are revalidated.
    res.set(http::field::cache_control, file == "index.html" ? "no-store" : "no-cache");
    if (head.method() == http::verb::get) {
      res.body().assign(f->data);
    } else {
      // HEAD sends no body but reports the length GET would send.
      res.content_length(f->data.size());
    }
    return Answer(std::move(res));
  }

  // The token is checked before Origin and route, so a caller without it learns only 401. An empty
  // header is refused before any comparison.
  auto given = head[kTokenHeader];
  if (given.empty() || !ConstantTimeEqual(given, token_)) {
    return Refuse(head, 401, "missing or wrong token: open the address the program printed at start");
  }
  // A request without an Origin header passes; one that has it must equal origin_ exactly.
  auto origin = head.find(http::field::origin);
  if (origin != head.end() && origin->value() != origin_)
    return Refuse(head, 403, "cross-origin call refused");

  if (path == "/bridge/call") {
    if (head.method() != http::verb::post) return Refuse(head, 405, "method not allowed");
    if (MediaType(head[http::field::content_type]) != "application/json") {
      return Refuse(head, 415, "content type must be application/json");
    }
    // The server reads the body within its limits and then calls OnBody.
    return {Next::ReadBody, {}};
  }
  if (path == "/bridge/events") {
    if (head.method() != http::verb::get) return Refuse(head, 405, "method not allowed");
    // The connection then stays open for the event stream instead of getting a response.
    return {Next::Stream, {}};
  }
  return Refuse(head, 404, "not found");
}

// Each path below calls reply exactly once, either here or from the spawned task.
void PageRoutes::OnBody(const HttpHead& head, std::string body, std::function<void(HttpResponse)> reply) {
  unsigned version = head.version();
  // The depth is checked before parsing, so a deeply nested body never reaches the parser's
  // recursion.
  if (!JsonDepthWithin(body, limits_.maxJsonDepth)) {
    return reply(ErrorResponse(version, 400,
                               fmt::format("request nests deeper than {} levels", limits_.maxJsonDepth)));
  }
  // With exceptions off, bad JSON gives a discarded value instead of throwing.
  json request = json::parse(body, nullptr, false);
  if (request.is_discarded()) return reply(ErrorResponse(version, 400, "request body is not valid JSON"));
  if (!request.is_object() || !request.contains("method") || !request["method"].is_string()) {
    return reply(ErrorResponse(version, 400, "request must be an object with a string \"method\""));
  }
  std::string method = request["method"].get<std::string>();
  // A missing "args" becomes an empty array; a present one is moved out of the request.
  json args = request.contains("args") ? std::move(request["args"]) : json::array();
  // Each call on a task of its own: a slow server call holds no other call up.
  auto spawned = tasks_.Spawn("bridge call " + method,
                              [bridge = bridge_, version, method, args = std::move(args), reply]() {
                                auto result = bridge->Call(method, args);
                                if (result) return reply(JsonResponse(version, json{{"result", *result}}));
                                json failure{{"error", result.error().message()}};
                                // A kind lets the page word the failure itself; the text stays its detail.
                                if (!result.error().kind().empty()) {
                                  // Failures still go out as 200 JSON with "error". A non-empty
                                  // kind adds "kind", and "detail" repeats the message.
                                  failure["kind"] = result.error().kind();
                                  failure["detail"] = result.error().message();
                                }
                                reply(JsonResponse(version, failure));
                              });
  // If Spawn fails the task never runs, so the reply is a 503 carrying the spawn error.
  if (!spawned) reply(ErrorResponse(version, 503, spawned.error().message()));
}

}  // namespace kivrel::shell
