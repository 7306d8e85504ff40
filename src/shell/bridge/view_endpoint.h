// The page bridge of a program that hosts the page in a web view of its own
// (the desktop program; a later Windows web view the same way). Platform
// neutral: the view is reached only through the three functions of
// `ViewHooks`, so every backend shares the call ids, the order of replies and
// the dropping of replies meant for a page that has since been replaced.
//
// The page posts {"id", "method", "args"}; the reply comes back as
// window.__kivrelBridge.settle(id, ok, value) and events as
// window.__kivrelBridge.emit(name, payload), each evaluated in the view.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/error.h"
#include "common/task_group.h"

namespace kivrel::shell {

// JSON as a JavaScript literal. ASCII only, so no line separators can end up
// in the evaluated script; text that is not UTF-8 is replaced, not thrown.
std::string ToScriptLiteral(const nlohmann::json& value);

struct BridgeMessage {
  uint64_t id = 0;
  std::string method;  // empty: the message had no string method
  nlohmann::json args = nlohmann::json::array();
};
// The page's message; nullopt when it is not one (no object, no unsigned id).
std::optional<BridgeMessage> ParseBridgeMessage(std::string_view text);

std::string SettleScript(uint64_t id, const Result<nlohmann::json>& result);
std::string EmitScript(std::string_view name, const nlohmann::json& payload);

using BridgeCall = std::function<Result<nlohmann::json>(std::string_view method, const nlohmann::json& args)>;

struct ViewHooks {
  // Runs `fn` on the view's thread, in the order of posting; drops it once
  // the view is gone. Callable from any thread.
  std::function<void(std::function<void()> fn)> post;
  // Evaluates a script in the page; called on the view's thread only.
  std::function<void(const std::string& script)> eval;
  // Diagnostics: one line per finished call ("call METHOD ok 3ms").
  std::function<void(std::string_view line)> trace;
};

class BridgeEndpoint {
 public:
  // `tasks` must outlive every call this endpoint starts (the shell waits
  // for it before it ends).
  BridgeEndpoint(ViewHooks hooks, BridgeCall call, TaskGroup& tasks);

  // A message from the page; on the view's thread. Each call runs on a task
  // of its own; its reply is posted back and evaluated unless the page has
  // been replaced in between.
  void Receive(std::string_view message);
  // A new document replaced the page (navigation, reload, crashed view); on
  // the view's thread.
  void NewDocument();
  // Sends an event to the page; from any thread, in the order of calls.
  void Emit(std::string_view name, const nlohmann::json& payload);

 private:
  struct State;
  std::shared_ptr<State> state_;
  TaskGroup& tasks_;
};

}  // namespace kivrel::shell
