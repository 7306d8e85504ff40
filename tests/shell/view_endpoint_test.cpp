/*
 * Tests the view endpoint: ParseBridgeMessage decides which texts form a call, SettleScript and
 * Emit build the JavaScript that is run in the page, and BridgeEndpoint links them. Receive runs a
 * call on the TaskGroup and posts its reply through ViewHooks.post; the posted work later
 * evaluates scripts through ViewHooks.eval. NewDocument marks earlier replies as stale, so they
 * never reach the new page.
 */
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/bridge/view_endpoint.h"

namespace kivrel::shell {
namespace {

TEST(ViewEndpointTest, MessagesScriptsAndStaleReplies) {
  struct Case {
    const char* text;
    bool valid;
    const char* method;
  } cases[] = {
      {R"({"id":1,"method":"GetConfig","args":[]})", true, "GetConfig"},
      {R"({"id":2,"method":5})", true, ""},
      {R"({"id":-1,"method":"GetConfig"})", false, ""},
      {R"({"method":"GetConfig"})", false, ""},
      {"[1]", false, ""},
      {"not json", false, ""},
  };
  for (const auto& c : cases) {
    auto m = ParseBridgeMessage(c.text);
    EXPECT_EQ(m.has_value(), c.valid) << c.text;
    if (m) {
      EXPECT_EQ(m->method, c.method) << c.text;
    }
  }
  EXPECT_EQ(SettleScript(7, nlohmann::json("d\u00e9j\u00e0\u2028")),
            "window.__kivrelBridge && window.__kivrelBridge.settle(7, true, \"d\\u00e9j\\u00e0\\u2028\");");
  // Fail builds an error whose message becomes the settled value, with success set to false.
  EXPECT_EQ(SettleScript(8, Fail("no")),
            "window.__kivrelBridge && window.__kivrelBridge.settle(8, false, \"no\");");

  // Replies reach the page in posting order, and never a newer document.
  std::mutex mu;
  std::vector<std::function<void()>> posted;
  std::vector<std::string> evaluated;
  ViewHooks hooks;
  hooks.post = [&](std::function<void()> fn) {
    std::lock_guard lock(mu);
    posted.push_back(std::move(fn));
  };
  hooks.eval = [&](const std::string& s) { evaluated.push_back(s); };
  TaskGroup tasks;
  BridgeEndpoint endpoint(
      hooks,
      [](std::string_view method, const nlohmann::json&) -> Result<nlohmann::json> {
        return nlohmann::json(std::string(method));
      },
      tasks);
  endpoint.Receive(R"({"id":1,"method":"A"})");
  // WaitIdle ensures the call for id 1 has finished and posted its reply before NewDocument.
  ASSERT_TRUE(tasks.WaitIdle(std::chrono::seconds(30)));
  endpoint.NewDocument();
  endpoint.Receive(R"({"id":2,"method":"B"})");
  ASSERT_TRUE(tasks.WaitIdle(std::chrono::seconds(30)));
  endpoint.Receive(R"({"id":3})");
  endpoint.Emit("e", {{"n", 1}});
  // Nothing reaches evaluated until the posted functions run here, in the order they were posted.
  for (auto& fn : posted) fn();
  ASSERT_EQ(evaluated.size(), 3u);
  EXPECT_NE(evaluated[0].find("settle(3, false, \"invalid bridge call\")"), std::string::npos)
      << evaluated[0];
  // Id 2 is answered because it arrived after NewDocument; id 1 yields no script.
  EXPECT_NE(evaluated[1].find("settle(2, true, \"B\")"), std::string::npos)
      << "reply to the old page dropped";
  EXPECT_NE(evaluated[2].find("emit(\"e\", {\"n\":1})"), std::string::npos) << evaluated[2];
}

}  // namespace
}  // namespace kivrel::shell
