// The desktop program against a bare GTK + WebKit window with the same web
// view settings, under one Xvfb, in interleaved rounds (program, bare,
// program, bare...). Per start: the time from the fork to the first usable
// screen (the program: the setup wizard or the folders dashboard in the page's
// text, asked for every few milliseconds from its first paint on; the bare
// window: its first paint),
// and once idle the proportional set size (PSS, shared pages split between
// their users) summed over the process and everything below it (the web
// view's own processes). Prints the medians of the per-round ratios.
//
// usage: bench_desktop PROGRAM REFERENCE [ROUNDS]
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Texts that only the wizard or the dashboard show; the loading screen has none.
constexpr std::array<const char*, 4> kUsableTexts = {"Setup Vorminthal Kivrel", "Connect to Server",
                                                     "Synced Folders", "Sync Now"};
constexpr auto kTextPoll = 10ms;
constexpr auto kAskUnpaintedAfter = 5s;  // a page that never reports its paint

struct Sample {
  double readyMs = 0;  // usable screen (program) or first paint (bare window)
  double paintMs = 0;  // first paint (0: none reported)
  double rssMb = 0;
  double pssMb = 0;
};

// Reads "Key:   N kB" from a /proc file.
long ProcField(const std::string& file, const std::string& key) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
  }
  return 0;
}

// The process and all its descendants.
std::vector<pid_t> Tree(pid_t root) {
  std::map<pid_t, pid_t> parent;
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d)) {
      pid_t pid = std::atoi(e->d_name);
      if (pid <= 0) continue;
      std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
      std::string text((std::istreambuf_iterator<char>(stat)), {});
      size_t close = text.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(text.substr(close + 2));
      std::string state;
      pid_t ppid = 0;
      rest >> state >> ppid;
      parent[pid] = ppid;
    }
    closedir(d);
  }
  std::vector<pid_t> tree{root};
  for (size_t i = 0; i < tree.size(); ++i) {
    for (auto& [pid, ppid] : parent)
      if (ppid == tree[i]) tree.push_back(pid);
  }
  return tree;
}

std::string StartXvfb(pid_t& pid) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
           "-noreset", nullptr);
    _exit(127);
  }
  close(fds[1]);
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
  close(fds[0]);
  return number.empty() ? "" : ":" + number;
}

bool Usable(const std::string& output, size_t from) {
  // Only "text" replies count: other trace lines may quote page text too.
  for (size_t at = output.find("kivrel-trace text ", from); at != std::string::npos;
       at = output.find("kivrel-trace text ", at + 1)) {
    size_t end = output.find('\n', at);
    std::string line = output.substr(at, end == std::string::npos ? std::string::npos : end - at);
    for (const char* text : kUsableTexts)
      if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

// One start. `askText`: poll the page's text for a usable screen (the
// program); otherwise the first paint is the mark (the bare window).
std::optional<Sample> RunOnce(const std::string& program, const std::string& display, bool askText) {
  std::string pattern = (fs::temp_directory_path() / "kivrel-bench-XXXXXX").string();
  fs::path home = mkdtemp(pattern.data());
  for (const char* sub : {"run", "appdata", "config", "data", "cache"}) fs::create_directories(home / sub);
  chmod((home / "run").c_str(), 0700);
  std::vector<std::string> env = {"DISPLAY=" + display,
                                  "HOME=" + home.string(),
                                  "XDG_RUNTIME_DIR=" + (home / "run").string(),
                                  "XDG_CONFIG_HOME=" + (home / "config").string(),
                                  "XDG_DATA_HOME=" + (home / "data").string(),
                                  "XDG_CACHE_HOME=" + (home / "cache").string(),
                                  "APPDATA=" + (home / "appdata").string(),
                                  "PATH=/usr/bin:/bin",
                                  "NO_AT_BRIDGE=1",
                                  "KIVREL_SHELL_TRACE=1"};
  int err[2], in[2];
  if (pipe2(err, O_CLOEXEC) != 0) return std::nullopt;
  if (pipe2(in, O_CLOEXEC) != 0) return std::nullopt;
  auto started = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    dup2(err[1], 2);
    dup2(in[0], 0);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 1);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    execve(program.c_str(), argv, envp.data());
    _exit(127);
  }
  close(err[1]);
  close(in[0]);
  signal(SIGPIPE, SIG_IGN);

  Sample sample;
  bool painted = false, ready = false;
  std::string output;
  size_t scanned = 0;
  pollfd p{err[0], POLLIN, 0};
  auto deadline = started + 120s;
  auto nextAsk = started;
  auto ms = [&] { return std::chrono::duration<double, std::milli>(Clock::now() - started).count(); };
  while (Clock::now() < deadline && !ready) {
    // Nothing is usable before the first paint, and asking for the text
    // while the page loads would slow the very start being timed.
    const bool mayAsk = painted || Clock::now() >= started + kAskUnpaintedAfter;
    if (askText && mayAsk && Clock::now() >= nextAsk) {
      (void)!write(in[1], "text\n", 5);
      nextAsk = Clock::now() + kTextPoll;
    }
    if (poll(&p, 1, askText ? static_cast<int>(kTextPoll.count()) : 200) <= 0) continue;
    char chunk[4096];
    ssize_t n = read(err[0], chunk, sizeof chunk);
    if (n <= 0) break;
    output.append(chunk, static_cast<size_t>(n));
    if (!painted && output.find("kivrel-trace first-paint") != std::string::npos) {
      painted = true;
      sample.paintMs = ms();
      if (!askText) {
        sample.readyMs = sample.paintMs;
        ready = true;
      }
    }
    if (askText && Usable(output, scanned)) {
      sample.readyMs = ms();
      ready = true;
    }
    // Keep an overlap for a line cut between two reads.
    scanned = output.size() > 4096 ? output.size() - 4096 : 0;
  }
  std::optional<Sample> result;
  if (ready) {
    // Let startup and the page settle, draining the pipe meanwhile; the
    // paint timing entry may come after the usable screen.
    auto idleUntil = Clock::now() + 5s;
    while (Clock::now() < idleUntil) {
      if (poll(&p, 1, 200) > 0) {
        char chunk[4096];
        ssize_t n = read(err[0], chunk, sizeof chunk);
        if (n <= 0) break;
        if (!painted &&
            std::string_view(chunk, static_cast<size_t>(n)).find("first-paint") != std::string_view::npos) {
          painted = true;
          sample.paintMs = ms();
        }
      }
    }
    long rssKb = 0, pssKb = 0;
    for (pid_t member : Tree(pid)) {
      rssKb += ProcField("/proc/" + std::to_string(member) + "/status", "VmRSS");
      pssKb += ProcField("/proc/" + std::to_string(member) + "/smaps_rollup", "Pss");
    }
    sample.rssMb = static_cast<double>(rssKb) / 1024.0;
    sample.pssMb = static_cast<double>(pssKb) / 1024.0;
    result = sample;
  } else {
    if (output.size() > 8000) output = output.substr(output.size() - 8000);
    std::fprintf(stderr, "no %s from %s; the end of its output:\n%s\n",
                 askText ? "usable screen" : "first paint", program.c_str(), output.c_str());
  }
  close(in[1]);
  kill(-pid, SIGTERM);
  for (int i = 0; i < 100 && waitpid(pid, nullptr, WNOHANG) == 0; ++i) std::this_thread::sleep_for(50ms);
  kill(-pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(err[0]);
  fs::remove_all(home);
  return result;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s PROGRAM REFERENCE [ROUNDS]\n", argv[0]);
    return 2;
  }
  const std::string program = argv[1], bare = argv[2];
  int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  pid_t xvfb = -1;
  std::string display = StartXvfb(xvfb);
  if (display.empty()) {
    std::fprintf(stderr, "cannot start Xvfb\n");
    return 1;
  }
  std::printf(
      "program: fork to the wizard or dashboard in the page's text (asked every %lld ms from its first paint "
      "on); bare window with the same web view settings: fork to first paint; PSS summed over each process "
      "tree after 5 s idle\n",
      static_cast<long long>(kTextPoll.count()));
  std::fflush(stdout);
  // One start of each first to warm the file cache; not counted.
  bool ok = RunOnce(program, display, true) && RunOnce(bare, display, false);
  std::vector<double> pssRatio, readyRatio, ours[4], theirs[4];
  for (int i = 0; ok && i < rounds; ++i) {
    auto a = RunOnce(program, display, true);
    auto b = a ? RunOnce(bare, display, false) : std::nullopt;
    if (!a || !b) {
      ok = false;
      break;
    }
    pssRatio.push_back(a->pssMb / b->pssMb);
    readyRatio.push_back(a->readyMs / b->readyMs);
    for (auto [side, s] : {std::pair{ours, &*a}, std::pair{theirs, &*b}}) {
      side[0].push_back(s->readyMs);
      side[1].push_back(s->paintMs);
      side[2].push_back(s->pssMb);
      side[3].push_back(s->rssMb);
    }
    std::printf(
        "  round %d: program usable %.0f ms (first paint %.0f ms), pss %.1f MB (rss %.1f MB); bare first "
        "paint "
        "%.0f ms, pss %.1f MB (rss %.1f MB)\n",
        i + 1, a->readyMs, a->paintMs, a->pssMb, a->rssMb, b->readyMs, b->pssMb, b->rssMb);
    std::fflush(stdout);
  }
  kill(xvfb, SIGTERM);
  waitpid(xvfb, nullptr, 0);
  if (!ok) return 1;

  std::printf("medians of %d rounds; ratios are medians of the per-round ratios, lower is better\n", rounds);
  std::printf("RESULT desktop_pss_vs_bare %.2f ratio\n", Median(pssRatio));
  std::printf("RESULT desktop_usable_ms_vs_bare %.2f ratio\n", Median(readyRatio));
  std::printf("RESULT desktop_pss_mb %.1f MB\n", Median(ours[2]));
  std::printf("RESULT desktop_bare_pss_mb %.1f MB\n", Median(theirs[2]));
  std::printf("RESULT desktop_usable_ms %.0f ms\n", Median(ours[0]));
  std::printf("RESULT desktop_first_paint_ms %.0f ms\n", Median(ours[1]));
  std::printf("RESULT desktop_bare_first_paint_ms %.0f ms\n", Median(theirs[0]));
  std::printf("RESULT desktop_rss_mb %.1f MB\n", Median(ours[3]));
  return 0;
}
