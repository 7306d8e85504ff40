// The browser-mode program on a first sync of 3,000 files, 4 uploads at once,
// killed with SIGKILL ten times at spread moments and started again each
// time: once the following runs are through, the server holds exactly one
// copy of each local file, the one its record names, and nothing else.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "fake_server/fake_server.h"
#include "store/sqlite_store.h"
#include "support/temp_dir.h"
#include "web/http_client.h"

namespace kivrel {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
namespace verb = boost::beast::http;

constexpr int kFiles = 3000;
constexpr int kKills = 10;

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// One start of the program on the test's profile; its output goes to a file
// so a full pipe never holds it up.
class Program {
 public:
  Program(const testing::TempDir& root, int start)
      : log_(root / ("program-" + std::to_string(start) + ".log")) {
    pid_ = ::fork();
    if (pid_ == 0) {
      const int out = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (out < 0) ::_exit(126);
      ::dup2(out, STDOUT_FILENO);
      ::dup2(out, STDERR_FILENO);
      ::setenv("APPDATA", (root / "appdata").c_str(), 1);
      ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
      ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
      ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
      ::unsetenv("DISPLAY");
      ::unsetenv("WAYLAND_DISPLAY");
      ::execl(KIVREL_WEB_EXE, KIVREL_WEB_EXE, "--port", "0", "--no-browser", static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~Program() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Waits for the address line; false when it does not come in time.
  bool Started() {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string out = readAll(log_);
      // The page's address is the line with the token; the log may name the server's too.
      const size_t token = out.find("/?token=");
      const size_t at = token == std::string::npos ? token : out.rfind("http://127.0.0.1:", token);
      const size_t end = at == std::string::npos ? at : out.find('\n', token);
      if (end != std::string::npos) {
        const std::string address = out.substr(at, end - at);
        const size_t colon = address.find(':', 7);
        port_ = static_cast<uint16_t>(std::stoi(address.substr(colon + 1)));
        token_ = address.substr(address.find("token=") + 6);
        return true;
      }
      if (Exited(0ms)) return false;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // The method's result, or nothing when the call failed; `error` gets why.
  std::optional<json> Call(const std::string& method, std::string* error = nullptr) {
    const auto reply =
        shell::testing::Fetch(port_, verb::verb::post, "/bridge/call",
                              {{"X-Kivrel-Token", token_}, {"Content-Type", "application/json"}},
                              json{{"method", method}, {"args", json::array()}}.dump());
    if (!reply) {
      if (error) *error = "no answer";
      return std::nullopt;
    }
    auto body = json::parse(reply->body, nullptr, false);
    if (body.is_object() && body.contains("result")) return body["result"];
    if (error) *error = reply->body;
    return std::nullopt;
  }

  // Starts a full run, trying again while the program is still starting.
  ::testing::AssertionResult StartSync() {
    std::string why;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (Call("StartSync", &why)) return ::testing::AssertionSuccess();
      std::this_thread::sleep_for(50ms);
    }
    return ::testing::AssertionFailure() << "StartSync was refused: " << why << "\n" << readAll(log_);
  }

  // Waits for a run started after `before` (the last sync time then) to end.
  ::testing::AssertionResult WaitForRunEnd(const json& before, json& status) {
    const auto deadline = std::chrono::steady_clock::now() + 300s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto s = Call("GetSyncStatus");
          s && !(*s)["isSyncing"].get<bool>() && (*s)["lastSyncTime"] != before) {
        status = *s;
        return ::testing::AssertionSuccess();
      }
      std::this_thread::sleep_for(100ms);
    }
    return ::testing::AssertionFailure() << "the run did not end within 300 s\n" << readAll(log_);
  }

  void Kill() {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    exited_ = true;
  }

  bool Exited(std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    do {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        exited_ = true;
        return true;
      }
      std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }

  std::string Output() const { return readAll(log_); }

 private:
  std::string log_;
  pid_t pid_ = -1;
  bool exited_ = false;
  uint16_t port_ = 0;
  std::string token_;
};

// The local path of each server copy, by copy.
std::map<std::string, std::vector<std::string>> pathsOnServer(const testing::FakeServer& server) {
  std::map<std::string, std::vector<std::string>> copiesOf;
  for (const auto& f : server.Files()) {
    const auto meta = json::parse(f.metadata, nullptr, false);
    copiesOf[meta.is_object() ? meta.value("local_path", "") : ""].push_back(f.id);
  }
  return copiesOf;
}

TEST(KillLoopTest, TenKillsDuringAFirstSyncLeaveOneServerCopyPerFile) {
  testing::TempDir root("kivrel-kill");
  const std::string folder = root / "docs";
  std::filesystem::create_directories(folder);
  for (int i = 0; i < kFiles; ++i) {
    std::ofstream(folder + "/f" + std::to_string(i) + ".txt") << "content of file " << i;
  }
  testing::FakeServer server{[] {
    testing::FakeServerOptions o;
    o.collections = {{"col-1", "Documents", ""}};
    // Each copy is stored a moment before its answer goes out: a kill falls
    // between the two often.
    o.latency = 2ms;
    return o;
  }()};
  std::filesystem::create_directories(root / "appdata/Vorminthal-kivrel");
  std::ofstream(root / "appdata/Vorminthal-kivrel/config.json") << json{
      {"serverUrl", server.BaseURL()},
      {"apiKey", "test-key"},
      {"syncFolders",
       json::array({{{"folderPath", folder}, {"collectionId", "col-1"}, {"fileTypes", {".txt"}}}})},
      {"syncMode", "manual"},
      {"syncInterval", 15},
      {"fileTypes", {".txt"}},
      {"parallelUploads", 4},
  };

  // Kills spread over the first sync's uploads, from its first moments on.
  int start = 0;
  for (int kill = 0; kill < kKills; ++kill) {
    Program program(root, start++);
    ASSERT_TRUE(program.Started()) << program.Output();
    ASSERT_TRUE(program.StartSync());
    const size_t target = server.Requests().size() + 5 + static_cast<size_t>(kill) * 40;
    ASSERT_TRUE(server.WaitForRequests(target, 120s)) << "start " << kill << " made too few requests\n"
                                                      << program.Output();
    program.Kill();
  }
  ASSERT_LT(pathsOnServer(server).size(), static_cast<size_t>(kFiles))
      << "the first sync ended before the last kill";

  // The following runs: the first finishes the job, the second finds nothing left.
  {
    Program program(root, start++);
    ASSERT_TRUE(program.Started()) << program.Output();
    for (int run = 0; run < 2; ++run) {
      json before = program.Call("GetSyncStatus").value_or(json::object())["lastSyncTime"];
      // Sync times are whole seconds: this run's must differ from the last.
      while (before.is_number() && std::chrono::duration_cast<std::chrono::seconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                           .count() <= before.get<int64_t>())
        std::this_thread::sleep_for(50ms);
      ASSERT_TRUE(program.StartSync());
      json status;
      ASSERT_TRUE(program.WaitForRunEnd(before, status));
      EXPECT_EQ(status["filesFailed"], 0) << status.dump() << "\n" << program.Output();
      EXPECT_TRUE(status["lastError"].is_null()) << status.dump();
    }
    ASSERT_TRUE(program.Call("QuitApp"));
    EXPECT_TRUE(program.Exited(60s)) << "QuitApp did not end the program";
  }

  // One server copy per local file, and no copy of anything else.
  const auto copiesOf = pathsOnServer(server);
  std::set<std::string> local;
  for (const auto& e : std::filesystem::directory_iterator(folder)) local.insert(e.path().string());
  ASSERT_EQ(local.size(), static_cast<size_t>(kFiles));
  int duplicated = 0, missing = 0, orphans = 0;
  for (const auto& path : local) {
    const auto it = copiesOf.find(path);
    if (it == copiesOf.end()) {
      ++missing;
    } else if (it->second.size() > 1) {
      ++duplicated;
    }
  }
  for (const auto& [path, ids] : copiesOf) {
    if (!local.contains(path)) orphans += static_cast<int>(ids.size());
  }
  EXPECT_EQ(missing, 0) << "local files without a server copy";
  EXPECT_EQ(duplicated, 0) << "local files with more than one server copy";
  EXPECT_EQ(orphans, 0) << "server copies of no local file";
  EXPECT_EQ(server.Files().size(), static_cast<size_t>(kFiles));

  // Each record names the one copy of its file.
  auto db = store::NewSQLiteStore(root / "appdata/Vorminthal-kivrel/state.db");
  ASSERT_TRUE(db) << db.error().message();
  const auto records = (*db)->ListAllSyncedFiles();
  ASSERT_TRUE(records);
  EXPECT_EQ(records->size(), static_cast<size_t>(kFiles));
  for (const auto& r : *records) {
    const auto it = copiesOf.find(r.LocalPath);
    ASSERT_NE(it, copiesOf.end()) << r.LocalPath;
    EXPECT_EQ(it->second, std::vector<std::string>{r.RemoteFileID}) << r.LocalPath;
  }
  EXPECT_TRUE((*db)->ListPendingDeletes()->empty());
  (void)(*db)->Close();
}

}  // namespace
}  // namespace kivrel
