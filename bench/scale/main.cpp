// Detection at 10,000, 100,000 and 1,000,000 files: a quiet run over a fully
// recorded tree, a first run over an empty store, the peak memory of both and
// the state file's size per record; and how each grows from 100k to 1M.
// Trees are generated once into the work folder and reused.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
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

// label names the tree ("tree" + label) and the RESULT keys; files and dirs go to EnsureTree.
struct Size {
  std::string label;
  int64_t files;
  int64_t dirs;
};

// Times are medians in ms; the peaks are MiB above the empty-tree baseline.
struct Figures {
  double quietMs = 0;
  double firstMs = 0;
  double firstPeakMB = 0;
  double quietPeakMB = 0;
  double bytesPerRecord = 0;
};

// Wall-clock time of one Run in ms, including the detector's reads of its store.
double timedMs(const bench::Detector& d, int64_t toUpload, int64_t unchanged) {
  const auto start = Clock::now();
  d.Run(toUpload, unchanged);
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

Figures measure(const std::string& work, const Size& size, int runs, long baseKB) {
  const bench::Tree t = bench::EnsureTree(work, "tree" + size.label, size.files, size.dirs);
  // A store that has never synced this tree; detection only reads it.
  const std::string firstDb = work + "/first-" + size.label + ".db";
  // Removed and recreated on every call, so the first-run figures always start from a store that
  // has recorded nothing.
  fs::remove(firstDb);
  if (!store::NewSQLiteStore(firstDb)) bench::Die("first-run db");

  Figures f;
  {
    // Both detectors live only in this block and are gone before the child processes measure peak
    // memory.
    const bench::Detector quiet(t.root, t.db), first(t.root, firstDb);
    quiet.Run(0, t.kept);  // warm-up: page cache, SQLite cache, allocator
    std::vector<double> quiets, firsts;
    // Quiet and first runs alternate within each iteration, so drift on the machine affects both
    // medians alike.
    for (int i = 0; i < runs; ++i) {
      quiets.push_back(timedMs(quiet, 0, t.kept));
      // The first run expects all t.kept files to upload and none unchanged, the reverse of the
      // quiet run.
      firsts.push_back(timedMs(first, t.kept, 0));
    }
    f.quietMs = bench::Median(quiets);
    f.firstMs = bench::Median(firsts);
  }
  using bench::MemoryMode;
  // Subtracts the peak of a run over an empty tree, so the figures show only what the tree and its
  // records add.
  const auto overBase = [baseKB](long kb) { return static_cast<double>(kb - baseKB) / 1024.0; };
  f.firstPeakMB = overBase(bench::ChildPeakKB(MemoryMode::FirstDetect, t.root, firstDb, t.kept));
  f.quietPeakMB = overBase(bench::ChildPeakKB(MemoryMode::Detect, t.root, t.db, t.kept));
  const auto dbBytes = static_cast<double>(fs::file_size(t.db));
  // For example, a 50 MiB state file holding 100,000 records gives 52,428,800 / 100,000 ≈ 524
  // bytes per record.
  f.bytesPerRecord = dbBytes / static_cast<double>(t.kept);
  fs::remove(firstDb);

  fmt::print(
      "{}: {} files in {} folders ({} recorded): quiet run {:.0f} ms, first run {:.0f} ms, peak memory over "
      "an empty run {:.1f} MiB (first) and {:.1f} MiB (quiet), state file {:.1f} MiB ({:.0f} bytes per "
      "record), medians of {} runs\n",
      size.label, t.files, size.dirs, t.kept, f.quietMs, f.firstMs, f.firstPeakMB, f.quietPeakMB,
      dbBytes / (1024.0 * 1024.0), f.bytesPerRecord, runs);
  std::fflush(stdout);
  return f;
}

std::vector<std::string> chosenSizes() {
  // An unset or empty SCALE_SIZES means all three sizes; the given order is kept for both
  // measuring and printing.
  const char* env = std::getenv("SCALE_SIZES");
  std::vector<std::string> out;
  std::stringstream in(env && *env ? env : "10k,100k,1m");
  for (std::string item; std::getline(in, item, ',');) out.push_back(item);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  // Runs before the usage check, so the memory-child arguments are handled before argv is read as
  // WORKDIR and RUNS.
  bench::RunIfMemoryChild(argc, argv);
  if (argc < 2) bench::Die("usage: bench_scale WORKDIR [RUNS]");
  const std::string work = fs::absolute(argv[1]).string();
  // Defaults to 3 runs; any lower or unparsable value becomes 1.
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  fs::create_directories(work);

  // Each size has 100 files per folder: 10,000/100, 100,000/1,000, 1,000,000/10,000.
  const std::map<std::string, Size> known = {
      {"10k", {"10k", 10'000, 100}}, {"100k", {"100k", 100'000, 1'000}}, {"1m", {"1m", 1'000'000, 10'000}}};
  const bench::Tree empty{work + "/empty", work + "/empty.db", 0, 0};
  fs::create_directories(empty.root);
  if (!store::NewSQLiteStore(empty.db)) bench::Die("empty db");
  // The baseline: peak of a detection over an empty folder and an empty store. measure subtracts
  // it from every peak.
  const long baseKB = bench::ChildPeakKB(bench::MemoryMode::Detect, empty.root, empty.db, 0);

  const auto labels = chosenSizes();
  std::map<std::string, Figures> figures;
  for (const auto& label : labels) {
    const auto size = known.find(label);
    // An unknown label stops the program only when the loop reaches it, after the labels before it
    // were measured.
    if (size == known.end()) bench::Die("SCALE_SIZES takes 10k, 100k and 1m, not " + label);
    figures[label] = measure(work, size->second, runs, baseKB);
  }
  for (const auto& label : labels) {
    const Figures& f = figures[label];
    fmt::print("RESULT scale_quiet_ms_{} {:.0f} ms\n", label, f.quietMs);
    fmt::print("RESULT scale_first_detect_ms_{} {:.0f} ms\n", label, f.firstMs);
    // The reported peak is the larger of the first and the quiet run.
    fmt::print("RESULT scale_peak_rss_mb_{} {:.1f} MiB\n", label, std::max(f.firstPeakMB, f.quietPeakMB));
    fmt::print("RESULT scale_bytes_per_file_{} {:.0f} bytes\n", label, f.bytesPerRecord);
  }
  // Growth factors need both the 100k and the 1m figures; with either left out of SCALE_SIZES
  // nothing is printed here.
  if (figures.count("100k") && figures.count("1m")) {
    const auto &small = figures["100k"], &large = figures["1m"];
    // 10x the files: linear is 10, and the aim is no worse than 10.5.
    fmt::print("RESULT scale_quiet_growth_100k_to_1m {:.2f} factor\n", large.quietMs / small.quietMs);
    fmt::print("RESULT scale_first_detect_growth_100k_to_1m {:.2f} factor\n", large.firstMs / small.firstMs);
    // Each side uses the same larger-of-two peak as its own RESULT line.
    fmt::print(
        "RESULT scale_peak_rss_growth_100k_to_1m {:.2f} factor\n",
        std::max(large.firstPeakMB, large.quietPeakMB) / std::max(small.firstPeakMB, small.quietPeakMB));
  }
  return 0;
}
