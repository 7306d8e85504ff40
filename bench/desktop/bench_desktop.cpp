// Starts a desktop program several times under one Xvfb and measures, per
// start, the time from the fork to the page's first paint and, once idle, the
// resident memory of the program and every process below it (the web view's
// own processes). Prints the medians and the ratios to the reference.
//
// usage: bench_desktop PROGRAM REFERENCE [RUNS]
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Sample {
  double paintMs = 0;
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

std::optional<Sample> RunOnce(const std::string& program, const std::string& display) {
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
  int err[2];
  if (pipe2(err, O_CLOEXEC) != 0) return std::nullopt;
  auto started = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    dup2(err[1], 2);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    execve(program.c_str(), argv, envp.data());
    _exit(127);
  }
  close(err[1]);

  std::optional<Sample> sample;
  std::string buffer;
  pollfd p{err[0], POLLIN, 0};
  auto deadline = started + 120s;
  while (Clock::now() < deadline) {
    if (poll(&p, 1, 200) <= 0) continue;
    char chunk[4096];
    ssize_t n = read(err[0], chunk, sizeof chunk);
    if (n <= 0) break;
    buffer.append(chunk, static_cast<size_t>(n));
    if (buffer.find("kivrel-trace first-paint") != std::string::npos) {
      sample = Sample{};
      sample->paintMs = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
      break;
    }
  }
  if (sample) {
    // Let startup and the page settle, draining the pipe meanwhile.
    auto idleUntil = Clock::now() + 5s;
    while (Clock::now() < idleUntil) {
      if (poll(&p, 1, 200) > 0) {
        char chunk[4096];
        if (read(err[0], chunk, sizeof chunk) <= 0) break;
      }
    }
    long rssKb = 0, pssKb = 0;
    for (pid_t member : Tree(pid)) {
      rssKb += ProcField("/proc/" + std::to_string(member) + "/status", "VmRSS");
      pssKb += ProcField("/proc/" + std::to_string(member) + "/smaps_rollup", "Pss");
    }
    sample->rssMb = static_cast<double>(rssKb) / 1024.0;
    sample->pssMb = static_cast<double>(pssKb) / 1024.0;
  } else {
    std::fprintf(stderr, "no first paint from %s; its output:\n%s\n", program.c_str(), buffer.c_str());
  }
  kill(-pid, SIGTERM);
  for (int i = 0; i < 100 && waitpid(pid, nullptr, WNOHANG) == 0; ++i) std::this_thread::sleep_for(50ms);
  kill(-pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(err[0]);
  fs::remove_all(home);
  return sample;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Medians {
  double paintMs, rssMb, pssMb;
};

std::optional<Medians> Measure(const std::string& program, const std::string& display, int runs) {
  std::vector<double> paint, rss, pss;
  // One start first to warm the file cache; not counted.
  RunOnce(program, display);
  for (int i = 0; i < runs; ++i) {
    auto s = RunOnce(program, display);
    if (!s) return std::nullopt;
    std::printf("  %s run %d: first paint %.0f ms, idle rss %.1f MB (pss %.1f MB)\n",
                fs::path(program).filename().c_str(), i + 1, s->paintMs, s->rssMb, s->pssMb);
    std::fflush(stdout);
    paint.push_back(s->paintMs);
    rss.push_back(s->rssMb);
    pss.push_back(s->pssMb);
  }
  return Medians{Median(paint), Median(rss), Median(pss)};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s PROGRAM REFERENCE [RUNS]\n", argv[0]);
    return 2;
  }
  int runs = argc > 3 ? std::atoi(argv[3]) : 5;
  pid_t xvfb = -1;
  std::string display = StartXvfb(xvfb);
  if (display.empty()) {
    std::fprintf(stderr, "cannot start Xvfb\n");
    return 1;
  }
  auto ours = Measure(argv[1], display, runs);
  auto bare = Measure(argv[2], display, runs);
  kill(xvfb, SIGTERM);
  waitpid(xvfb, nullptr, 0);
  if (!ours || !bare) return 1;

  std::printf("desktop program: medians of %d starts; reference: a bare GTK window with a web view\n", runs);
  std::printf("  reference: first paint %.0f ms, idle rss %.1f MB (pss %.1f MB)\n", bare->paintMs,
              bare->rssMb, bare->pssMb);
  std::printf("  desktop idle pss (shared pages split): %.1f MB\n", ours->pssMb);
  std::printf("ratios: lower is better; 1.0 means no cost beyond a bare web view\n");
  std::printf("RESULT desktop_idle_rss_mb %.1f MB\n", ours->rssMb);
  std::printf("RESULT first_paint_ms %.0f ms\n", ours->paintMs);
  std::printf("RESULT desktop_idle_rss_vs_bare_webview %.2f ratio\n", ours->rssMb / bare->rssMb);
  std::printf("RESULT first_paint_vs_bare_webview %.2f ratio\n", ours->paintMs / bare->paintMs);
  return 0;
}
