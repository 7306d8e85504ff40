// The shells' parts free of any GUI library: the profile lock, the web-view
// bridge protocol, the page's policy (the single-instance lock has its own file).
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/bridge/bridge_protocol.h"
#include "shell/instance/profile_lock.h"
#include "shell/page/page_policy.h"
#include "support/temp_dir.h"

namespace kivrel::shell {
namespace {

namespace fs = std::filesystem;

using TempDir = kivrel::testing::TempDir;

// The holder struct is reused across the calls below; only a refused Acquire is checked to fill
// it.
TEST(ProfileLockTest, OneHolderPerFolderAndTheRefusedLearnWho) {
  TempDir dir;
  std::string profile = dir.path() + "/profile";
  ProfileHolder holder;
  auto first = ProfileLock::Acquire(profile, "first-program", holder);
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_NE(*first, nullptr);
#ifndef _WIN32  // Windows: the folder inherits its parent's access rights
  struct stat st {};
  ASSERT_EQ(stat(profile.c_str(), &st), 0);
  // Only the permission bits are compared, and they must allow the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "a folder it makes is private";
#endif

  auto second = ProfileLock::Acquire(profile, "second-program", holder);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(*second, nullptr);
  EXPECT_EQ(holder.program, "first-program");
  EXPECT_EQ(holder.pid, static_cast<long>(getpid()));
  EXPECT_EQ(ProfileLock::BusyMessage(holder, profile),
            "another instance runs for this profile: first-program (PID " + std::to_string(getpid()) +
                "), in " + profile);

  // Another folder is another profile.
  ProfileHolder other;
  // A separate holder is passed, since a success leaves holder contents unchecked.
  auto elsewhere = ProfileLock::Acquire(dir.path() + "/other", "second-program", other);
  ASSERT_TRUE(elsewhere);
  EXPECT_NE(*elsewhere, nullptr);

  first->reset();
  auto after = ProfileLock::Acquire(profile, "second-program", holder);
  ASSERT_TRUE(after);
  ASSERT_NE(*after, nullptr);
  std::ifstream text(profile + "/instance.lock");
  std::string line;
  std::getline(text, line);
  EXPECT_EQ(line, "second-program " + std::to_string(getpid()));
}

TEST(ProfileLockTest, AHolderThatNeverWroteItsNameIsStillRefusedPlainly) {
  TempDir dir;
  ProfileHolder holder;
  // Here the temporary directory itself is the profile, so it already exists.
  auto first = ProfileLock::Acquire(dir.path(), "x", holder);
  ASSERT_TRUE(first && *first);
  // Its record emptied (or never written).
  { std::ofstream(dir.path() + "/instance.lock", std::ios::trunc); }
  auto second = ProfileLock::Acquire(dir.path(), "y", holder);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, nullptr);
  EXPECT_EQ(holder.pid, 0);
  EXPECT_EQ(ProfileLock::BusyMessage(holder, "D"),
            "another instance runs for this profile: another program, in D");
}

// Parsing needs a JSON object with a non-negative id and a method key; a non-string method still
// parses, with an empty method name.
TEST(BridgeProtocolTest, MessagesScriptsAndStaleReplies) {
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
  EXPECT_EQ(SettleScript(8, Fail("no")),
            "window.__kivrelBridge && window.__kivrelBridge.settle(8, false, \"no\");");

  // Replies reach the page in posting order, and never a newer document.
  std::mutex mu;
  std::vector<std::function<void()>> posted;
  std::vector<std::string> evaluated;
  ViewHooks hooks;
  // Posted functions are only queued here, under a lock because replies may be posted from task
  // threads; they run later in one batch.
  hooks.post = [&](std::function<void()> fn) {
    std::lock_guard lock(mu);
    posted.push_back(std::move(fn));
  };
  hooks.eval = [&](const std::string& s) { evaluated.push_back(s); };
  TaskGroup tasks;
  // The handler returns the method name as its result, so a reply's payload shows which call it
  // answers.
  BridgeEndpoint endpoint(
      hooks,
      [](std::string_view method, const nlohmann::json&) -> Result<nlohmann::json> {
        return nlohmann::json(std::string(method));
      },
      tasks);
  endpoint.Receive(R"({"id":1,"method":"A"})");
  ASSERT_TRUE(tasks.WaitIdle(std::chrono::seconds(30)));
  // NewDocument comes after the reply to id 1 was posted, so running that posted function later
  // must evaluate nothing.
  endpoint.NewDocument();
  endpoint.Receive(R"({"id":2,"method":"B"})");
  ASSERT_TRUE(tasks.WaitIdle(std::chrono::seconds(30)));
  // An id without a method is settled as failed with the text "invalid bridge call".
  endpoint.Receive(R"({"id":3})");
  endpoint.Emit("e", {{"n", 1}});
  // Runs the queued functions in posting order on this thread, as a UI loop would.
  for (auto& fn : posted) fn();
  // Three scripts result: the failed settle of id 3 first, then the reply to id 2, then the
  // emitted event; the reply to id 1 contributes none.
  ASSERT_EQ(evaluated.size(), 3u);
  EXPECT_NE(evaluated[0].find("settle(3, false, \"invalid bridge call\")"), std::string::npos)
      << evaluated[0];
  EXPECT_NE(evaluated[1].find("settle(2, true, \"B\")"), std::string::npos)
      << "reply to the old page dropped";
  EXPECT_NE(evaluated[2].find("emit(\"e\", {\"n\":1})"), std::string::npos) << evaluated[2];
}

TEST(PagePolicyTest, PolicyGoesRightAfterTheHeadTag) {
  const std::string meta =
      "<meta http-equiv=\"Content-Security-Policy\" content=\"" + std::string(kContentSecurityPolicy) + "\">";
  struct Case {
    std::string html, want;
  } cases[] = {
      {"<html><head><title>t</title></head></html>",
       "<html><head>" + meta + "<title>t</title></head></html>"},
      {"<HEAD lang=\"en\">x", "<HEAD lang=\"en\">" + meta + "x"},
      // <header> is not <head>; without a head the policy goes first.
      {"<body><header>h</header></body>", meta + "<body><header>h</header></body>"},
      {"", meta},
  };
  for (const auto& c : cases) EXPECT_EQ(WithContentSecurityPolicy(c.html), c.want) << c.html;
}

}  // namespace
}  // namespace kivrel::shell
