/*
 * Turns page messages into calls and call results into scripts. Receive parses the text and spawns
 * a task that runs the bound call, then posts the settle script back to the view's thread. There
 * the script is evaluated only if the generation counter, which NewDocument bumps, still matches.
 * The endpoint and every task closure share State through a shared_ptr, so a task that outlives
 * the endpoint still holds valid hooks.
 */
#include "shell/bridge/view_endpoint.h"

#include <chrono>

#include <fmt/format.h>

namespace kivrel::shell {

using nlohmann::json;

std::string ToScriptLiteral(const json& value) {
  return value.dump(-1, ' ', true, json::error_handler_t::replace);
}

std::optional<BridgeMessage> ParseBridgeMessage(std::string_view text) {
  // With exceptions off, malformed text yields a discarded value, which fails is_object.
  json message = json::parse(text, nullptr, false);
  if (!message.is_object()) return std::nullopt;
  auto id = message.find("id");
  if (id == message.end() || !id->is_number_unsigned()) return std::nullopt;
  BridgeMessage out;
  out.id = id->get<uint64_t>();
  if (auto method = message.find("method"); method != message.end() && method->is_string()) {
    out.method = method->get<std::string>();
  }
  // args is taken as sent, of any JSON type; when it is missing it stays an empty array.
  if (auto args = message.find("args"); args != message.end()) out.args = std::move(*args);
  return out;
}

std::string SettleScript(uint64_t id, const Result<json>& result) {
  json value;
  if (result) {
    value = *result;
  } else if (result.error().kind().empty()) {
    value = result.error().message();
  } else {
    // A kind lets the page word the failure itself; the text stays its detail.
    value = {{"message", result.error().message()},
             {"kind", result.error().kind()},
             {"detail", result.error().message()}};
  }
  // The guard turns the script into a no-op on a page where the bridge script never ran.
  return fmt::format("window.__kivrelBridge && window.__kivrelBridge.settle({}, {}, {});", id,
                     result ? "true" : "false", ToScriptLiteral(value));
}

std::string EmitScript(std::string_view name, const json& payload) {
  return fmt::format("window.__kivrelBridge && window.__kivrelBridge.emit({}, {});",
                     ToScriptLiteral(std::string(name)), ToScriptLiteral(payload));
}

struct BridgeEndpoint::State {
  ViewHooks hooks;
  BridgeCall call;
  // Bumped whenever a new document replaces the page; touched on the view's
  // thread only.
  uint64_t generation = 0;
};

BridgeEndpoint::BridgeEndpoint(ViewHooks hooks, BridgeCall call, TaskGroup& tasks)
    : state_(std::make_shared<State>(State{std::move(hooks), std::move(call)})), tasks_(tasks) {}

void BridgeEndpoint::NewDocument() { ++state_->generation; }

void BridgeEndpoint::Receive(std::string_view text) {
  auto message = ParseBridgeMessage(text);
  if (!message) return;
  if (message->method.empty()) {
    state_->hooks.eval(SettleScript(message->id, Fail("invalid bridge call")));
    return;
  }
  // Captured now, so the reply is dropped if NewDocument runs before it comes back.
  uint64_t gen = state_->generation;
  uint64_t id = message->id;
  std::string name = "bridge call " + message->method;
  auto spawned = tasks_.Spawn(std::move(name), [state = state_, gen, m = std::move(*message)] {
    using Clock = std::chrono::steady_clock;
    auto started = Clock::now();
    Result<json> result = Fail("no bound methods");
    if (state->call) result = state->call(m.method, m.args);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    if (state->hooks.trace) {
      state->hooks.trace(fmt::format("call {} {} {}ms", m.method, result ? "ok" : "error", ms));
    }
    state->hooks.post([state, gen, script = SettleScript(m.id, result)] {
      if (state->generation == gen) state->hooks.eval(script);
    });
  });
  if (!spawned) {
    // A call that cannot be spawned is settled at once with the spawn error, so the page's promise
    // does not stay pending.
    state_->hooks.eval(SettleScript(id, std::unexpected(spawned.error())));
  }
}

void BridgeEndpoint::Emit(std::string_view name, const json& payload) {
  state_->hooks.post([state = state_, script = EmitScript(name, payload)] { state->hooks.eval(script); });
}

}  // namespace kivrel::shell
