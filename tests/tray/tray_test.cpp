// The tray program as a user meets it, in its own process with a profile of
// its own: the icon, the menu's commands reaching the application, a second
// start handing over, and Quit.
#include <gtest/gtest.h>
#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/unique_handle.h"
#include "common/wide.h"
#include "shell/win/tray_window.h"
#include "support/temp_dir.h"
#include "web/http_client.h"

namespace kivrel::shell::win {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using shell::testing::Fetch;
using shell::testing::http::verb;

constexpr auto kLimit = 60s;

// The build gives a path of the host; Wine shows the host's root as Z:.
std::wstring ProgramPath() {
  std::string path = KIVREL_TRAY_EXE;
  if (path.starts_with("/")) {
    path = "Z:" + path;
    std::replace(path.begin(), path.end(), '/', '\\');
  }
  return Widen(path);
}

// Polls `done` until it holds or the limit passes; the limit only guards
// against a hang, nothing is timed.
template <typename F>
bool Eventually(F done) {
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// One run of the program, its standard output read line by line.
class TrayProcess {
 public:
  TrayProcess() : TrayProcess(Launch()) {}
  ~TrayProcess() {
    if (!Exit(0ms)) TerminateProcess(process_.get(), 99);
    WaitForSingleObject(process_.get(), INFINITE);
    reader_.join();
  }

  DWORD Pid() const { return pid_; }

  // The next line written, waiting up to the limit.
  std::optional<std::string> NextLine() {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, kLimit, [&] { return !lines_.empty() || ended_; });
    if (lines_.empty()) return std::nullopt;
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    return line;
  }

  // The next page address written; the program's log lines share the stream.
  std::optional<std::string> NextAddress() {
    for (auto line = NextLine(); line; line = NextLine())
      if (line->starts_with("http://")) return line;
    return std::nullopt;
  }

  HWND Window() const {
    HWND found = nullptr;
    Eventually([&] {
      HWND w = nullptr;
      while ((w = FindWindowExW(nullptr, w, kTrayWindowClass, nullptr)) != nullptr) {
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        if (owner == pid_) break;
      }
      found = w;
      return found != nullptr;
    });
    return found;
  }

  // The exit status once the process ended within `wait`.
  std::optional<DWORD> Exit(std::chrono::milliseconds wait) const {
    if (WaitForSingleObject(process_.get(), static_cast<DWORD>(wait.count())) != WAIT_OBJECT_0)
      return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(process_.get(), &code);
    return code;
  }

 private:
  struct Launched {
    HANDLE process;
    HANDLE out;
    DWORD pid;
  };

  static Launched Launch() {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) throw std::runtime_error("CreatePipe");
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    UniqueHandle childOut(writeEnd);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = childOut.get();
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    std::wstring line = L"\"" + ProgramPath() + L"\" --no-browser";
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) {
      CloseHandle(readEnd);
      throw std::runtime_error("CreateProcessW: " + SystemErrorText(GetLastError()));
    }
    CloseHandle(info.hThread);
    return {info.hProcess, readEnd, info.dwProcessId};
  }

  explicit TrayProcess(Launched launched)
      : process_(launched.process), out_(launched.out), pid_(launched.pid) {
    reader_ = std::thread([this] { read(); });
  }

  void read() {
    std::string pending;
    char buf[256];
    DWORD n = 0;
    while (ReadFile(out_.get(), buf, sizeof buf, &n, nullptr) && n > 0) {
      pending.append(buf, n);
      for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
        std::string line = pending.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        pending.erase(0, nl + 1);
        std::lock_guard lock(mu_);
        lines_.push_back(std::move(line));
        cv_.notify_all();
      }
    }
    std::lock_guard lock(mu_);
    ended_ = true;
    cv_.notify_all();
  }

  UniqueHandle process_;
  UniqueHandle out_;
  DWORD pid_ = 0;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> lines_;
  bool ended_ = false;
};

// The page's side: bridge calls with the run's token.
struct Page {
  uint16_t port = 0;
  std::string token;

  static std::optional<Page> From(const std::string& address) {
    const std::string prefix = "http://127.0.0.1:";
    auto slash = address.find('/', prefix.size());
    auto token = address.find("token=");
    if (!address.starts_with(prefix) || slash == std::string::npos || token == std::string::npos)
      return std::nullopt;
    return Page{static_cast<uint16_t>(std::stoi(address.substr(prefix.size(), slash - prefix.size()))),
                address.substr(token + 6)};
  }

  // The answer's body ({"result": ...} or {"error": ...}); an empty object
  // when no answer came.
  json Call(const std::string& method, json args = json::array()) const {
    json request{{"method", method}, {"args", std::move(args)}};
    auto reply = Fetch(port, verb::post, "/bridge/call",
                       {{"X-Kivrel-Token", token}, {"Content-Type", "application/json"}}, request.dump());
    json body = reply ? json::parse(reply->body, nullptr, false) : json();
    return body.is_object() ? body : json::object();
  }
  bool Paused() const {
    json config = Call("GetConfig").value("result", json());
    return config.is_object() && config.value("paused", false);
  }
};

bool IconPresent(HWND window) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = kTrayIconId;
  data.uFlags = NIF_TIP;
  wcscpy(data.szTip, L"Vorminthal Kivrel");
  return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

void Command(HWND window, TrayCommand id) { ASSERT_TRUE(PostMessageW(window, WM_COMMAND, id, 0)); }

class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The program finds its profile through APPDATA, which it inherits.
    ASSERT_TRUE(SetEnvironmentVariableW(L"APPDATA", Widen(appdata.path()).c_str()));
  }

  kivrel::testing::TempDir appdata{"kivrel-tray"};
};

TEST_F(TrayTest, IconAndMenuCommandsReachTheApplicationAndQuitEndsCleanly) {
  TrayProcess tray;
  auto address = tray.NextAddress();
  ASSERT_TRUE(address) << "no address written";
  auto page = Page::From(*address);
  ASSERT_TRUE(page) << *address;
  HWND window = tray.Window();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(Eventually([&] { return IconPresent(window); })) << "the icon was not added";
  // The page it opens in the browser offers what the user's own desktop can do.
  EXPECT_EQ(page->Call("IsDesktop"), json({{"result", true}}));

  // Pause/Resume turns on the application's state, which the page reads.
  Command(window, kCommandPauseResume);
  EXPECT_TRUE(Eventually([&] { return page->Paused(); }));
  Command(window, kCommandPauseResume);
  EXPECT_TRUE(Eventually([&] { return !page->Paused(); }));

  // Sync Now starts a run of the configured folder (its server is not there,
  // so the run ends in an error, which is fine here).
  kivrel::testing::TempDir folder("kivrel-tray-folder");
  json config{{"serverUrl", "http://127.0.0.1:9"},
              {"apiKey", "key"},
              {"syncMode", "manual"},
              {"syncFolders", json::array({{{"folderPath", folder.path()}, {"collectionId", "c1"}}})}};
  ASSERT_EQ(page->Call("SetConfig", json::array({config})), json({{"result", nullptr}}));
  auto started = [&] {
    json logs = page->Call("GetLogs").value("result", json::array());
    return std::ranges::any_of(logs, [](const json& e) { return e.value("message", "") == "Sync started"; });
  };
  ASSERT_FALSE(started());
  Command(window, kCommandSyncNow);
  EXPECT_TRUE(Eventually(started));

  // Open, without a browser, writes the page's address again.
  Command(window, kCommandOpen);
  EXPECT_EQ(tray.NextAddress(), address);

  Command(window, kCommandQuit);
  auto code = tray.Exit(kLimit);
  ASSERT_TRUE(code) << "still running after Quit";
  EXPECT_EQ(*code, 0u);
  EXPECT_FALSE(IsWindow(window));
  EXPECT_FALSE(IconPresent(window)) << "the icon outlived the program";
}

TEST_F(TrayTest, SecondStartOnTheProfileHandsOverAndEnds) {
  TrayProcess first;
  auto address = first.NextAddress();
  ASSERT_TRUE(address);
  HWND window = first.Window();
  ASSERT_NE(window, nullptr);

  {
    TrayProcess second;
    auto code = second.Exit(kLimit);
    ASSERT_TRUE(code) << "the second start did not end";
    EXPECT_EQ(*code, 0u);
    EXPECT_EQ(second.NextAddress(), std::nullopt) << "the second start served a page of its own";
  }
  EXPECT_EQ(first.NextAddress(), address) << "the first did not open its page";

  // The page's Quit ends the program the same way.
  auto page = Page::From(*address);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->Call("QuitApp"), json({{"result", nullptr}}));
  auto code = first.Exit(kLimit);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0u);
}

}  // namespace
}  // namespace kivrel::shell::win
