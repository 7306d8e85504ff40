// Registers a tree of directories through the watcher and through bare
// inotify_add_watch calls on the same directories, in alternating rounds, and
// measures the delay from a change to its trigger with the product's quiet
// period. Usage: bench_watch [DIRS] [ROUNDS] [TRIGGERS]
#include <stdlib.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "config/shared_config.h"
#include "logger/logger.h"
#include "watcher/watcher.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Returns 0 for an empty list.
double Min(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

// For an even count this takes the upper of the two middle values; an empty list gives 0.
double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A two-level tree: `dirs` directories in total below the root.
std::vector<std::string> MakeTree(const std::string& root, int dirs) {
  // Groups of up to 100: each top directory dN is followed by up to 99 subdirectories sN until
  // dirs are made. For example, dirs = 250 gives d0 and d1 with 99 each and d2 with 49. The root
  // is returned first, so the result holds dirs + 1 paths.
  fs::create_directories(root);
  std::vector<std::string> all{root};
  const int perTop = 100;
  for (int made = 0, top = 0; made < dirs; ++top) {
    const std::string t = root + "/d" + std::to_string(top);
    fs::create_directory(t);
    all.push_back(t);
    ++made;
    for (int i = 0; i < perTop - 1 && made < dirs; ++i, ++made) {
      const std::string s = t + "/s" + std::to_string(i);
      fs::create_directory(s);
      all.push_back(s);
    }
  }
  return all;
}

// Times only the inotify_add_watch calls, not creating or closing the instance. Any failure ends
// the process.
double RawAddWatch(const std::vector<std::string>& dirs) {
  const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) {
    std::perror("inotify_init1");
    std::exit(1);
  }
  const uint32_t mask = IN_CREATE | IN_MOVED_TO | IN_MODIFY | IN_DELETE | IN_DELETE_SELF | IN_MOVED_FROM |
                        IN_MOVE_SELF | IN_ATTRIB | IN_ONLYDIR | IN_EXCL_UNLINK;
  const auto t0 = Clock::now();
  for (const auto& d : dirs) {
    if (inotify_add_watch(fd, d.c_str(), mask) < 0) {
      std::perror("inotify_add_watch");
      std::exit(1);
    }
  }
  const auto t1 = Clock::now();
  // Closing the descriptor frees all its watches; Settle waits for that before the next
  // measurement.
  close(fd);
  return Seconds(t1 - t0);
}

// Open inotify instances of this process.
int InotifyInstances() {
  // A descriptor whose link cannot be read yields an empty string and is not counted.
  int n = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(e.path(), ec).string() == "anon_inode:inotify") ++n;
  }
  return n;
}

// Watches held by this process's inotify instances, as the kernel lists them.
size_t WatchesHeld() {
  // The kernel's fdinfo for an inotify descriptor has one "inotify wd:" line per watch.
  size_t n = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(e.path(), ec).string() != "anon_inode:inotify") continue;
    std::ifstream info("/proc/self/fdinfo/" + e.path().filename().string());
    for (std::string line; std::getline(info, line);)
      if (line.rfind("inotify wd:", 0) == 0) ++n;
  }
  return n;
}

// Waits until the previous instance is gone and the kernel had a moment to
// free its watches, so that one measurement does not pay for another.
void Settle() {
  // Polls at most 500 × 10 ms = 5 s for all instances to close, then always waits a further 200
  // ms.
  for (int i = 0; i < 500 && InotifyInstances() > 0; ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(200ms);
}

// Shared between the watcher's callback and main under mu. at holds trigger times in arrival
// order; cv wakes the waiting loop.
struct Triggers {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Clock::time_point> at;
};

}  // namespace

int main(int argc, char** argv) {
  // No lower bounds: the three counts are used as parsed.
  const int dirs = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 9;
  const int samples = argc > 3 ? std::atoi(argv[3]) : 3;

  std::string tmpl = (fs::temp_directory_path() / "kivrel-bench-watch-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string root = tmpl;
  // The temporary tree is removed when main returns, whatever the return path; errors during
  // removal are ignored.
  struct RemoveOnExit {
    std::string path;
    ~RemoveOnExit() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  } cleanup{root};
  const auto all = MakeTree(root + "/tree", dirs);
  std::printf("tree of %zu directories in %s\n", all.size() - 1, root.c_str());

  kivrel::config::Config conf;
  conf.SyncFolders.emplace();
  // The tree below the root is the one sync folder, under the name "bench".
  conf.SyncFolders->push_back({root + "/tree", "bench", std::nullopt});
  auto cfg = std::make_shared<kivrel::config::SharedConfig>(conf);
  auto log = kivrel::logger::Logger::New(1000, nullptr);

  // An untimed pass so the first round does not pay for cold directory lookups.
  RawAddWatch(all);  // warm the directory caches
  std::vector<double> ours, raw;
  for (int r = 0; r < rounds; ++r) {
    // Each measurement begins only after the previous inotify instance is gone.
    Settle();
    raw.push_back(RawAddWatch(all));
    Settle();
    // Built without a trigger callback: these rounds time Start only.
    auto w = kivrel::watcher::Watcher::New(nullptr, cfg, log, nullptr);
    const auto t0 = Clock::now();
    if (auto st = w->Start(kivrel::Context::Background()); !st) {
      std::fprintf(stderr, "watcher start failed: %s\n", st.error().message().c_str());
      return 1;
    }
    ours.push_back(Seconds(Clock::now() - t0));
    // Must equal all.size(), the root included, so the watcher is timed for the same registrations
    // as the bare calls.
    if (const size_t held = WatchesHeld(); held != all.size()) {
      std::fprintf(stderr, "the watcher holds %zu watches, expected %zu\n", held, all.size());
      return 1;
    }
    w->Stop();
    std::printf("round %d: watcher Start %.1f ms, bare inotify_add_watch %.1f ms\n", r + 1, ours.back() * 1e3,
                raw.back() * 1e3);
  }
  // Shows only entries whose level is not "info", such as problems during the rounds.
  for (const auto& e : log->GetLogs())
    if (e.Level != "info") std::printf("log: %s\n", e.Message.c_str());

  // Change to trigger, with the product's quiet period.
  auto got = std::make_shared<Triggers>();
  // Records the time of each trigger and wakes main; the path argument is ignored.
  auto w = kivrel::watcher::Watcher::New(nullptr, cfg, log, [got](const std::string&) {
    std::lock_guard lock(got->mu);
    got->at.push_back(Clock::now());
    got->cv.notify_all();
  });
  if (!w->Start(kivrel::Context::Background())) return 1;
  std::vector<double> delays;
  for (int i = 0; i < samples; ++i) {
    // Each sample writes into a different directory, starting halfway through the list.
    const std::string file = all[all.size() / 2 + static_cast<size_t>(i)] + "/changed.txt";
    const auto t0 = Clock::now();
    std::ofstream(file) << "x";
    std::unique_lock lock(got->mu);
    // Waits until trigger i has been recorded, so the i-th change is matched with the i-th
    // trigger.
    if (!got->cv.wait_for(lock, 60s, [&] { return got->at.size() > static_cast<size_t>(i); })) {
      std::fprintf(stderr, "no trigger within 60 s\n");
      return 1;
    }
    // The delay includes the watcher's quiet period, which is subtracted for the last RESULT.
    delays.push_back(Seconds(got->at[static_cast<size_t>(i)] - t0));
    std::printf("change %d: trigger after %.1f ms\n", i + 1, delays.back() * 1e3);
  }
  w->Stop();

  // Best of the rounds: on a shared machine the fastest round is the one
  // least disturbed by others.
  const double ratio = Min(ours) / Min(raw);
  std::vector<double> paired;
  for (size_t i = 0; i < ours.size(); ++i) paired.push_back(ours[i] / raw[i]);
  const double delay = Median(delays) * 1e3;
  std::printf(
      "best watcher Start %.1f ms, best bare inotify_add_watch %.1f ms, median of the rounds' ratios %.2f\n",
      Min(ours) * 1e3, Min(raw) * 1e3, Median(paired));
  std::printf(
      "watch_10k_vs_raw: lower is better (1 = as fast as the bare calls); trigger delay: lower is better, "
      "the quiet period is %lld ms\n",
      static_cast<long long>(kivrel::watcher::Watcher::kQuietPeriod.count()));
  std::printf("RESULT watch_10k_vs_raw %.2f ratio\n", ratio);
  std::printf("RESULT watch_10k_vs_raw_median %.2f ratio\n", Median(paired));
  std::printf("RESULT watch_change_to_trigger %.1f ms\n", delay);
  // The trigger delay minus the quiet period, both in ms, is the time the watcher adds beyond its
  // deliberate wait.
  std::printf("RESULT watch_trigger_beyond_quiet %.1f ms\n",
              delay - static_cast<double>(kivrel::watcher::Watcher::kQuietPeriod.count()));
  return 0;
}
