// What the tests of the desktop program share: child processes with their
// standard error read line by line, an Xvfb per test, and a fixture that
// starts the program with fresh per-user directories.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/pipe_line.h"
#include "support/temp_dir.h"
#include "x_display.h"

namespace kivrel::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Generous: the machine may be busy and the web view's first start is slow.
constexpr auto kTimeout = 90s;

// Returns the first executable `name` along the colon-separated PATH, or "" when none is found;
// without PATH it searches /usr/bin:/bin. The loop runs while start <= size, so a trailing empty
// entry is tried too: for "/a:" it tries "/a/name", then "/name", then stops once start passes the
// end.
inline std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string all = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= all.size()) {
    size_t end = all.find(':', start);
    if (end == std::string::npos) end = all.size();
    std::string candidate = all.substr(start, end - start) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

// Polls every 50 ms. The check after the deadline lets a condition that turns true during the last
// sleep still count, and a zero timeout still checks once.
inline bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = kTimeout) {
  auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return condition();
}

// A child process with optional pipes to its standard input and error.
class Child {
 public:
  Child(std::vector<std::string> argv, const std::vector<std::string>& env, bool pipes,
        const std::string& outFile) {
    int in[2] = {-1, -1}, err[2] = {-1, -1};
    // If a pipe cannot be made, this returns before forking and pid_ stays -1, so the destructor
    // kills nothing. O_CLOEXEC keeps the parent's pipe ends out of the exec'd program, while the
    // copies dup2 makes in the child lose that flag and survive the exec.
    if (pipes && (pipe2(in, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)) return;
    pid_ = fork();
    if (pid_ == 0) {
      if (pipes) {
        dup2(in[0], 0);
        dup2(err[1], 2);
      }
      if (!outFile.empty()) {
        int fd = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) dup2(fd, 1);
      }
      // The arrays end in nullptr as execve needs. The child gets only `env`, none of the test's
      // own environment, and args[0] must be a full path because execve does not search PATH.
      std::vector<char*> args, envp;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      std::vector<std::string> envCopy = env;
      for (auto& e : envCopy) envp.push_back(e.data());
      envp.push_back(nullptr);
      execve(args[0], args.data(), envp.data());
      // Reached only when execve fails; Wait then reports 127.
      _exit(127);
    }
    if (pipes) {
      close(in[0]);
      close(err[1]);
      stdin_ = in[1];
      // The reader owns the error pipe's read end and stops at end of file, which comes once every
      // copy of the write end is closed, normally when the child ends.
      reader_ = std::thread([this, fd = err[0]] { readLines(fd); });
    }
  }
  // A child not yet reaped is killed and reaped first, so its standard error closes and the join
  // below can return.
  ~Child() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      Wait(10s);
    }
    if (stdin_ >= 0) close(stdin_);
    if (reader_.joinable()) reader_.join();
  }

  pid_t pid() const { return pid_; }

  void Send(const std::string& line) {
    std::string text = line + "\n";
    ASSERT_EQ(write(stdin_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  // The first line (from `from` on) that contains `needle`.
  std::optional<std::string> WaitLine(const std::string& needle, size_t from = 0,
                                      std::chrono::milliseconds timeout = kTimeout) {
    std::unique_lock lock(mu_);
    std::optional<std::string> found;
    // The predicate runs once at the start and again on each new line, so a line already read
    // counts. Starting at `from` ignores lines older than the caller's request, and on timeout
    // `found` stays empty.
    cv_.wait_for(lock, timeout, [&] {
      for (size_t i = from; i < lines_.size(); ++i) {
        if (lines_[i].find(needle) != std::string::npos) {
          found = lines_[i];
          return true;
        }
      }
      return false;
    });
    return found;
  }
  size_t LineCount() {
    std::lock_guard lock(mu_);
    return lines_.size();
  }
  std::string AllLines() {
    std::lock_guard lock(mu_);
    std::string all;
    for (auto& l : lines_) all += l + "\n";
    return all;
  }

  // The exit status, once the process has ended within `timeout`.
  std::optional<int> Wait(std::chrono::milliseconds timeout = kTimeout) {
    // A process is reaped only once, so later calls return the stored status.
    if (status_) return status_;
    auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      int st = 0;
      pid_t r = waitpid(pid_, &st, WNOHANG);
      if (r == pid_) {
        // Shell-style status: the exit code, or 128 plus the signal, so SIGKILL gives 137.
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return status_;
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

 private:
  // `partial` holds the text after the last newline; if the pipe ends without a final newline,
  // that text is never added.
  void readLines(int fd) {
    std::string partial;
    char buf[4096];
    for (;;) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      partial.append(buf, static_cast<size_t>(n));
      size_t nl;
      while ((nl = partial.find('\n')) != std::string::npos) {
        std::lock_guard lock(mu_);
        lines_.push_back(partial.substr(0, nl));
        partial.erase(0, nl + 1);
        cv_.notify_all();
      }
    }
    close(fd);
  }

  pid_t pid_ = -1;
  int stdin_ = -1;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  std::optional<int> status_;
};

// One Xvfb on a free display number.
class XServer {
 public:
  // With -displayfd, Xvfb picks a free display and writes its number to the pipe; the parent reads
  // that first line within 30 s and turns 0 into ":0". Returns false when Xvfb is missing, the
  // pipe fails or no number comes.
  bool Start() {
    std::string xvfb = FindProgram("Xvfb");
    if (xvfb.empty()) return false;
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      std::string fd = std::to_string(fds[1]);
      execl(xvfb.c_str(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten",
            "tcp", "-noreset", nullptr);
      _exit(127);
    }
    close(fds[1]);
    auto number = ReadFirstLine(fds[0], 30s);
    if (!number) return false;
    display_ = ":" + *number;
    return true;
  }
  ~XServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

class DesktopTest : public ::testing::Test {
 protected:
  // GTEST_SKIP in SetUp skips the whole test. run is made 0700 because XDG_RUNTIME_DIR must be
  // private to its user.
  void SetUp() override {
#ifndef KIVREL_DESKTOP_BIN
    GTEST_SKIP() << "the desktop program is not built";
#else
    program_ = KIVREL_DESKTOP_BIN;
#endif
    if (!x_.Start()) GTEST_SKIP() << "Xvfb is not available";
    display_ = std::make_unique<kivrel::testing::XDisplay>(x_.display());
    ASSERT_TRUE(display_->ok());
    tmp_.emplace("kivrel-desktop");
    home_ = tmp_->path();
    for (const char* sub : {"run", "appdata", "config", "data", "cache"}) fs::create_directories(home_ / sub);
    chmod((home_ / "run").c_str(), 0700);
  }
  void TearDown() override {
    // The program goes first, killed if still running, then the X connection and the folder it
    // used. x_ is destroyed later with the fixture, so Xvfb outlives both.
    program.reset();
    display_.reset();
    tmp_.reset();
  }

  // This is the child's whole environment: every per-user path points into home_. NO_AT_BRIDGE=1
  // keeps GTK off the accessibility bus.
  std::vector<std::string> Env() const {
    std::vector<std::string> env = {"DISPLAY=" + x_.display(),
                                    "HOME=" + home_.string(),
                                    "XDG_RUNTIME_DIR=" + (home_ / "run").string(),
                                    "XDG_CONFIG_HOME=" + (home_ / "config").string(),
                                    "XDG_DATA_HOME=" + (home_ / "data").string(),
                                    "XDG_CACHE_HOME=" + (home_ / "cache").string(),
                                    "APPDATA=" + (home_ / "appdata").string(),
                                    "PATH=/usr/bin:/bin",
                                    "NO_AT_BRIDGE=1",
                                    "KIVREL_SHELL_TRACE=1"};
    env.insert(env.end(), extraEnv_.begin(), extraEnv_.end());
    return env;
  }

  // `mode` goes in unescaped, so WriteConfig("watcher") gives ..."syncMode":"watcher"... with no
  // server, key or folders.
  void WriteConfig(const std::string& mode) {
    WriteConfigText(R"({"serverUrl":"","apiKey":"","syncFolders":[],"syncMode":")" + mode +
                    R"(","syncInterval":15})");
  }
  void WriteConfigText(const std::string& json) {
    fs::create_directories(home_ / "appdata" / "Vorminthal-kivrel");
    std::ofstream(home_ / "appdata" / "Vorminthal-kivrel" / "config.json") << json;
  }

  // Starts the program and waits for its page to load.
  void Launch() {
    ASSERT_NO_FATAL_FAILURE(LaunchWith({}));
    // A window counts only once it is wider than 100 px and viewable; earlier polls see 0 and
    // retry.
    ASSERT_TRUE(WaitUntil([&] { return MainWindow() != 0 && display_->Viewable(MainWindow()); }))
        << "no visible window";
  }
  void LaunchWith(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {program_};
    argv.insert(argv.end(), args.begin(), args.end());
    // Standard error is piped for the trace lines; standard output goes to stdout.txt.
    program = std::make_unique<Child>(argv, Env(), true, (home_ / "stdout.txt").string());
    ASSERT_TRUE(program->WaitLine("kivrel-trace load-finished kivrel://app/")) << program->AllLines();
  }

  // GTK gives its hidden group leader the title as well: the main window is
  // the big one.
  unsigned long MainWindow() {
    // Returns 0 while no such window is mapped.
    for (unsigned long w : display_->FindWindows("Vorminthal Kivrel")) {
      int width = 0, height = 0;
      if (display_->Size(w, width, height) && width > 100) return w;
    }
    return 0;
  }
  size_t MainWindowCount() {
    size_t n = 0;
    for (unsigned long w : display_->FindWindows("Vorminthal Kivrel")) {
      int width = 0, height = 0;
      if (display_->Size(w, width, height) && width > 100) ++n;
    }
    return n;
  }

  // Calls a bound method from the page; gives the trace line of the answer.
  std::string CallFromPage(const std::string& method, const std::string& args = "[]") {
    // Ids count up from 1 and the search starts at the line count before sending, so an earlier
    // reply cannot match. The space after the quoted id keeps "1" from matching "12". For example,
    // the third call sends "call 3 GetConfig []" and waits for `kivrel-trace reply "3" `.
    std::string id = std::to_string(++calls_);
    size_t from = program->LineCount();
    program->Send("call " + id + " " + method + " " + args);
    auto line = program->WaitLine("kivrel-trace reply \"" + id + "\" ", from);
    // On timeout, "(no answer)" makes the caller's find checks fail and print this text.
    return line.value_or("(no answer)");
  }

  // The page's visible text, as the trace reports it.
  std::string PageText() {
    size_t from = program->LineCount();
    program->Send("text");
    // Ten seconds, shorter than kTimeout, since callers retry it within WaitUntil.
    return program->WaitLine("kivrel-trace text ", from, 10s).value_or("");
  }
  // Clicks the page's control named `label`; false when there is none.
  bool Click(const std::string& label) {
    size_t from = program->LineCount();
    program->Send("click " + label);
    auto line = program->WaitLine("kivrel-trace clicked ", from);
    // "clicked null" means no control matched; a timeout also gives false.
    return line && line->find("clicked null") == std::string::npos;
  }

  // A launch while the first runs: ends at once with 0.
  void SecondLaunch() {
    auto started = Clock::now();
    // No pipes and no output file: only the exit status matters.
    Child second({program_}, Env(), false, "");
    auto status = second.Wait(30s);
    ASSERT_TRUE(status.has_value()) << "the second launch did not end";
    EXPECT_EQ(*status, 0);
    EXPECT_LT(Clock::now() - started, 30s);
  }

  XServer x_;
  std::unique_ptr<kivrel::testing::XDisplay> display_;
  std::optional<kivrel::testing::TempDir> tmp_;
  fs::path home_;
  std::string program_;
  std::unique_ptr<Child> program;
  int calls_ = 0;
  // Added to the program's environment.
  std::vector<std::string> extraEnv_;
};

}  // namespace kivrel::testing
