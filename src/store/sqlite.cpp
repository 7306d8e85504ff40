/*
 * Wraps a libsqlite3 connection and its prepared statements. Open sets up the connection, Prepare
 * keeps one Statement per SQL text pointer in cache_ and hands it back reset, and Close clears the
 * cache, finalizing every statement, before closing the connection, since sqlite3_close refuses
 * while prepared statements remain. Statements report their failures through the owning Database's
 * LastError.
 */
#include "store/sqlite.h"

namespace kivrel::store::detail {

namespace {
constexpr int kBusyTimeoutMs = 5000;
}

Result<std::unique_ptr<Database>> Database::Open(const std::string& path) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open may still hand back a handle carrying the message; it is closed either way,
    // and closing a null handle does nothing.
    std::string msg = raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    sqlite3_close_v2(raw);
    return Fail(msg);
  }
  std::unique_ptr<Database> db(new Database(raw));
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  // WAL lets another process read while we write; a file system that cannot
  // do it keeps the default journal, which works too.
  (void)db->Exec("PRAGMA journal_mode=WAL");
  // A forgotten record means a server copy nobody deletes: every commit
  // reaches the disk before it counts.
  (void)db->Exec("PRAGMA synchronous=FULL");
  // Touch the file so that a path that is no database fails here.
  if (auto st = db->Exec("SELECT count(*) FROM sqlite_master"); !st) return Fail(st.error());
  return db;
}

Database::~Database() { (void)Close(); }

Error Database::LastError() const {
  return Error(db_ != nullptr ? sqlite3_errmsg(db_) : "database is closed");
}

Status Database::Exec(const char* sql) {
  if (db_ == nullptr) return Fail("database is closed");
  char* err = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err != nullptr ? err : sqlite3_errmsg(db_);
    sqlite3_free(err);
    return Fail(msg);
  }
  return {};
}

Result<Statement*> Database::Prepare(const char* sql) {
  if (db_ == nullptr) return Fail("database is closed");
  // The key is the text's address, not its contents: equal texts at two addresses get two
  // statements, so callers pass texts that live as long as the connection.
  auto it = cache_.find(sql);
  if (it != cache_.end()) {
    it->second->Reset();
    return it->second.get();
  }
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
    return Fail(LastError());
  }
  auto owned = std::make_unique<Statement>(this, stmt);
  Statement* s = owned.get();
  cache_.emplace(sql, std::move(owned));
  return s;
}

Status Database::Close() {
  if (db_ == nullptr) return {};
  cache_.clear();
  int rc = sqlite3_close(db_);
  // With sqlite3_close a failure leaves db_ set, so Close can be tried again.
  if (rc != SQLITE_OK) return Fail(sqlite3_errmsg(db_));
  db_ = nullptr;
  return {};
}

Status Statement::BindText(int index, std::string_view value) {
  if (sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8) !=
      SQLITE_OK) {
    return Fail(db_->LastError());
  }
  return {};
}

Status Statement::BindTextOrNull(int index, std::string_view value) {
  if (!value.empty()) return BindText(index, value);
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) return Fail(db_->LastError());
  return {};
}

Status Statement::BindInt(int index, int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) return Fail(db_->LastError());
  return {};
}

Result<bool> Statement::Step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return Fail(db_->LastError());
}

void Statement::Reset() {
  sqlite3_reset(stmt_);
  // Clearing bindings makes a reused statement start with NULL parameters, so a missed bind never
  // carries over an earlier value.
  sqlite3_clear_bindings(stmt_);
}

std::string Statement::ColumnText(int col) const {
  const unsigned char* text = sqlite3_column_text(stmt_, col);
  int len = sqlite3_column_bytes(stmt_, col);
  // Text is fetched before its byte count, so the count matches the converted text; a NULL column
  // gives an empty string.
  if (text == nullptr) return {};
  return {reinterpret_cast<const char*>(text), static_cast<size_t>(len)};
}

}  // namespace kivrel::store::detail
