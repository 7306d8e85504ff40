/*
 * Drives the app's configuration, listing and folder-opening methods end to end through the
 * AppTest fixture. Each test writes a config.json, starts the app against the fixture's test
 * server, and calls methods either directly or through Bridge, which takes a JSON argument array
 * the way the page sends it. savedFile reads back what reached disk, while the fixture's shell
 * records dialogs, opened paths and emitted events. The checks cover the stored file, what the
 * page is answered, and which services run after each SetConfig.
 */
#include <gmock/gmock.h>

#include "app/app_fixture.h"
#include "config/config.h"
#include "support/platform_skip.h"

namespace kivrel::app::testing {
namespace {

// Reads the saved config.json, so checks see the form on disk (for example, the key not in plain
// text) rather than the config held in memory.
json savedFile(const std::string& dir) {
  std::ifstream in(dir + "/config.json");
  return json::parse(in);
}

TEST_F(AppTest, SetConfigReplacesFieldsAndKeepsWhatItMust) {
  std::string dir = makeFolder("docs", {});
  // Mode watcher makes start() run a file watcher, which the assert after start() confirms is
  // there before SetConfig changes the mode.
  json c = configured("watcher", {folder(dir)});
  c["syncInterval"] = 20;
  c["fileTypes"] = {".pdf", ".txt"};
  writeConfig(c);
  start();
  ASSERT_TRUE(app->CurrentServices().fileWatcher);

  Bridge bridge(app);
  // syncInterval 0 keeps 20; no "fileTypes" keeps the stored list; mode
  // "manual" stops the watcher and starts nothing.
  json in = {{"serverUrl", server->BaseURL()},
             {"apiKey", "new-key"},
             {"syncFolders", {{{"folderPath", dir}, {"collectionId", "col-2"}, {"fileTypes", {".md"}}}}},
             {"syncMode", "manual"},
             {"syncInterval", 0}};
  ASSERT_TRUE(bridge.Call("SetConfig", json::array({in})));
  auto s = app->CurrentServices();
  // Switching to manual must leave neither the watcher nor the scheduler running, while the API
  // client and engine are still built for the new key.
  EXPECT_FALSE(s.fileWatcher || s.sched);
  EXPECT_TRUE(s.api && s.engine);
  json file = savedFile(configDir);
  EXPECT_EQ(file["syncInterval"], 20);
  EXPECT_EQ(file["fileTypes"], json({".pdf", ".txt"}));
  // The folder's own file types are saved, while the global list stays as it was.
  EXPECT_EQ(file["syncFolders"][0]["fileTypes"], json({".md"}));
  EXPECT_NE(file["apiKey"], "new-key") << "the key is sealed at rest";
  // hasApiKey still reports a key, although the file does not hold it in plain text.
  EXPECT_TRUE(app->GetConfig().HasAPIKey);

  // null keeps the list too; a list replaces it; 30 sets the interval.
  in["fileTypes"] = nullptr;
  // An explicit null for fileTypes is treated like an absent one and keeps the stored list.
  ASSERT_TRUE(bridge.Call("SetConfig", json::array({in})));
  EXPECT_EQ(savedFile(configDir)["fileTypes"], json({".pdf", ".txt"}));
  in["fileTypes"] = {".docx"};
  in["syncInterval"] = 30;
  ASSERT_TRUE(bridge.Call("SetConfig", json::array({in})));
  file = savedFile(configDir);
  EXPECT_EQ(file["fileTypes"], json({".docx"}));
  EXPECT_EQ(file["syncInterval"], 30);
  // The replaced list also reaches the config held in memory.
  EXPECT_EQ(app->GetConfig().FileTypes, std::vector<std::string>{".docx"});

  // parallelUploads: absent keeps the stored value, 1-8 is taken, anything
  // else is refused with nothing changed.
  EXPECT_EQ(app->GetConfig().ParallelUploads, 4);
  // 2 lies inside 1 to 8, so it becomes both the saved value and the answered value.
  in["parallelUploads"] = 2;
  ASSERT_TRUE(bridge.Call("SetConfig", json::array({in})));
  EXPECT_EQ(savedFile(configDir)["parallelUploads"], 2);
  // Dropping the key on the next call keeps 2, checked through GetConfig rather than the file.
  in.erase("parallelUploads");
  ASSERT_TRUE(bridge.Call("SetConfig", json::array({in})));
  EXPECT_EQ((*bridge.Call("GetConfig", json::array()))["parallelUploads"], 2);
  // 0, 9 and -1 each fall outside 1 to 8. syncInterval 45 goes along to show that a refused call
  // saves none of its other fields either: the file below still holds 30.
  for (const json& bad : {json(0), json(9), json(-1)}) {
    in["parallelUploads"] = bad;
    in["syncInterval"] = 45;
    auto refused = bridge.Call("SetConfig", json::array({in}));
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().message(), "parallelUploads must be between 1 and 8");
  }
  // A string is refused by the bridge's type check, which is why the message carries the method
  // and argument prefix.
  in["parallelUploads"] = "4";
  EXPECT_EQ(bridge.Call("SetConfig", json::array({in})).error().message(),
            "SetConfig: argument 1: \"parallelUploads\" must be a whole number");
  file = savedFile(configDir);
  EXPECT_EQ(file["parallelUploads"], 2);
  EXPECT_EQ(file["syncInterval"], 30);
  // Later calls in this test must not carry parallelUploads.
  in.erase("parallelUploads");

  // Nothing is validated on save: empty values and odd modes are kept.
  ASSERT_TRUE(bridge.Call("SetConfig", json::array({json{{"syncMode", "sometimes"}, {"apiKey", ""}}})));
  file = savedFile(configDir);
  EXPECT_EQ(file["serverUrl"], "");
  EXPECT_EQ(file["apiKey"], "");
  EXPECT_EQ(file["syncMode"], "sometimes");
  EXPECT_TRUE(app->CurrentServices().api) << "a client is built even from empty values";
}

// The connection settings are stored, answered and used by the client in
// effect at once: a proxy where none listens cuts the server off.
TEST_F(AppTest, ConnectionSettingsReachTheClient) {
  std::string dir = makeFolder("docs", {});
  writeConfig(configured("manual", {folder(dir)}));
  start();
  Bridge bridge(app);
  // Nothing listens on port 1 of loopback, so once this proxy is in effect no request can reach
  // the server.
  json in = {{"serverUrl", server->BaseURL()},
             {"syncFolders", {{{"folderPath", dir}, {"collectionId", "col-1"}}}},
             {"syncMode", "manual"},
             {"proxy", "http://127.0.0.1:1"},
             {"uploadLimitKbps", 256}};
#ifndef _WIN32
  // Schannel has no hook for a pinned certificate: the Windows client refuses the key.
  in["trustedCertSha256"] = std::string(64, 'e');
#endif
  // The call succeeds, so the unreachable proxy address is stored without being tried.
  ASSERT_TRUE(bridge.Call("SetConfig", json::array({in})));
  json file = savedFile(configDir);
  EXPECT_EQ(file["proxy"], "http://127.0.0.1:1");
  EXPECT_EQ(file["uploadLimitKbps"], 256);
  auto shown = bridge.Call("GetConfig", json::array()).value();
  EXPECT_EQ(shown["proxy"], "http://127.0.0.1:1");
#ifndef _WIN32
  // The 64 e digits come back in upper case, in colon-separated pairs.
  EXPECT_EQ(shown["trustedCertSha256"].get<std::string>().substr(0, 6), "EE:EE:");
#endif
  // No CA file was given or stored, so the page is answered with an empty string.
  EXPECT_EQ(shown["caCertFile"], "");
  // With no arguments, ListCollections uses the stored settings, so it goes through the new proxy
  // at once and fails as unreachable.
  auto cut = app->ListCollections();
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().kind(), "unreachable") << cut.error().message();

  in["proxy"] = "none";
  // Leaving uploadLimitKbps out keeps the stored 256, as the file check two lines down shows.
  in.erase("uploadLimitKbps");
  ASSERT_TRUE(bridge.Call("SetConfig", json::array({in})));
  EXPECT_TRUE(app->ListCollections()) << "the proxy is bypassed";
  EXPECT_EQ(savedFile(configDir)["uploadLimitKbps"], 256) << "an absent key keeps the stored value";

  // A scheme other than http or socks5 is refused, and the stored proxy none stays on disk.
  in["proxy"] = "gopher://x";
  auto refused = bridge.Call("SetConfig", json::array({in}));
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message(), ::testing::HasSubstr("proxy must be"));
  EXPECT_EQ(savedFile(configDir)["proxy"], "none");
}

TEST_F(AppTest, SetConfigThatCannotSaveKeepsTheTriggerStopped) {
  std::string dir = makeFolder("docs", {});
  writeConfig(configured("scheduled", {folder(dir)}));
  start();
  ASSERT_TRUE(app->CurrentServices().sched);
  // config.json replaced by a directory: the save fails.
  fs::remove(configDir + "/config.json");
  // From here on, writing config.json fails, while loading has already happened in start().
  fs::create_directories(configDir + "/config.json/x");
  ConfigInput in;
  in.ServerURL = server->BaseURL();
  in.APIKey = "test-key";
  in.SyncFolders = std::vector<SyncFolderInput>{{dir, "col-1", std::nullopt}};
  in.SyncMode = "scheduled";
  // Called directly rather than through Bridge, so the message has no method prefix.
  auto r = app->SetConfig(in);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("failed to save config: ")) << r.error().message();
  // The scheduler stopped for the change is not started again after the failed save, although
  // memory already holds mode scheduled.
  EXPECT_FALSE(app->CurrentServices().sched);
  EXPECT_EQ(app->GetConfig().SyncMode, "scheduled") << "memory keeps the new values";
}

// GetConfig answers at once with the last known names; fresh ones are asked
// for in the background and announced as "collections:updated" when they
// change, and kept in state.db for the next start.
TEST_F(AppTest, GetConfigAnswersAtOnceAndResolvesCollectionNamesInTheBackground) {
  std::string one = makeFolder("one", {});
  std::string two = makeFolder("two", {});
  // The second folder names a collection id that the test server does not list, so it never gets a
  // name.
  json c = configured("manual", {folder(one, "col-2"), folder(two, "unknown")});
  c["syncFolders"][1]["fileTypes"] = {".md"};
  writeConfig(c);
  start();
  Bridge bridge(app);
  auto got = bridge.Call("GetConfig", json::array());
  ASSERT_TRUE(got);
  // The first answer comes before any lookup finishes, so the folder has no collectionName key.
  EXPECT_EQ((*got)["syncFolders"][0], json({{"folderPath", one}, {"collectionId", "col-2"}}))
      << "no name known yet";
  // WaitForEvent returns the event's index in Events(), or a negative value if the event never
  // arrives.
  const int updated = shell->WaitForEvent("collections:updated");
  ASSERT_GE(updated, 0);
  // The event carries every name the server listed, including col-1, which no folder here uses.
  EXPECT_EQ(shell->Events()[static_cast<size_t>(updated)].payload,
            json({{"names", {{"col-1", "Documents"}, {"col-2", "Marketing Team"}}}}));
  // Lets the background lookup finish before GetConfig is asked again.
  ASSERT_TRUE(app->WaitForRuns(std::chrono::seconds(60)));

  got = bridge.Call("GetConfig", json::array());
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["syncFolders"][0],
            json({{"folderPath", one}, {"collectionId", "col-2"}, {"collectionName", "Marketing Team"}}));
  // An unknown id gets no collectionName key at all, while the folder's own fileTypes are
  // included.
  EXPECT_EQ((*got)["syncFolders"][1],
            json({{"folderPath", two}, {"collectionId", "unknown"}, {"fileTypes", {".md"}}}));
  EXPECT_EQ((*got)["fileTypes"].size(), 14u);
  EXPECT_EQ((*got)["hasApiKey"], true);
  // The answer says whether a key exists but never carries the key itself.
  EXPECT_FALSE(got->contains("apiKey"));
  ASSERT_TRUE(app->WaitForRuns(std::chrono::seconds(60)));
  const auto names = shell->EventNames();
  // The second GetConfig started another lookup, but the names were the same, so the count stays
  // at one.
  EXPECT_EQ(std::count(names.begin(), names.end(), "collections:updated"), 1)
      << "unchanged names send no event";

  // A server that hangs: a new start answers from the names kept in state.db
  // while the server still holds the background request.
  kivrel::testing::Fault hang;
  hang.path = "/api/collections";
  hang.delay = std::chrono::seconds(60);
  // Every /api/collections request now waits 60 s before it is answered.
  server->AddFault(hang);
  app->shutdown();
  auto again = NewApp();
  // The new app reads the names that the first run kept in state.db.
  again->startup(ctx, shell);
  const auto asked = std::chrono::steady_clock::now();
  const ConfigResponse answer = again->GetConfig();
  EXPECT_EQ(answer.SyncFolders.at(0).CollectionName, "Marketing Team");
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(30)) << "not the server's 60 s";
  ctx.Cancel();  // ends the hanging ask
  EXPECT_TRUE(again->WaitForRuns(std::chrono::seconds(60)));
  again->shutdown();
}

TEST_F(AppTest, TestConnectionAndListCollections) {
  start();  // no client configured
  // Either value empty is refused before any request is made, as the empty request log shows.
  EXPECT_EQ(app->TestConnection("", "k").error().message(), "server URL and API key are required");
  EXPECT_EQ(app->TestConnection(server->BaseURL(), "").error().message(),
            "server URL and API key are required");
  EXPECT_TRUE(server->Requests().empty());
  EXPECT_TRUE(app->TestConnection(server->BaseURL(), "test-key"));

  EXPECT_EQ(app->ListCollections(server->BaseURL(), "").error().message(),
            "server URL and API key are required");
  // With no arguments and nothing stored yet, the same refusal applies.
  EXPECT_EQ(app->ListCollections().error().message(), "server URL and API key are required")
      << "nothing stored yet";
  auto cols = app->ListCollections(server->BaseURL(), "test-key");
  ASSERT_TRUE(cols);
  ASSERT_EQ(cols->size(), 2u);
  EXPECT_EQ((*cols)[1].Name, "Marketing Team");
  auto bad = app->ListCollections(server->BaseURL(), "wrong-key");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("failed to list collections: ")) << bad.error().message();
  // The error kind tells a rejected key apart from an unreachable server; missing input is other.
  EXPECT_EQ(bad.error().kind(), "refused-key");
  EXPECT_EQ(app->TestConnection("", "k").error().kind(), "other");

  // An address typed without a scheme: http for this machine, and the test says which was used.
  const std::string bare = server->BaseURL().substr(std::string_view("http://").size());
  auto used = app->TestConnection(bare, "test-key");
  ASSERT_TRUE(used) << used.error().message();
  EXPECT_EQ(*used, server->BaseURL());
  // Port 1 refuses the connection, and the message starts with the completed address.
  auto refused = app->TestConnection("127.0.0.1:1/x", "test-key");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), "unreachable");
  EXPECT_TRUE(refused.error().message().starts_with("http://127.0.0.1:1/x: ")) << refused.error().message();

  // Once stored, absent arguments use the stored pair; a given empty one is still refused.
  ConfigInput in;
  in.ServerURL = server->BaseURL();
  in.APIKey = "test-key";
  in.SyncMode = "manual";
  ASSERT_TRUE(app->SetConfig(in));
  server->ClearRequests();
  EXPECT_TRUE(app->ListCollections());
  EXPECT_TRUE(app->ListCollections(server->BaseURL()));
  // Explicit empty strings are not read as absent, so this call fails without a request.
  EXPECT_FALSE(app->ListCollections("", ""));
  // Only the two calls before the empty pair reached the server.
  EXPECT_EQ(server->RequestsTo("/api/collections").size(), 2u);
}

TEST_F(AppTest, SelectFolder) {
  start();
  // Answers are queued and used in order: a path, an empty string for a cancelled dialog, then an
  // error.
  shell->AnswerDialog(std::string("/home/u/docs"));
  shell->AnswerDialog(std::string());
  shell->AnswerDialog(std::unexpected(Error("boom")));
  EXPECT_EQ(app->SelectFolder().value(), "/home/u/docs");
  EXPECT_EQ(app->SelectFolder().value(), "") << "cancelled";
  EXPECT_EQ(app->SelectFolder().error().message(), "failed to open directory dialog: boom");
  // The shell records the dialog call together with its title.
  EXPECT_EQ(shell->Calls()[0], "dialog:Select folder to sync");
}

TEST_F(AppTest, GetSyncedFilesListsSharedCollectionOncePerFolder) {
  std::string one = makeFolder("one", {"a.txt", "b.txt"});
  std::string two = makeFolder("two", {});
  // Two folders share col-1; the first holds two files, the second none.
  writeConfig(configured("manual", {folder(one, "col-1"), folder(two, "col-1")}));
  start();
  Bridge bridge(app);
  // Before any sync, the form without arguments crosses the bridge as null, not as an empty array.
  EXPECT_EQ(bridge.Call("GetSyncedFiles", json::array()).value(), json(nullptr))
      << "no record crosses as null";

  ASSERT_TRUE(app->StartSync());
  EXPECT_EQ(waitForEnd().name, "sync:complete");
  auto files = app->GetSyncedFiles();
  // Two files give four records: the same two local paths appear at i and at i+2, one pair for
  // each folder on col-1.
  ASSERT_EQ(files.size(), 4u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(files[i].LocalPath, files[i + 2].LocalPath);
    EXPECT_EQ(files[i].CollectionID, "col-1");
    EXPECT_EQ(files[i].Status, "synced");
    // Ten digits is the length of a current count in seconds; a count in milliseconds would have
    // thirteen.
    EXPECT_EQ(std::to_string(files[i].SyncedAt).size(), 10u);
    EXPECT_FALSE(files[i].RemoteFileID.empty());
  }
  auto j = bridge.Call("GetSyncedFiles", json::array()).value();
  ASSERT_TRUE(j.is_array());
  // In the bridge form, each record has exactly these five keys.
  EXPECT_EQ(j[0].size(), 5u);
  for (const char* key : {"localPath", "remoteFileId", "collectionId", "status", "syncedAt"}) {
    EXPECT_TRUE(j[0].contains(key)) << key;
  }
}

TEST_F(AppTest, GetSyncedFilesPagesEachRecordOnce) {
  std::string one = makeFolder("one", {"a.txt", "B.md", "sub/c_1.txt"});
  std::string two = makeFolder("two", {});
  writeConfig(configured("manual", {folder(one, "col-1"), folder(two, "col-1")}));
  start();
  Bridge bridge(app);
  // Passing a query object switches to the paged form, which answers with records and total even
  // when there are none.
  EXPECT_EQ(bridge.Call("GetSyncedFiles", json::array({json::object()})).value(),
            (json{{"records", json::array()}, {"total", 0}}));
  ASSERT_TRUE(app->StartSync());
  EXPECT_EQ(waitForEnd().name, "sync:complete");

  struct Case {
    json query;
    std::vector<std::string> names;
    int total;
  };
  for (const auto& c : std::vector<Case>{
           {json::object(), {}, 3},
           {nullptr, {}, 3},
           {{{"sort", "name"}, {"descending", false}}, {"a.txt", "B.md", "c_1.txt"}, 3},
           {{{"sort", "name"}, {"descending", true}, {"offset", 1}, {"limit", 1}}, {"B.md"}, 3},
           {{{"query", "b.MD"}}, {"B.md"}, 1},
           {{{"query", "_"}}, {"c_1.txt"}, 1},
           {{{"folder", one + "/sub"}}, {"c_1.txt"}, 1},
           {{{"folder", two}}, {}, 0},
           {{{"collection", "col-2"}}, {}, 0},
       }) {
    auto got = bridge.Call("GetSyncedFiles", json::array({c.query}));
    ASSERT_TRUE(got) << c.query.dump() << ": " << got.error().message();
    // total is 3 although the plain form lists 6 records, so the paged form counts each file once.
    EXPECT_EQ((*got)["total"], c.total) << c.query.dump();
    // A case with no names and a positive total checks only the count.
    if (c.names.empty() && c.total > 0) continue;
    std::vector<std::string> names;
    for (const auto& r : (*got)["records"])
      names.push_back(fs::path(r["localPath"].get<std::string>()).filename().string());
    // Sorting by name ignores case (a.txt, B.md, c_1.txt), and descending with offset 1 and limit
    // 1 picks B.md. The query b.MD finds B.md, and _ matches only c_1.txt.
    EXPECT_EQ(names, c.names) << c.query.dump();
  }
  auto first = bridge.Call("GetSyncedFiles", json::array({{{"limit", 1}}})).value()["records"][0];
  for (const char* key : {"localPath", "remoteFileId", "collectionId", "status", "syncedAt"}) {
    EXPECT_TRUE(first.contains(key)) << key;
  }

  struct Bad {
    json args;
    std::string message;
  };
  // Type errors come from the bridge and carry its prefix; range errors for limit 0 and offset -1
  // come from the method and do not.
  for (const auto& b : std::vector<Bad>{
           {json::array({json::object(), 1}), "GetSyncedFiles: expected 0 to 1 arguments, got 2"},
           {json::array({"x"}), "GetSyncedFiles: argument 1: query must be a JSON object"},
           {json::array({{{"sort", "size"}}}),
            "GetSyncedFiles: argument 1: \"sort\" must be one of syncedAt, name, status, collection (got "
            "\"size\")"},
           {json::array({{{"limit", "10"}}}), "GetSyncedFiles: argument 1: \"limit\" must be a whole number"},
           {json::array({{{"descending", 1}}}),
            "GetSyncedFiles: argument 1: \"descending\" must be true or false"},
           {json::array({{{"query", 5}}}), "GetSyncedFiles: argument 1: \"query\" must be a string"},
           {json::array({{{"limit", 0}}}), "limit must be between 1 and 1000"},
           {json::array({{{"offset", -1}}}), "offset must not be negative"},
       }) {
    auto got = bridge.Call("GetSyncedFiles", b.args);
    ASSERT_FALSE(got) << b.args.dump();
    EXPECT_EQ(got.error().message(), b.message);
  }
  EXPECT_EQ(app->GetSyncedFiles().size(), 6u) << "the form without arguments is unchanged";
}

// A configured folder or a directory inside one opens; a file, a link or a
// path that is gone opens the nearest directory above it inside the folder.
TEST_F(AppTest, OpenFolderOpensOnlyConfiguredFoldersAndWhatIsInside) {
  KIVREL_SKIP_WITHOUT_SYMLINKS();
  std::string one = makeFolder("one", {"sub/deep/a.txt"});
  // A link inside the folder that points at root, which lies outside it.
  fs::create_directory_symlink(root, one + "/link");
  writeConfig(configured("manual", {folder(one)}));
  start();
  Bridge bridge(app);
  EXPECT_EQ(bridge.Call("OpenFolder", json::array({one})).value(), json(nullptr));
  // Each path is accepted. A file opens its directory, a path that is gone opens its nearest
  // existing ancestor (sub), and the link or anything under it opens one itself rather than root.
  for (const std::string& inside : {one + "/", one + "/sub", one + "/sub/deep/a.txt", one + "/sub/gone/b.txt",
                                    one + "/link", one + "/link/x"}) {
    EXPECT_TRUE(app->OpenFolder(inside)) << inside;
  }
  // Refused: root, a path that climbs out with .., a sibling sharing the prefix (one2), an
  // unrelated absolute path, a relative path and the empty string. The message repeats each path
  // as given.
  for (const std::string& other :
       {root, one + "/..", one + "2", std::string("/etc"), std::string("one/sub"), std::string()}) {
    auto refused = app->OpenFolder(other);
    ASSERT_FALSE(refused) << other;
    EXPECT_EQ(refused.error().message(), "not a configured folder: " + other);
  }
  std::vector<std::string> opened;
  for (const auto& c : shell->Calls())
    if (c.starts_with("open:")) opened.push_back(c);
  // The first entry comes from the bridge call above the loop; the rest follow the loop's order.
  EXPECT_EQ(opened, (std::vector<std::string>{"open:" + one, "open:" + one, "open:" + one + "/sub",
                                              "open:" + one + "/sub/deep", "open:" + one + "/sub",
                                              "open:" + one, "open:" + one}));
}

TEST_F(AppTest, OpenConfigFolderShowsTheProfileFolder) {
  start();
  Bridge bridge(app);
  EXPECT_EQ(bridge.Call("OpenConfigFolder", json::array()).value(), json(nullptr));
  // The opened path must be the directory the config module reports.
  auto dir = config::GetConfigDir();
  ASSERT_TRUE(dir);
  std::vector<std::string> opened;
  for (const auto& c : shell->Calls())
    if (c.starts_with("open:")) opened.push_back(c);
  EXPECT_EQ(opened, (std::vector<std::string>{"open:" + *dir}));
}

TEST_F(AppTest, ClearLogsLeavesOneEntry) {
  start();
  ASSERT_GT(app->GetLogs().size(), 1u);
  ASSERT_TRUE(app->ClearLogs());
  auto logs = app->GetLogs();
  // After clearing, only the info entry that records the clearing remains.
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].Message, "Logs cleared");
  EXPECT_EQ(logs[0].Level, "info");
}

TEST_F(AppTest, GetSyncStatusRecordShape) {
  start();
  Bridge bridge(app);
  // A fresh start with no sync answers with null time and error, zero counts and an empty folders
  // object.
  EXPECT_EQ(bridge.Call("GetSyncStatus", json::array()).value(), json({{"isSyncing", false},
                                                                       {"lastSyncTime", nullptr},
                                                                       {"lastError", nullptr},
                                                                       {"filesProcessed", 0},
                                                                       {"filesFailed", 0},
                                                                       {"folders", json::object()}}));
}

// The page never sees the key: it learns whether there is one, leaves it out
// of folder edits, and lists collections with the stored settings; the stored
// key goes only to the stored address.
TEST_F(AppTest, ApiKeyStaysOnTheNativeSide) {
  std::string dir = makeFolder("docs", {});
  writeConfig(configured("manual", {folder(dir)}));
  start();
  Bridge bridge(app);
  const auto call = [&](const char* method, json args) { return bridge.Call(method, std::move(args)); };
  json got = call("GetConfig", json::array()).value();
  EXPECT_EQ(got["hasApiKey"], true);
  // The stored key's text must not appear anywhere in the serialized answer.
  EXPECT_EQ(got.dump().find("test-key"), std::string::npos) << got.dump();

  // A folder edit without the key keeps it; the stored settings list and test.
  json edit = {{"serverUrl", server->BaseURL()},
               {"syncFolders", {{{"folderPath", dir}, {"collectionId", "col-2"}}}},
               {"syncMode", "manual"}};
  ASSERT_TRUE(call("SetConfig", json::array({edit})));
  EXPECT_EQ(call("GetConfig", json::array()).value()["hasApiKey"], true);
  EXPECT_EQ(call("ListCollections", json::array()).value().size(), 2u);
  // Nulls for both arguments count as absent, so the stored pair is used.
  EXPECT_EQ(call("ListCollections", json::array({nullptr, nullptr})).value().size(), 2u);
  EXPECT_TRUE(call("TestConnection", json::array()));
  const auto lists = server->RequestsTo("/api/collections");
  ASSERT_FALSE(lists.empty());
  // The stored key went to the stored address as a bearer token.
  EXPECT_EQ(lists.back().header("authorization"), "Bearer test-key");

  // Given values are used as given (the wizard, Settings before saving).
  auto wrong = call("ListCollections", json::array({server->BaseURL(), "wrong-key"}));
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().message().starts_with("failed to list collections: ")) << wrong.error().message();
  EXPECT_EQ(call("ListCollections", json::array({server->BaseURL(), "test-key"})).value().size(), 2u);

  // Another address never receives the stored key, listing or saving.
  const std::string other = "http://127.0.0.1:9";
  // Neither refusal below may add a request to the test server.
  const size_t before = server->Requests().size();
  EXPECT_EQ(call("ListCollections", json::array({other})).error().message(),
            "the API key must be entered again for a new server address");
  json moved = edit;
  moved["serverUrl"] = other;
  EXPECT_EQ(call("SetConfig", json::array({moved})).error().message(),
            "the API key must be entered again for a new server address");
  // The refused save leaves the stored address on disk.
  EXPECT_EQ(savedFile(configDir)["serverUrl"], server->BaseURL());
  EXPECT_EQ(server->Requests().size(), before);

  // An empty key clears it; nothing is left to list with.
  edit["apiKey"] = "";
  ASSERT_TRUE(call("SetConfig", json::array({edit})));
  EXPECT_EQ(call("GetConfig", json::array()).value()["hasApiKey"], false);
  EXPECT_EQ(savedFile(configDir)["apiKey"], "");
  // With the key cleared, listing without arguments meets the same refusal as before anything was
  // stored.
  EXPECT_EQ(call("ListCollections", json::array()).error().message(), "server URL and API key are required");
}

// A plain http:// address to another host is named at every start and when
// it is saved; loopback and https are not.
TEST_F(AppTest, UnencryptedServerAddressIsAWarningAtEveryStart) {
  // A non-loopback address over plain http, which is the case that gets the warning.
  const std::string remote = "http://192.0.2.10:8080";
  const std::string warning =
      "warn: Not encrypted: the API key and your files travel in the clear (" + remote + ")";
  json c = configured("manual", {});
  c["serverUrl"] = remote;
  // Each start must log the warning exactly once; a fresh app is built for the next round.
  c["apiKey"] = "";  // no client is built, so nothing is sent there
  writeConfig(c);
  for (int round = 0; round < 2; ++round) {
    start();
    EXPECT_EQ(std::ranges::count(levelled(), warning), 1) << "start " << round;
    app->shutdown();
    app = NewApp();
  }
  writeConfig(configured("manual", {}));
  start();
  // A config without that address logs no warning at start.
  for (const auto& line : levelled()) EXPECT_EQ(line.find("Not encrypted"), std::string::npos) << line;
  ConfigInput in;
  in.ServerURL = remote;
  in.APIKey = "";
  in.SyncMode = "manual";
  ASSERT_TRUE(app->SetConfig(in));
  // Saving the remote address logs the warning once for this app.
  EXPECT_EQ(std::ranges::count(levelled(), warning), 1);
}

}  // namespace
}  // namespace kivrel::app::testing
