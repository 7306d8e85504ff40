// A thin RAII layer over libsqlite3: a connection and its prepared statements.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"

namespace kivrel::store::detail {

class Statement;

class Database {
 public:
  // Opens (creating) the file at `path`, in WAL mode with a busy time-out so
  // another process holding the file is waited out rather than failed.
  static Result<std::unique_ptr<Database>> Open(const std::string& path);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Runs one or more statements without parameters.
  Status Exec(const char* sql);
  // A cached statement, reset and with bindings cleared. Not thread-safe:
  // the caller serialises use of the connection.
  Result<Statement*> Prepare(const char* sql);
  Status Close();
  bool IsOpen() const { return db_ != nullptr; }
  sqlite3* handle() const { return db_; }
  Error LastError() const;

 private:
  explicit Database(sqlite3* db) : db_(db) {}
  sqlite3* db_;
  std::map<const char*, std::unique_ptr<Statement>> cache_;
};

class Statement {
 public:
  Statement(Database* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Status BindText(int index, std::string_view value);
  // Empty text binds NULL.
  Status BindTextOrNull(int index, std::string_view value);
  Status BindInt(int index, int64_t value);
  // True when a row is ready, false when done.
  Result<bool> Step();
  void Reset();

  int ColumnType(int col) const { return sqlite3_column_type(stmt_, col); }
  std::string ColumnText(int col) const;
  // Valid until the next step or reset.
  std::string_view ColumnView(int col) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    return text == nullptr ? std::string_view()
                           : std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(stmt_, col)));
  }
  int64_t ColumnInt(int col) const { return sqlite3_column_int64(stmt_, col); }
  const char* ColumnName(int col) const { return sqlite3_column_name(stmt_, col); }

 private:
  Database* db_;
  sqlite3_stmt* stmt_;
};

// Resets a statement on every way out of a scope.
class ResetGuard {
 public:
  explicit ResetGuard(Statement* s) : s_(s) {}
  ~ResetGuard() { s_->Reset(); }
  ResetGuard(const ResetGuard&) = delete;
  ResetGuard& operator=(const ResetGuard&) = delete;

 private:
  Statement* s_;
};

}  // namespace kivrel::store::detail
