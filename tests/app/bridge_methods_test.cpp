/*
 * Tests the Bridge, which calls App methods by name with a JSON argument array. Bad calls must be
 * refused with exact messages, and no refused SetConfig may write a config file. One call of each
 * kind of method must return the expected value or error. ParseConfigInput must keep an absent
 * list apart from an empty one.
 */
#include <gmock/gmock.h>

#include "app/app_fixture.h"

namespace kivrel::app::testing {
namespace {

TEST_F(AppTest, BridgeRefusesBadCallsWithClearErrors) {
  start();
  Bridge bridge(app);
  struct Case {
    const char* method;
    json args;
    const char* error;
  };
  // Method names are case-sensitive. Argument positions and sync-folder positions in messages
  // count from 1. Optional arguments give ranges such as "0 to 3". The pin "12:34" is refused by
  // format before any connection is attempted.
  const Case cases[] = {
      {"NoSuchMethod", json::array(), "unknown method: NoSuchMethod"},
      {"getConfig", json::array(), "unknown method: getConfig"},
      {"GetConfig", json::array({1}), "GetConfig: expected 0 arguments, got 1"},
      {"StartFolderSync", json::array(), "StartFolderSync: expected 1 argument, got 0"},
      {"TestConnection", json::array({"u", "k", "x", "y"}),
       "TestConnection: expected 0 to 3 arguments, got 4"},
      {"TestConnection", json::array({"http://127.0.0.1:1", "k", "12:34"}),
       "trustedCertSha256 must be a SHA-256 fingerprint (64 hexadecimal digits): 12:34"},
      {"StartFolderSync", json::array({42}), "StartFolderSync: argument 1 must be a string"},
      {"ListCollections", json::array({"u", json::object()}), "ListCollections: argument 2 must be a string"},
      {"GetLogs", json::object(), "GetLogs: arguments must be a JSON array"},
      {"SetConfig", json::array({"text"}), "SetConfig: argument 1: config must be a JSON object"},
      {"SetConfig", json::array({{{"syncInterval", "15"}}}),
       "SetConfig: argument 1: \"syncInterval\" must be a whole number"},
      {"SetConfig", json::array({{{"syncInterval", 1.5}}}),
       "SetConfig: argument 1: \"syncInterval\" must be a whole number"},
      {"SetConfig", json::array({{{"serverUrl", 7}}}),
       "SetConfig: argument 1: \"serverUrl\" must be a string"},
      {"SetConfig", json::array({{{"syncFolders", {{{"folderPath", "/x"}, {"fileTypes", {1}}}}}}}),
       "SetConfig: argument 1: sync folder 1: \"fileTypes\" must be a list of strings"},
      {"SetConfig", json::array({{{"fileTypes", ".pdf"}}}),
       "SetConfig: argument 1: \"fileTypes\" must be a list of strings"},
  };
  for (const auto& c : cases) {
    auto r = bridge.Call(c.method, c.args);
    ASSERT_FALSE(r) << c.method << " " << c.args.dump();
    EXPECT_EQ(r.error().message(), c.error) << c.args.dump();
  }
  // CallText parses the raw argument text first, so the unterminated "[1," fails before any
  // argument count is checked.
  auto r = bridge.CallText("GetConfig", "[1,");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "GetConfig: arguments are not valid JSON");
  EXPECT_FALSE(fs::exists(configDir + "/config.json")) << "no refused SetConfig saved anything";
}

TEST_F(AppTest, BridgeCallsEveryMethod) {
  start();
  Bridge bridge(app);
  shell->AnswerDialog(std::string("/picked"));
  // A null argument list counts as an empty array.
  EXPECT_EQ(bridge.Call("SelectFolder", nullptr).value(), "/picked") << "null means no arguments";
  EXPECT_EQ(bridge.CallText("StopSync", "[]").error().message(), "no sync operation in progress");
  EXPECT_EQ(bridge.Call("ClearLogs", json::array()).value(), json(nullptr));
  auto logs = bridge.Call("GetLogs", json::array()).value();
  // After ClearLogs, exactly one entry is left: the record of the clearing itself.
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0]["message"], "Logs cleared");
  EXPECT_EQ(logs[0]["level"], "info");
  // A 10-digit timestamp means seconds, since milliseconds would give 13 digits.
  EXPECT_EQ(std::to_string(logs[0]["timestamp"].get<int64_t>()).size(), 10u);
  // A null URL counts as a missing one.
  EXPECT_EQ(bridge.Call("TestConnection", json::array({nullptr, "k"})).error().message(),
            "server URL and API key are required");
  auto cols = bridge.Call("ListCollections", json::array({server->BaseURL(), "test-key"})).value();
  ASSERT_EQ(cols.size(), 2u);
  for (const char* key : {"id", "name", "description", "ownerId", "visibility", "myRole", "shareCount",
                          "createdAt", "updatedAt"}) {
    EXPECT_TRUE(cols[0].contains(key)) << key;
  }
  // Exactly these nine fields appear, and no others.
  EXPECT_EQ(cols[0].size(), 9u);
  EXPECT_EQ(bridge.Call("ShowWindow", json::array()).value(), json(nullptr));
  EXPECT_EQ(bridge.Call("QuitApp", json::array()).value(), json(nullptr));
  EXPECT_EQ(shell->Calls().back(), "quit");
  EXPECT_EQ(Bridge::Methods().size(), 30u);
  EXPECT_EQ(bridge.Call("IsDesktop", json::array()).value(), json(false)) << "the recording shell is no desktop";
  EXPECT_THAT(bridge.Call("GetServerCertificate", json::array({server->BaseURL()})).error().message(),
              ::testing::HasSubstr("not https://"));
  // Confirming deletes for a folder that is not configured is refused.
  EXPECT_FALSE(bridge.Call("ConfirmDeletes", json::array({"/not/configured", true})));
  EXPECT_EQ(bridge.Call("ConfirmDeletes", json::array({"/x", "yes"})).error().message(),
            "ConfirmDeletes: argument 2 must be a boolean");
  EXPECT_EQ(bridge.Call("GetProblems", json::array()).value(), json::array());
  EXPECT_EQ(bridge.Call("GetHeldDeletes", json::array()).value(), json::array());
}

// Absent scalars default to "" and 0, and unknown keys are ignored. An absent fileTypes or
// syncFolders stays unset, while an empty array is present and empty.
TEST(RecordsTest, ConfigInputKeepsNullApartFromEmpty) {
  auto in = ParseConfigInput(json{
      {"syncFolders",
       {{{"folderPath", "/a"}, {"collectionId", "c"}}, {{"folderPath", "/b"}, {"fileTypes", json::array()}}}},
      {"unknown", 1}});
  ASSERT_TRUE(in);
  EXPECT_EQ(in->ServerURL, "");
  EXPECT_EQ(in->SyncInterval, 0);
  EXPECT_FALSE(in->FileTypes);
  ASSERT_TRUE(in->SyncFolders);
  EXPECT_FALSE((*in->SyncFolders)[0].FileTypes);
  ASSERT_TRUE((*in->SyncFolders)[1].FileTypes);
  EXPECT_TRUE((*in->SyncFolders)[1].FileTypes->empty());
  EXPECT_FALSE(ParseConfigInput(json::object())->SyncFolders);
  // The value 2^64−1 does not fit the interval field, so the whole input is refused.
  EXPECT_FALSE(ParseConfigInput(json{{"syncInterval", 18446744073709551615ULL}}));
}

}  // namespace
}  // namespace kivrel::app::testing
