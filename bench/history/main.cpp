// What one page of the history costs with 100,000 records: the count and the
// page statement together, as the page asks for them. The database is made
// once and reused.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "die.h"
#include "store/sqlite_store.h"

namespace fs = std::filesystem;
using namespace kivrel;
using Clock = std::chrono::steady_clock;

namespace {

// Every check and case depends on this count: main refuses a database whose total over both
// collections differs, and last_page's offset is derived from it.
constexpr int kRecords = 100'000;

// Rows written in one transaction on a connection of its own: the store's
// one-record upserts would take minutes with synchronous=FULL.
void fill(const std::string& path) {
  // Uses a connection of its own next to the store's, and one BEGIN/COMMIT around all 100,000
  // inserts. It inserts into synced_files without creating it, so it may only run after the store
  // has opened the same path.
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) bench::Die("cannot open " + path);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  // modified_at is the constant 1; every other column is bound per row.
  sqlite3_prepare_v2(db,
                     "INSERT INTO synced_files (id, local_path, remote_file_id, collection_id, modified_at,"
                     " synced_at, status) VALUES (?1, ?2, ?3, ?4, 1, ?5, ?6)",
                     -1, &st, nullptr);
  for (int i = 0; i < kRecords; ++i) {
    const std::string id = fmt::format("id{}", i);
    // i % 100 spreads the rows over 100 folders of 1,000 each, with six-digit zero-padded names.
    // For example, i = 123 gives "/home/u/docs/dir23/Report 000123.pdf".
    const std::string file = fmt::format("/home/u/docs/dir{}/Report {:06}.pdf", i % 100, i);
    const std::string remote = fmt::format("r{}", i);
    sqlite3_bind_text(st, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, file.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 3, remote.c_str(), -1, SQLITE_TRANSIENT);
    // Every tenth row goes to col-b (10,000 rows) and the rest to col-a.
    sqlite3_bind_text(st, 4, i % 10 == 0 ? "col-b" : "col-a", -1, SQLITE_STATIC);
    // synced_at is distinct per row and runs from 1,700,000,000 to 1,700,099,999.
    sqlite3_bind_int64(st, 5, 1'700'000'000 + i);
    // Every fiftieth row is failed (2,000 rows), so the status sort has two values to order.
    sqlite3_bind_text(st, 6, i % 50 == 0 ? "failed" : "synced", -1, SQLITE_STATIC);
    if (sqlite3_step(st) != SQLITE_DONE) bench::Die(sqlite3_errmsg(db));
    // The reset lets the same statement step again; the next iteration rebinds all six parameters.
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) bench::Die(sqlite3_errmsg(db));
  sqlite3_close(db);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) bench::Die("usage: bench_history DIR [RUNS]");
  const fs::path dir = argv[1];
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
  fs::create_directories(dir);
  const std::string path = (dir / "state.db").string();
  // Tested before the store opens the path, so fresh tells whether the file existed before this
  // run.
  bool fresh = !fs::exists(path);
  auto store = store::NewSQLiteStore(path);
  if (!store) bench::Die(store.error().message());
  if (fresh) fill(path);
  store::HistoryQuery everything;
  everything.Collections = {"col-a", "col-b"};
  // A failed query or any total other than kRecords stops the program, so a foreign or half-filled
  // file is never timed.
  if (auto all = (*store)->QuerySyncedFiles(everything); !all || all->Total != kRecords)
    bench::Die(fmt::format("{} holds other data; remove it", path));

  struct Case {
    const char* name;
    std::function<void(store::HistoryQuery&)> set;
  };
  using S = store::HistorySort;
  // Each case starts from a query over both collections and changes one setting; "newest" keeps
  // the query's defaults. For last_page the offset is 100,000 − 100 = 99,900.
  const std::vector<Case> cases = {
      {"newest", [](store::HistoryQuery&) {}},
      {"name", [](store::HistoryQuery& q) { q.Sort = S::Name, q.Descending = false; }},
      {"status", [](store::HistoryQuery& q) { q.Sort = S::Status; }},
      {"collection", [](store::HistoryQuery& q) { q.Sort = S::Collection; }},
      {"last_page", [](store::HistoryQuery& q) { q.Offset = kRecords - 100; }},
      {"search", [](store::HistoryQuery& q) { q.Search = "report 00123"; }},
      {"folder", [](store::HistoryQuery& q) { q.Folder = "/home/u/docs/dir42"; }},
  };
  for (const auto& c : cases) {
    std::vector<double> ms;
    for (int r = 0; r < runs; ++r) {
      store::HistoryQuery q;
      q.Collections = {"col-a", "col-b"};
      c.set(q);
      auto start = Clock::now();
      auto page = (*store)->QuerySyncedFiles(q);
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      // A page with no records counts as a failure, so a query that matches nothing is not
      // reported as fast.
      if (!page || page->Records.empty()) bench::Die(fmt::format("{}: no page", c.name));
    }
    std::ranges::sort(ms);
    // For 9 runs this is the fifth smallest; for an even count it is the upper of the two middle
    // values.
    fmt::print("RESULT history_page_{}_ms {:.1f} ms\n", c.name, ms[ms.size() / 2]);
  }
  return 0;
}
