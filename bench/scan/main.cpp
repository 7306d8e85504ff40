// Change detection of an unchanged, fully recorded tree against find(1) walking
// the same tree, side by side in one run; and the memory detection needs per
// kept file. Trees are generated once with a fixed seed and reused.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "detection.h"
#include "store/sqlite_store.h"
#include "tree.h"

namespace fs = std::filesystem;
using namespace kivrel;
using Clock = std::chrono::steady_clock;

namespace {

// Times fork, exec and the whole walk. find prints each regular file's path, modification time and
// size, so it also stats every file. Output goes to /dev/null, so writing to a terminal is not
// timed. Returns seconds.
double runFind(const std::string& root) {
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::execlp("find", "find", root.c_str(), "-type", "f", "-printf", "%p %T@ %s\n",
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A signal or a non-zero exit stops the benchmark, so a broken walk is never counted as fast.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) bench::Die("find failed");
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void compare(const bench::Tree& t, const std::string& label, int runs) {
  bench::Detector d(t.root, t.db);
  // Warms both sides once before the timed rounds, so neither pays for a cold cache alone.
  d.Run(0, t.kept);  // warm-up: page cache, SQLite cache, allocator
  runFind(t.root);
  std::vector<double> ours, theirs;
  // Detection and find alternate within each round, so disturbances on the machine fall on both.
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    d.Run(0, t.kept);
    ours.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    theirs.push_back(runFind(t.root));
  }
  // The rows detection reads from the store, without the walk or the comparison.
  std::vector<double> listing;
  // Three passes over the store's rows for the folder. Each must count exactly t.kept rows, so the
  // share printed below covers the same records that detection reads.
  for (int i = 0; i < 3; ++i) {
    int64_t rows = 0;
    const auto start = Clock::now();
    if (!d.db->ForEachRowInFolder("bench", t.root, nullptr, [&rows](const store::FolderRow&) { ++rows; }))
      bench::Die("listing");
    listing.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    if (rows != t.kept) bench::Die("listing");
  }
  // The medians are in seconds and are printed ×1e3 as ms.
  const double o = bench::Median(ours), f = bench::Median(theirs);
  fmt::print("{}: the store's rows take {:.1f} ms of the detection's {:.1f} ms ({:.0f}%)\n", label,
             bench::Median(listing) * 1e3, o * 1e3, 100.0 * bench::Median(listing) / o);
  fmt::print("{}: {} files ({} kept), detection median {:.1f} ms, find median {:.1f} ms ({} runs each)\n",
             label, t.files, t.kept, o * 1e3, f * 1e3, runs);
  fmt::print("RESULT detect_{}_vs_find {:.2f} ratio\n", label, o / f);
  // Counts all files in the tree, not only kept ones. For example, 100,000 files in a median of
  // 0.25 s gives 400,000 files/s.
  fmt::print("RESULT detect_{}_files_per_s {:.0f} files/s\n", label, static_cast<double>(t.files) / o);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  bench::RunIfMemoryChild(argc, argv);
  if (argc < 2) bench::Die("usage: bench_scan WORKDIR [RUNS]");
  const std::string work = fs::absolute(argv[1]).string();
  // Defaults to 9 runs and never fewer than 3.
  const int runs = argc > 2 ? std::max(3, std::atoi(argv[2])) : 9;
  fs::create_directories(work);

  // 10 files per folder in both trees: 10,000 in 1,000 and 100,000 in 10,000.
  const bench::Tree t10k = bench::EnsureTree(work, "tree10k", 10000, 1000);
  const bench::Tree t100k = bench::EnsureTree(work, "tree100k", 100000, 10000);
  // An empty folder with an empty store gives the baseline peak that the per-file figures
  // subtract.
  const bench::Tree empty{work + "/empty", work + "/empty.db", 0, 0};
  fs::create_directories(empty.root);
  if (!store::NewSQLiteStore(empty.db)) bench::Die("empty db");

  fmt::print("lower is better for *_vs_find (our median time / find's)\n");
  compare(t10k, "10k", runs);
  compare(t100k, "100k", runs);

  using bench::MemoryMode;
  const long base = bench::ChildPeakKB(MemoryMode::Detect, empty.root, empty.db, 0);
  const long full = bench::ChildPeakKB(MemoryMode::Detect, t100k.root, t100k.db, t100k.kept);
  // Peak of only the store's listing for the 100k tree. Its excess over base is shown per record.
  // For example, 20,000 KiB more gives 20,000 × 1024 / 100,000 ≈ 205 bytes.
  const long listOnly = bench::ChildPeakKB(MemoryMode::ListOnly, t100k.root, t100k.db, t100k.kept);
  fmt::print(
      "peak resident memory (records with 36-character IDs): empty run {} KiB, 100k tree {} KiB, of which "
      "the "
      "store's listing alone {} KiB ({:.0f} bytes per record)\n",
      base, full, listOnly, static_cast<double>(listOnly - base) * 1024.0 / static_cast<double>(t100k.kept));
  fmt::print("RESULT detect_100k_bytes_per_file {:.0f} bytes\n",
             static_cast<double>(full - base) * 1024.0 / static_cast<double>(t100k.kept));
  return 0;
}
