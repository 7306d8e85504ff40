// Change detection of an unchanged, fully recorded tree against find(1) walking
// the same tree, side by side in one run; and the memory detection needs per
// kept file. Trees are generated once with a fixed seed and reused.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "logger/logger.h"
#include "store/sqlite_store.h"
#include "sync/engine.h"

namespace fs = std::filesystem;
using namespace kivrel;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::array<const char*, 14> kListed = {".pdf",  ".txt",  ".md",   ".markdown", ".docx",
                                                 ".xlsx", ".pptx", ".rtf",  ".html",     ".htm",
                                                 ".xml",  ".csv",  ".json", ".eml"};
constexpr std::array<const char*, 12> kUnlisted = {".jpg", ".png", ".zip", ".mp3", ".mov", ".exe",
                                                   ".tmp", ".psd", ".dll", ".bak", ".log", ".gif"};
constexpr std::array<const char*, 24> kWords = {
    "Report",  "Invoice", "meeting notes", "Budget", "draft",     "Final",   "Q3",       "summary",
    "Project", "plan",    "Contract",      "scan",   "IMG",       "backup",  "Archive",  "Präsentation",
    "minutes", "review",  "customer",      "data",   "Übersicht", "roadmap", "handbook", "export"};

[[noreturn]] void die(const std::string& what) {
  fmt::print(stderr, "bench_scan: {}\n", what);
  std::exit(1);
}

std::string randomName(std::mt19937_64& rng, size_t serial) {
  std::uniform_int_distribution<size_t> word(0, kWords.size() - 1), count(1, 3), sep(0, 2);
  std::string name;
  const size_t n = count(rng);
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) name += " _-"[sep(rng)];
    name += kWords[word(rng)];
  }
  return fmt::format("{} {:05}", name, serial);
}

// A version 4 UUID in text form (36 characters), the shape of real record IDs.
std::string uuid(std::mt19937_64& rng) {
  const uint64_t hi = rng(), lo = rng();
  return fmt::format("{:08x}-{:04x}-4{:03x}-{:x}{:03x}-{:012x}", hi >> 32, (hi >> 16) & 0xffff, hi & 0xfff,
                     8 | ((lo >> 60) & 3), (lo >> 48) & 0xfff, lo & 0xffffffffffffULL);
}

struct Tree {
  std::string root;
  std::string db;
  int64_t files = 0;
  int64_t kept = 0;
};

// Builds `files` files in `dirs` directories (root included), at most 8 levels
// deep, half of them with a listed extension, and a state database that holds
// every kept file as unchanged. Reuses an earlier build with the same shape.
Tree ensureTree(const std::string& work, const std::string& name, int64_t files, int64_t dirs) {
  Tree t{work + "/" + name, work + "/" + name + ".db", files, 0};
  // A new marker name whenever the records change shape, so older trees are rebuilt.
  const std::string marker = work + "/" + name + ".uuid-ids.done";
  if (std::ifstream in(marker); in && (in >> t.kept)) return t;

  fmt::print("generating {} files in {} directories under {} ...\n", files, dirs, t.root);
  std::fflush(stdout);
  fs::remove_all(t.root);
  fs::remove(t.db);
  std::mt19937_64 rng(20240305);
  std::vector<std::pair<std::string, int>> allDirs = {{t.root, 0}};
  fs::create_directories(t.root);
  for (int64_t i = 1; i < dirs; ++i) {
    for (;;) {
      auto& parent = allDirs[std::uniform_int_distribution<size_t>(0, allDirs.size() - 1)(rng)];
      if (parent.second >= 8) continue;
      std::string path = parent.first + "/" + randomName(rng, static_cast<size_t>(i));
      const int depth = parent.second + 1;
      if (::mkdir(path.c_str(), 0755) != 0) die("mkdir " + path);
      allDirs.emplace_back(std::move(path), depth);
      break;
    }
  }

  {
    auto opened = store::NewSQLiteStore(t.db);  // creates the schema
    if (!opened) die(opened.error().message());
  }
  sqlite3* db = nullptr;
  if (sqlite3_open(t.db.c_str(), &db) != SQLITE_OK) die("open db");
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO synced_files (id, local_path, remote_file_id, collection_id, modified_at, "
                     "synced_at, status) VALUES (?, ?, ?, 'bench', ?, ?, 'synced')",
                     -1, &ins, nullptr);
  std::uniform_int_distribution<int64_t> mtime(1500000000, 1700000000), size(0, 4 << 20);
  std::mt19937_64 idRng(7);  // apart from `rng`, so the tree keeps its shape
  for (int64_t i = 0; i < files; ++i) {
    const auto& dir = allDirs[std::uniform_int_distribution<size_t>(0, allDirs.size() - 1)(rng)].first;
    const bool listed = (i % 2) == 0;
    const char* ext = listed ? kListed[static_cast<size_t>(i / 2) % kListed.size()]
                             : kUnlisted[static_cast<size_t>(i / 2) % kUnlisted.size()];
    const std::string path = dir + "/" + randomName(rng, static_cast<size_t>(i)) + ext;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0 || ::ftruncate(fd, size(rng)) != 0) die("create " + path);
    const int64_t secs = mtime(rng);
    struct timespec ts[2] = {{secs, 0}, {secs, 123456789}};
    ::futimens(fd, ts);
    ::close(fd);
    if (!listed) continue;
    ++t.kept;
    const std::string id = uuid(idRng), remote = uuid(idRng);
    sqlite3_bind_text(ins, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 2, path.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 3, remote.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(ins, 4, secs);
    sqlite3_bind_int64(ins, 5, 1700000000 + i);
    if (sqlite3_step(ins) != SQLITE_DONE) die("insert");
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  std::ofstream(marker) << t.kept << "\n";
  return t;
}

struct Detector {
  std::shared_ptr<store::SQLiteStore> db;
  std::shared_ptr<sync::Engine> engine;
  std::string root;

  Detector(const std::string& rootPath, const std::string& dbPath) : root(rootPath) {
    auto opened = store::NewSQLiteStore(dbPath);
    if (!opened) die(opened.error().message());
    db = *opened;
    static std::FILE* devnull = std::fopen("/dev/null", "w");
    engine = sync::NewEngine(nullptr, db, logger::Logger::New(1000, devnull));
  }

  // One detection; checks that the tree was found unchanged.
  void run(int64_t wantUnchanged) const {
    auto changes = engine->detectChangesForFolder(Context(), config::DefaultConfig(),
                                                  config::SyncFolder{root, "bench", std::nullopt});
    if (!changes) die(changes.error().message());
    if (!changes->ToUpload.empty() || !changes->ToDelete.empty() || changes->Unchanged != wantUnchanged) {
      die(fmt::format("tree not unchanged: {} to upload, {} to delete, {} unchanged (want {})",
                      changes->ToUpload.size(), changes->ToDelete.size(), changes->Unchanged, wantUnchanged));
    }
  }
};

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
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die("find failed");
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Peak resident memory of a child process that opens the store and detects once.
long childPeakKB(const std::string& self, const std::string& mode, const std::string& root,
                 const std::string& db, int64_t kept) {
  int pipefd[2];
  if (::pipe(pipefd) != 0) die("pipe");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipefd[1], 1);
    const std::string keptText = std::to_string(kept);
    ::execl(self.c_str(), self.c_str(), mode.c_str(), root.c_str(), db.c_str(), keptText.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipefd[1]);
  char buf[64] = {};
  const ssize_t n = ::read(pipefd[0], buf, sizeof buf - 1);
  ::close(pipefd[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (n <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) die("memory child failed");
  return std::stol(buf);
}

void compare(const Tree& t, const std::string& label, int runs) {
  Detector d(t.root, t.db);
  d.run(t.kept);  // warm-up: page cache, SQLite cache, allocator
  runFind(t.root);
  std::vector<double> ours, theirs;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    d.run(t.kept);
    ours.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    theirs.push_back(runFind(t.root));
  }
  // The rows detection reads from the store, without the walk or the comparison.
  std::vector<double> listing;
  for (int i = 0; i < 3; ++i) {
    int64_t rows = 0;
    const auto start = Clock::now();
    if (!d.db->ForEachRowInFolder("bench", t.root, nullptr, [&rows](const store::FolderRow&) { ++rows; }))
      die("listing");
    listing.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    if (rows != t.kept) die("listing");
  }
  const double o = median(ours), f = median(theirs);
  fmt::print("{}: the store's rows take {:.1f} ms of the detection's {:.1f} ms ({:.0f}%)\n", label,
             median(listing) * 1e3, o * 1e3, 100.0 * median(listing) / o);
  fmt::print("{}: {} files ({} kept), detection median {:.1f} ms, find median {:.1f} ms ({} runs each)\n",
             label, t.files, t.kept, o * 1e3, f * 1e3, runs);
  fmt::print("RESULT detect_{}_vs_find {:.2f} ratio\n", label, o / f);
  fmt::print("RESULT detect_{}_files_per_s {:.0f} files/s\n", label, static_cast<double>(t.files) / o);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && (std::string(argv[1]) == "--memory" || std::string(argv[1]) == "--memory-list")) {
    Detector d(argv[2], argv[3]);
    if (std::string(argv[1]) == "--memory") {
      d.run(std::stoll(argv[4]));
    } else {
      // Only the store's listing, to tell its share from the walk's.
      auto listed = d.db->ListSyncedFilesInFolder("bench", d.root);
      if (!listed || static_cast<int64_t>(listed->size()) != std::stoll(argv[4])) die("listing");
    }
    // VmHWM belongs to this program's own memory map; ru_maxrss would carry
    // the parent's peak over fork and exec.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmHWM:", 0) == 0) {
        fmt::print("{}\n", std::stol(line.substr(6)));
        return 0;
      }
    }
    die("no VmHWM");
  }
  if (argc < 2) die("usage: bench_scan WORKDIR [RUNS]");
  const std::string work = fs::absolute(argv[1]).string();
  const int runs = argc > 2 ? std::max(3, std::atoi(argv[2])) : 9;
  fs::create_directories(work);

  const Tree t10k = ensureTree(work, "tree10k", 10000, 1000);
  const Tree t100k = ensureTree(work, "tree100k", 100000, 10000);
  const Tree empty{work + "/empty", work + "/empty.db", 0, 0};
  fs::create_directories(empty.root);
  if (!store::NewSQLiteStore(empty.db)) die("empty db");

  fmt::print("lower is better for *_vs_find (our median time / find's)\n");
  compare(t10k, "10k", runs);
  compare(t100k, "100k", runs);

  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const long base = childPeakKB(self, "--memory", empty.root, empty.db, 0);
  const long full = childPeakKB(self, "--memory", t100k.root, t100k.db, t100k.kept);
  const long listOnly = childPeakKB(self, "--memory-list", t100k.root, t100k.db, t100k.kept);
  fmt::print(
      "peak resident memory (records with 36-character IDs): empty run {} KiB, 100k tree {} KiB, of which "
      "the "
      "store's listing alone {} KiB ({:.0f} bytes per record)\n",
      base, full, listOnly, static_cast<double>(listOnly - base) * 1024.0 / static_cast<double>(t100k.kept));
  fmt::print("RESULT detect_100k_bytes_per_file {:.0f} bytes\n",
             static_cast<double>(full - base) * 1024.0 / static_cast<double>(t100k.kept));
  return 0;
}
