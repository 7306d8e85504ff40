/*
 * Keeps the sync program's state in one SQLite database: a record per synced file, queued server
 * deletes, per-folder guards, found problems, collection names and a capped list of recent
 * changes. Public methods take mu_ before touching the database or journal and use the cached
 * statements of detail::Database; helpers whose names end in Locked expect mu_ held. BeginBatch
 * opens a long transaction that later writes join, atomicallyLocked turns their own transactions
 * into savepoints within it, and CommitBatch trims recent changes and commits. An UploadJournal
 * beside the file lists uploads in flight, and recoverJournalLocked turns answered but unrecorded
 * server copies into pending deletes at open and after a failed commit.
 */
#include "store/sqlite_store.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <ctime>
#include <functional>
#include <set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "store/private_files.h"
#include "store/sqlite.h"

namespace kivrel::store {
namespace {

// A record's file name: the path after its last '/' or '\'. The history
// sorts by it through an index on this very expression.
#define KIVREL_NAME_EXPR \
  "substr(local_path, length(rtrim(local_path, replace(replace(local_path, '/', ''), '\\', ''))) + 1)"

// Runs at every open, so each statement is idempotent; the dropped path index would duplicate the
// one SQLite builds for local_path's UNIQUE constraint, which lookups by path use.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS synced_files (
    id TEXT PRIMARY KEY,
    local_path TEXT NOT NULL UNIQUE,
    remote_file_id TEXT,
    collection_id TEXT NOT NULL,
    modified_at INTEGER NOT NULL,
    synced_at INTEGER NOT NULL,
    status TEXT DEFAULT 'synced',
    size INTEGER NOT NULL DEFAULT -1,
    modified_nanos INTEGER NOT NULL DEFAULT 0,
    content_digest TEXT
);
DROP INDEX IF EXISTS idx_synced_files_path;
CREATE INDEX IF NOT EXISTS idx_synced_files_collection ON synced_files(collection_id);
CREATE INDEX IF NOT EXISTS idx_synced_files_synced_at ON synced_files(synced_at);
CREATE INDEX IF NOT EXISTS idx_synced_files_status ON synced_files(status COLLATE NOCASE);
CREATE TABLE IF NOT EXISTS recent_changes (
    id INTEGER PRIMARY KEY,
    at INTEGER NOT NULL,
    folder TEXT NOT NULL,
    local_path TEXT NOT NULL,
    kind TEXT NOT NULL,
    reason TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS pending_deletes (
    remote_file_id TEXT PRIMARY KEY,
    collection_id TEXT NOT NULL,
    local_path TEXT NOT NULL,
    queued_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS folder_guards (
    folder_path TEXT PRIMARY KEY,
    has_identity INTEGER NOT NULL DEFAULT 0,
    volume INTEGER NOT NULL DEFAULT 0,
    file_index INTEGER NOT NULL DEFAULT 0,
    is_link INTEGER NOT NULL DEFAULT 0,
    accept_identity INTEGER NOT NULL DEFAULT 0,
    hold_state INTEGER NOT NULL DEFAULT 0,
    hold_key TEXT NOT NULL DEFAULT '',
    hold_count INTEGER NOT NULL DEFAULT 0,
    hold_examples TEXT NOT NULL DEFAULT '[]',
    move_from TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS collection_names (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS problems (
    local_path TEXT PRIMARY KEY,
    file TEXT NOT NULL,
    folder TEXT NOT NULL,
    message TEXT NOT NULL,
    time INTEGER NOT NULL
);
)sql";

// Indexes the same expression text the history's name sort orders by, so the planner can walk it;
// e.g. 'a/b\c.txt' loses its separators, rtrim then strips the trailing 'c.txt' to leave 'a/b\' of
// length 4, and substr from 5 gives 'c.txt'; a path with no separator yields itself.
constexpr const char* kNameIndex =
    "CREATE INDEX IF NOT EXISTS idx_synced_files_name ON synced_files(" KIVREL_NAME_EXPR " COLLATE NOCASE)";

// Databases made before sizes and nanosecond times were kept gain the columns
// in place; their rows keep size -1, which the change check knows.
constexpr const char* kAddSizeColumns = R"sql(
ALTER TABLE synced_files ADD COLUMN size INTEGER NOT NULL DEFAULT -1;
ALTER TABLE synced_files ADD COLUMN modified_nanos INTEGER NOT NULL DEFAULT 0;
)sql";

// Databases made before digests were kept gain the column in place (NULL).
constexpr const char* kAddDigestColumn = "ALTER TABLE synced_files ADD COLUMN content_digest TEXT";

// Guards kept before held paths were named gain the column, with none named.
constexpr const char* kAddHoldExamplesColumn =
    "ALTER TABLE folder_guards ADD COLUMN hold_examples TEXT NOT NULL DEFAULT '[]'";

// Guards kept before folders could move between collections gain the column.
constexpr const char* kAddMoveFromColumn =
    "ALTER TABLE folder_guards ADD COLUMN move_from TEXT NOT NULL DEFAULT ''";

// The ten columns in the order readRow and kColumnNames index them; every statement that feeds
// readRow selects exactly this list.
#define KIVREL_COLUMNS                                                                                   \
  "id, local_path, remote_file_id, collection_id, modified_at, synced_at, status, size, modified_nanos," \
  " content_digest"

constexpr const char* kGet = "SELECT " KIVREL_COLUMNS " FROM synced_files WHERE local_path = ?1";
// Conflicts are resolved on local_path, so a path keeps one record and a new write replaces all
// its other columns.
constexpr const char* kUpsert =
    "INSERT INTO synced_files (" KIVREL_COLUMNS
    ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)"
    " ON CONFLICT(local_path) DO UPDATE SET id = excluded.id, remote_file_id = excluded.remote_file_id,"
    " collection_id = excluded.collection_id, modified_at = excluded.modified_at,"
    " synced_at = excluded.synced_at, status = excluded.status, size = excluded.size,"
    " modified_nanos = excluded.modified_nanos, content_digest = excluded.content_digest";
constexpr const char* kDelete = "DELETE FROM synced_files WHERE local_path = ?1";
constexpr const char* kList =
    "SELECT " KIVREL_COLUMNS " FROM synced_files WHERE collection_id = ?1 ORDER BY synced_at DESC";
// A folder's rows (bound by bindFolder). Where letter case does not count
// (kPathsFoldCase) no byte range can say which paths are below a folder:
// kInFolderFunction decides, by the collection's rows.
#ifdef _WIN32
#define KIVREL_IN_FOLDER " FROM synced_files WHERE collection_id = ?1 AND kivrel_in_folder(local_path, ?2)"
#else
// Below a folder means prefix <= path < upper, with ?3 the folder itself; e.g. folder '/a' gives
// ['/a/', '/a0') and '/a', which admits '/a/x' but not '/ab' or '/a.txt'.
#define KIVREL_IN_FOLDER                                                                                     \
  " FROM synced_files WHERE collection_id = ?1 AND ((local_path >= ?2 AND local_path < ?4) OR local_path = " \
  "?3)"
#endif
constexpr const char* kInFolderFunction = "kivrel_in_folder";
constexpr const char* kListInFolder = "SELECT " KIVREL_COLUMNS KIVREL_IN_FOLDER " ORDER BY synced_at DESC";
// The CAST to BLOB makes length count bytes, not characters, and coalesce turns the empty folder's
// NULL sum into 0.
constexpr const char* kFolderSize =
    "SELECT count(*), coalesce(sum(length(CAST(local_path AS BLOB))), 0)" KIVREL_IN_FOLDER;
// rowid lets a caller fetch chosen rows later through GetSyncedFilesByRowID.
constexpr const char* kFolderRows =
    "SELECT rowid, local_path, modified_at, modified_nanos, size" KIVREL_IN_FOLDER;
#undef KIVREL_IN_FOLDER
constexpr const char* kGetByRowID = "SELECT " KIVREL_COLUMNS " FROM synced_files WHERE rowid = ?1";
constexpr const char* kListAll = "SELECT " KIVREL_COLUMNS " FROM synced_files ORDER BY synced_at DESC";
// OR IGNORE: queuing a server id already queued keeps the first entry and its time.
constexpr const char* kAddPending =
    "INSERT OR IGNORE INTO pending_deletes (remote_file_id, collection_id, local_path, queued_at)"
    " VALUES (?1, ?2, ?3, ?4)";
// Oldest first; rowid breaks ties between entries queued in the same second.
constexpr const char* kListPending =
    "SELECT remote_file_id, collection_id, local_path FROM pending_deletes ORDER BY queued_at, rowid";
// ?1 is a JSON array of ids; the rows returned are those ids some record already names.
constexpr const char* kRecordedAmong =
    "SELECT remote_file_id FROM synced_files WHERE remote_file_id IN (SELECT value FROM json_each(?1))";
constexpr const char* kGetGuard =
    "SELECT has_identity, volume, file_index, is_link, accept_identity, hold_state, hold_key, hold_count,"
    " hold_examples, move_from FROM folder_guards WHERE folder_path = ?1";
// REPLACE swaps the whole guard row for the folder.
constexpr const char* kSaveGuard =
    "INSERT OR REPLACE INTO folder_guards (folder_path, has_identity, volume, file_index, is_link,"
    " accept_identity, hold_state, hold_key, hold_count, hold_examples, move_from)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)";
constexpr const char* kRemovePending = "DELETE FROM pending_deletes WHERE remote_file_id = ?1";
constexpr const char* kListProblems =
    "SELECT local_path, file, folder, message, time FROM problems ORDER BY time, rowid";
constexpr const char* kSaveProblem =
    "INSERT OR REPLACE INTO problems (local_path, file, folder, message, time) VALUES (?1, ?2, ?3, ?4, ?5)";
constexpr const char* kDropProblem = "DELETE FROM problems WHERE local_path = ?1";
constexpr const char* kDropFolderProblems = "DELETE FROM problems WHERE folder = ?1";
constexpr const char* kDropGuard = "DELETE FROM folder_guards WHERE folder_path = ?1";

// Recent changes. Row IDs grow by one and only the oldest are dropped, so the
// newest N are those above max(id) - N: a trim is one range delete.
constexpr const char* kAddChange =
    "INSERT INTO recent_changes (at, folder, local_path, kind, reason) VALUES (?1, ?2, ?3, ?4, ?5)";
constexpr const char* kMarkFailed = "UPDATE synced_files SET status = 'failed' WHERE local_path = ?1";
// E.g. with max(id) 1000 and ?1 = 200 it deletes ids up to 800, leaving the 200 newest; on an
// empty table max is NULL and nothing is deleted.
constexpr const char* kTrimChanges =
    "DELETE FROM recent_changes WHERE id <= (SELECT max(id) FROM recent_changes) - ?1";
// An empty kind or pattern turns that filter off; patterns escape their wildcards with a
// backslash, as containsPattern writes them.
#define KIVREL_CHANGES_WHERE \
  " FROM recent_changes WHERE (?1 = '' OR kind = ?1) AND (?2 = '' OR local_path LIKE ?2 ESCAPE '\\')"
constexpr const char* kCountChanges = "SELECT count(*)" KIVREL_CHANGES_WHERE;
constexpr const char* kPageChanges =
    "SELECT at, folder, local_path, kind, reason" KIVREL_CHANGES_WHERE " ORDER BY id DESC LIMIT ?3 OFFSET ?4";
#undef KIVREL_CHANGES_WHERE

// The history's filters. The collection list is one JSON array bound as text;
// the unary plus keeps the planner on the sort's index instead of the
// collection one, so a page costs a walk of that index, never a full sort.
// ?3..?5 is a folder's range (folderRange); where letter case does not count
// kivrel_in_folder decides by the prefix alone.
constexpr const char* kHistoryFolderFilter =
    kPathsFoldCase ? " AND (?3 = '' OR kivrel_in_folder(local_path, ?3))"
                   : " AND (?3 = '' OR (local_path >= ?3 AND local_path < ?4) OR local_path = ?5)";
// ?1 is the JSON list of allowed collections, ?2 one collection or '' for all, ?3..?5 the folder,
// ?6 the search pattern; the count and every page share this text, so totals and pages agree.
const std::string kHistoryWhere =
    std::string(
        " FROM synced_files WHERE +collection_id IN (SELECT value FROM json_each(?1))"
        " AND (?2 = '' OR collection_id = ?2)") +
    kHistoryFolderFilter + " AND (?6 = '' OR local_path LIKE ?6 ESCAPE '\\')";
const std::string kHistoryCount = std::string("SELECT count(*)") + kHistoryWhere;

// One statement per sort and direction, made once so the statement cache,
// keyed by the text's address, keeps them.
const std::array<std::string, 8> kHistoryPages = [] {
  // Index i / 2 picks the sort key and i % 2 the direction: e.g. i = 3 is the name expression
  // descending. rowid in the same direction makes the order total, so offsets neither repeat nor
  // skip rows with equal keys.
  constexpr std::array<const char*, 4> kSortKeys = {"synced_at", KIVREL_NAME_EXPR " COLLATE NOCASE",
                                                    "status COLLATE NOCASE", "collection_id"};
  std::array<std::string, 8> out;
  for (size_t i = 0; i < out.size(); ++i) {
    const char* dir = i % 2 ? " DESC" : " ASC";
    out[i] = std::string("SELECT " KIVREL_COLUMNS) + kHistoryWhere + " ORDER BY " + kSortKeys[i / 2] + dir +
             ", rowid" + dir + " LIMIT ?7 OFFSET ?8";
  }
  return out;
}();

#undef KIVREL_COLUMNS
#undef KIVREL_NAME_EXPR

// Names for error messages, in KIVREL_COLUMNS's order.
constexpr const char* kColumnNames[] = {
    "id",        "local_path", "remote_file_id", "collection_id",  "modified_at",
    "synced_at", "status",     "size",           "modified_nanos", "content_digest"};

std::string_view typeName(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "integer";
    case SQLITE_FLOAT:
      return "real";
    case SQLITE_TEXT:
      return "text";
    case SQLITE_BLOB:
      return "blob";
    default:
      return "NULL";
  }
}

// NULL is an error for columns the schema declares NOT NULL and an empty string for remote_file_id
// and content_digest; other types come back as SQLite's text conversion.
Result<std::string> textColumn(const detail::Statement& s, int col, bool nullable) {
  if (s.ColumnType(col) == SQLITE_NULL) {
    if (nullable) return std::string();
    return Failf("column {} ({}): converting NULL to string is unsupported", col, kColumnNames[col]);
  }
  return s.ColumnText(col);
}

// `named` is the column's place in KIVREL_COLUMNS, for the message.
Result<int64_t> intColumn(const detail::Statement& s, int col, int named) {
  const int type = s.ColumnType(col);
  if (type == SQLITE_INTEGER) return s.ColumnInt(col);
  // Text holding exactly a decimal integer, e.g. '1700000000' or '-5', is accepted; '12x', '' or a
  // real fails with the column's name.
  if (type == SQLITE_TEXT) {
    std::string text = s.ColumnText(col);
    int64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec == std::errc() && end == text.data() + text.size() && !text.empty()) return v;
  }
  return Failf("column {} ({}): converting {} to int64 is unsupported", named, kColumnNames[named],
               typeName(type));
}

// Where the statement's columns follow KIVREL_COLUMNS, a column's place is its index.
Result<int64_t> intColumn(const detail::Statement& s, int col) { return intColumn(s, col, col); }

// Reads the columns in KIVREL_COLUMNS order and fails at the first that does not convert, naming
// it; the nanoseconds are narrowed to int32.
Result<SyncedFile> readRow(const detail::Statement& s) {
  SyncedFile f;
  auto id = textColumn(s, 0, false);
  if (!id) return Fail(id.error());
  auto path = textColumn(s, 1, false);
  if (!path) return Fail(path.error());
  auto remote = textColumn(s, 2, true);
  if (!remote) return Fail(remote.error());
  auto collection = textColumn(s, 3, false);
  if (!collection) return Fail(collection.error());
  auto modified = intColumn(s, 4);
  if (!modified) return Fail(modified.error());
  auto synced = intColumn(s, 5);
  if (!synced) return Fail(synced.error());
  auto status = textColumn(s, 6, false);
  if (!status) return Fail(status.error());
  auto size = intColumn(s, 7);
  if (!size) return Fail(size.error());
  auto nanos = intColumn(s, 8);
  if (!nanos) return Fail(nanos.error());
  auto digest = textColumn(s, 9, true);
  if (!digest) return Fail(digest.error());
  return SyncedFile{std::move(*id),
                    std::move(*path),
                    std::move(*remote),
                    std::move(*collection),
                    *modified,
                    *synced,
                    std::move(*status),
                    *size,
                    static_cast<int32_t>(*nanos),
                    std::move(*digest)};
}

// Runs `s` and reads every row; any failure discards what was read. A failure
// of the query itself (its first step) carries the operation's own context.
Result<std::vector<SyncedFile>> scanFiles(detail::Statement& s, std::string_view queryContext) {
  std::vector<SyncedFile> files;
  for (bool first = true;; first = false) {
    auto more = s.Step();
    if (!more) return FailWrap(first ? queryContext : "error iterating rows", more.error());
    if (!*more) return files;
    auto row = readRow(s);
    if (!row) return FailWrap("failed to scan row", row.error());
    files.push_back(std::move(*row));
  }
}

// kivrel_in_folder(path, prefix): whether `path` is the folder that
// `prefix` (cleaned, ending in '/') names, or lies below it; by the
// platform's path rules.
void inFolderFunction(sqlite3_context* ctx, int /*argc*/, sqlite3_value** argv) {
  const auto text = [](sqlite3_value* v) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
    return p == nullptr ? std::string_view()
                        : std::string_view(p, static_cast<size_t>(sqlite3_value_bytes(v)));
  };
  // One trailing '/' is dropped so the prefix names the folder itself, except a lone '/' which
  // stays whole; a NULL argument reads as empty text.
  std::string_view folder = text(argv[1]);
  if (folder.size() > 1 && folder.ends_with('/')) folder.remove_suffix(1);
  sqlite3_result_int(ctx, IsSameOrBelow(text(argv[0]), folder) ? 1 : 0);
}

}  // namespace

SQLiteStore::SQLiteStore(std::unique_ptr<detail::Database> database, std::shared_ptr<logger::Logger> logger)
    : db_(std::move(database)), log_(logger ? std::move(logger) : logger::Logger::Null()) {}

SQLiteStore::~SQLiteStore() = default;

// Order matters: the file is made private before SQLite opens it, kivrel_in_folder is registered
// before any statement naming it is prepared, the schema is brought up to date, and only then is
// the upload journal read, as recovery writes into pending_deletes.
Result<std::shared_ptr<SQLiteStore>> NewSQLiteStore(const std::string& path,
                                                    std::shared_ptr<logger::Logger> log) {
  if (!log) log = logger::Logger::Null();
  if (auto st = MakePrivate(path, *log); !st) return FailWrap("failed to open database", st.error());
  auto database = detail::Database::Open(path);
  if (!database) return FailWrap("failed to open database", database.error());
  if (sqlite3_create_function_v2((*database)->handle(), kInFolderFunction, 2,
                                 SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                 inFolderFunction, nullptr, nullptr, nullptr) != SQLITE_OK) {
    return FailWrap("failed to open database", (*database)->LastError());
  }
  auto store = std::make_shared<SQLiteStore>(std::move(*database), std::move(log));
  if (auto st = store->initSchema(); !st) {
    (void)store->Close();
    return FailWrap("failed to initialize schema", st.error());
  }
  store->journal_ = std::make_unique<UploadJournal>(path + "-uploads");
  {
    std::lock_guard lock(store->mu_);
    // The lock is taken because recoverJournalLocked expects it; a failed recovery only logs, and
    // the store is still returned.
    if (auto st = store->recoverJournalLocked(); !st)
      store->log_->Warnf("State store: uploads of an unfinished batch stay on the server: {}", st.error());
  }
  return store;
}

Result<std::shared_ptr<SQLiteStore>> NewSQLiteStore(std::shared_ptr<logger::Logger> log) {
  auto dir = config::GetConfigDir();
  if (!dir) return FailWrap("failed to get config directory", dir.error());
  // The database lives as state.db in the configuration directory, its journal beside it as
  // state.db-uploads.
  return NewSQLiteStore(*dir + "/state.db", std::move(log));
}

Status SQLiteStore::initSchema() {
  std::lock_guard lock(mu_);
  KIVREL_TRY(db_->Exec(kSchema));
  KIVREL_TRY(db_->Exec(kNameIndex));
  auto s = db_->Prepare("SELECT count(*) FROM pragma_table_info('synced_files') WHERE name = 'size'");
  if (!s) return Fail(s.error());
  detail::ResetGuard reset(*s);
  auto row = (*s)->Step();
  if (!row) return Fail(row.error());
  if (*row && (*s)->ColumnInt(0) == 0) {
    // The two size columns are added in one transaction, so a database never keeps only one of
    // them.
    KIVREL_TRY(db_->Exec("BEGIN IMMEDIATE"));
    if (auto added = db_->Exec(kAddSizeColumns); !added) {
      (void)db_->Exec("ROLLBACK");
      return added;
    }
    KIVREL_TRY(db_->Exec("COMMIT"));
    log_->Info("State store: records now keep file sizes and nanosecond times");
  }
  // Columns added since the first schema: (does the column exist?, how to add it).
  static constexpr std::array<std::array<const char*, 2>, 3> kAdded = {{
      {"SELECT count(*) FROM pragma_table_info('synced_files') WHERE name = 'content_digest'",
       kAddDigestColumn},
      {"SELECT count(*) FROM pragma_table_info('folder_guards') WHERE name = 'hold_examples'",
       kAddHoldExamplesColumn},
      {"SELECT count(*) FROM pragma_table_info('folder_guards') WHERE name = 'move_from'",
       kAddMoveFromColumn},
  }};
  for (const auto& [has, add] : kAdded) {
    auto q = db_->Prepare(has);
    if (!q) return Fail(q.error());
    detail::ResetGuard resetQuery(*q);
    auto got = (*q)->Step();
    if (!got) return Fail(got.error());
    // Each remaining column takes a single ALTER, atomic by itself.
    if (*got && (*q)->ColumnInt(0) == 0) KIVREL_TRY(db_->Exec(add));
  }
  return {};
}

// An open batch is committed, not dropped; if that commit fails, closing is still attempted and
// the upload journal is kept for the next open's recovery.
Status SQLiteStore::Close() {
  std::lock_guard lock(mu_);
  if (batchOpen_) {
    batchOpen_ = false;
    if (auto done = db_->Exec("COMMIT"); !done) {
      (void)db_->Close();
      return FailWrap("failed to commit batch", done.error());
    }
    if (journal_) journal_->Clear();
  }
  return db_->Close();
}

// No matching row gives an empty optional, not an error.
Result<std::optional<SyncedFile>> SQLiteStore::GetSyncedFile(std::string_view localPath) {
  std::lock_guard lock(mu_);
  auto fail = [](Error e) { return FailWrap("failed to get synced file", std::move(e)); };
  auto s = db_->Prepare(kGet);
  if (!s) return fail(s.error());
  detail::ResetGuard reset(*s);
  if (auto st = (*s)->BindText(1, localPath); !st) return fail(st.error());
  auto more = (*s)->Step();
  if (!more) return fail(more.error());
  if (!*more) return std::optional<SyncedFile>{};
  auto row = readRow(**s);
  if (!row) return fail(row.error());
  return std::optional<SyncedFile>{std::move(*row)};
}

namespace {

// Checks what an upsert needs and fills the defaults into the caller's record.
Status prepareUpsert(SyncedFile& file) {
  // Fills SyncedAt with the current time in seconds when it is zero and Status with 'synced' when
  // empty; the caller sees the filled values.
  if (file.ID.empty()) return Fail("file ID is required");
  if (file.LocalPath.empty()) return Fail("local path is required");
  if (file.CollectionID.empty()) return Fail("collection ID is required");
  if (file.SyncedAt == 0) file.SyncedAt = static_cast<int64_t>(std::time(nullptr));
  if (file.Status.empty()) file.Status = "synced";
  return {};
}

}  // namespace

// Defaults are filled before the lock is taken, as they touch only the caller's record.
Status SQLiteStore::UpsertSyncedFile(SyncedFile& file) {
  KIVREL_TRY(prepareUpsert(file));
  std::lock_guard lock(mu_);
  return upsertLocked(file);
}

Status SQLiteStore::upsertLocked(SyncedFile& file) {
  auto fail = [](Error e) { return FailWrap("failed to upsert synced file", std::move(e)); };
  auto s = db_->Prepare(kUpsert);
  if (!s) return fail(s.error());
  detail::ResetGuard reset(*s);
  detail::Statement& st = **s;
  // The braced list evaluates every bind in order before the loop checks them, so all binds are
  // attempted and the first failure is reported.
  for (auto bound :
       {st.BindText(1, file.ID), st.BindText(2, file.LocalPath), st.BindTextOrNull(3, file.RemoteFileID),
        st.BindText(4, file.CollectionID), st.BindInt(5, file.ModifiedAt), st.BindInt(6, file.SyncedAt),
        st.BindText(7, file.Status), st.BindInt(8, file.Size), st.BindInt(9, file.ModifiedNanos),
        st.BindTextOrNull(10, file.ContentDigest)}) {
    if (!bound) return fail(bound.error());
  }
  if (auto done = st.Step(); !done) return fail(done.error());
  // The journal hears of the server id just written; the path's problem, if any, is cleared along
  // with the new record.
  if (journal_) journal_->Recorded(file.RemoteFileID);
  return dropProblemLocked(file.LocalPath);
}

Status SQLiteStore::dropProblemLocked(std::string_view localPath) {
  auto s = db_->Prepare(kDropProblem);
  if (!s) return FailWrap("failed to drop problem", s.error());
  detail::ResetGuard reset(*s);
  if (auto st = (*s)->BindText(1, localPath); !st) return FailWrap("failed to drop problem", st.error());
  if (auto done = (*s)->Step(); !done) return FailWrap("failed to drop problem", done.error());
  return {};
}

Result<std::vector<Problem>> SQLiteStore::ListProblems() {
  std::lock_guard lock(mu_);
  auto fail = [](Error e) { return FailWrap("failed to list problems", std::move(e)); };
  auto s = db_->Prepare(kListProblems);
  if (!s) return fail(s.error());
  detail::ResetGuard reset(*s);
  std::vector<Problem> out;
  for (;;) {
    auto more = (*s)->Step();
    if (!more) return fail(more.error());
    if (!*more) return out;
    // Problem takes the columns in another order: the key, selected first, is passed last.
    const detail::Statement& row = **s;
    out.push_back(Problem{row.ColumnText(1), row.ColumnText(2), row.ColumnText(3), row.ColumnInt(4),
                          row.ColumnText(0)});
  }
}

Status SQLiteStore::SaveProblems(const std::vector<Problem>& found,
                                 const std::optional<std::vector<std::string>>& replacing) {
  // With no folder list every problem is replaced; with one, only those folders' problems are, so
  // other folders keep their entries.
  std::lock_guard lock(mu_);
  // Inside an open batch a savepoint keeps this apart from the batch's fate.
  Status done = atomicallyLocked("problems", [&]() -> Status {
    if (!replacing) {
      KIVREL_TRY(db_->Exec("DELETE FROM problems"));
    } else {
      for (const auto& folder : *replacing) KIVREL_TRY(execWithTextLocked(kDropFolderProblems, folder));
    }
    auto s = db_->Prepare(kSaveProblem);
    if (!s) return Fail(s.error());
    for (const Problem& p : found) {
      // The guard resets and clears the statement at the end of each pass, so the next problem
      // starts from fresh bindings.
      detail::ResetGuard reset(*s);
      // A problem without a path is keyed by its file name, as local_path is the table's primary
      // key; a second problem with the same key replaces the first.
      KIVREL_TRY((*s)->BindText(1, p.Path.empty() ? p.File : p.Path));
      KIVREL_TRY((*s)->BindText(2, p.File));
      KIVREL_TRY((*s)->BindText(3, p.Folder));
      KIVREL_TRY((*s)->BindText(4, p.Message));
      KIVREL_TRY((*s)->BindInt(5, p.Time));
      auto stepped = (*s)->Step();
      if (!stepped) return Fail(stepped.error());
    }
    return {};
  });
  if (!done) return FailWrap("failed to save problems", done.error());
  return {};
}

// Runs a cached statement with one text parameter, for the deletes keyed by a path, folder or id.
Status SQLiteStore::execWithTextLocked(const char* sql, std::string_view text) {
  auto s = db_->Prepare(sql);
  if (!s) return Fail(s.error());
  detail::ResetGuard reset(*s);
  KIVREL_TRY((*s)->BindText(1, text));
  auto done = (*s)->Step();
  if (!done) return Fail(done.error());
  return {};
}

// Outside a batch it opens and commits its own transaction; inside one it uses a named savepoint,
// so a failure undoes only the body's writes and the batch goes on. E.g. with 'names' in a batch
// the undo runs 'ROLLBACK TO names; RELEASE names'.
Status SQLiteStore::atomicallyLocked(const char* savepoint, const std::function<Status()>& body) {
  const std::string name(savepoint);
  const std::string begin = batchOpen_ ? "SAVEPOINT " + name : "BEGIN IMMEDIATE";
  const std::string commit = batchOpen_ ? "RELEASE " + name : "COMMIT";
  const std::string undo = batchOpen_ ? "ROLLBACK TO " + name + "; RELEASE " + name : "ROLLBACK";
  KIVREL_TRY(db_->Exec(begin.c_str()));
  Status done = body();
  if (done) done = db_->Exec(commit.c_str());
  // A failed commit or release also runs the undo, so no transaction or savepoint is left half
  // open.
  if (!done) (void)db_->Exec(undo.c_str());
  return done;
}

Status SQLiteStore::RelocateFolder(const FolderRelocation& move) {
  // Works on a copy of Carried, so the defaults prepareUpsert fills stay out of the caller's move;
  // every record is checked before the lock, and one invalid record fails the move before anything
  // changes.
  std::vector<SyncedFile> carried = move.Carried;
  for (auto& file : carried) KIVREL_TRY(prepareUpsert(file));
  std::lock_guard lock(mu_);
  // Every old record goes first, so a carried one never lands on a record
  // still waiting to be moved itself (a folder moved below its old place).
  Status done = atomicallyLocked("relocate", [&]() -> Status {
    for (const auto& path : move.Dropped) KIVREL_TRY(execWithTextLocked(kDelete, path));
    for (auto& file : carried) KIVREL_TRY(upsertLocked(file));
    // Guards and problems of both the old and the new folder path go with the records.
    for (const auto& folder : {move.From, move.To}) {
      KIVREL_TRY(execWithTextLocked(kDropGuard, folder));
      KIVREL_TRY(execWithTextLocked(kDropFolderProblems, folder));
    }
    return {};
  });
  if (!done) return FailWrap("failed to move the folder's records", done.error());
  return {};
}

Status SQLiteStore::RecordUpload(SyncedFile& file, std::string_view superseded) {
  // Without a different earlier server copy this is a plain upsert; otherwise the record and a
  // pending delete of the superseded id are written together or not at all.
  if (superseded.empty() || superseded == file.RemoteFileID) return UpsertSyncedFile(file);
  KIVREL_TRY(prepareUpsert(file));

  std::lock_guard lock(mu_);
  // Inside a batch a savepoint undoes this record alone.
  Status done = atomicallyLocked("record_upload", [&]() -> Status {
    KIVREL_TRY(upsertLocked(file));
    // The pending delete carries the new record's collection and path beside the old server id.
    return addPendingLocked(PendingDelete{std::string(superseded), file.CollectionID, file.LocalPath});
  });
  if (!done) return FailWrap("failed to record upload", done.error());
  return {};
}

// Batches do not nest: a second BeginBatch fails. BEGIN IMMEDIATE takes the write lock here,
// waiting up to the busy time-out, instead of at the batch's first write.
Status SQLiteStore::BeginBatch() {
  std::lock_guard lock(mu_);
  if (batchOpen_) return Fail("a batch is already open");
  if (auto begun = db_->Exec("BEGIN IMMEDIATE"); !begun)
    return FailWrap("failed to begin batch", begun.error());
  batchOpen_ = true;
  return {};
}

Status SQLiteStore::CommitBatch() {
  std::lock_guard lock(mu_);
  // Without an open batch there is nothing to commit, and the call succeeds.
  if (!batchOpen_) return {};
  // The flag drops before COMMIT, so even a failed commit leaves the store outside a batch.
  batchOpen_ = false;
  // Only the list of recent changes is at stake: a failed trim is tried at the next commit.
  if (std::exchange(batchHasChanges_, false)) (void)trimChangesLocked();
  if (auto done = db_->Exec("COMMIT"); !done) {
    // SQLite may already have rolled back on an I/O error; either way nothing stays.
    if (sqlite3_get_autocommit(db_->handle()) == 0) (void)db_->Exec("ROLLBACK");
    (void)recoverJournalLocked();
    return FailWrap("failed to commit batch", done.error());
  }
  // Only a committed batch clears the journal: its uploads now have their records.
  if (journal_) journal_->Clear();
  return {};
}

// These pass through to the journal under mu_, so journal writes stay serialized with recovery and
// commits.
void SQLiteStore::UploadBegun(const UploadIntent& intent) {
  std::lock_guard lock(mu_);
  if (journal_) journal_->Begin(intent);
}

void SQLiteStore::UploadAnswered(std::string_view token, const PendingDelete& copy) {
  std::lock_guard lock(mu_);
  if (journal_) journal_->Answered(token, copy);
}

void SQLiteStore::UploadEnded(std::string_view token) {
  std::lock_guard lock(mu_);
  if (journal_) journal_->Ended(token);
}

// Inside a batch recovery is skipped, as the batch's own records are not yet committed.
std::vector<UploadIntent> SQLiteStore::UnansweredUploads() {
  std::lock_guard lock(mu_);
  if (!journal_) return {};
  // Nothing is on its way now: answered copies that were never recorded (a
  // record failed) are queued as the next open would.
  if (!batchOpen_) {
    if (auto st = recoverJournalLocked(); !st)
      log_->Warnf("State store: unrecorded server copies stay on the server: {}", st.error());
  }
  return journal_->Unanswered();
}

void SQLiteStore::ForgetUnanswered(std::string_view token) {
  std::lock_guard lock(mu_);
  if (journal_) journal_->Forget(token);
}

// Reads the answered server copies from the journal, asks the database which ids already have a
// record, and queues a pending delete for each other one in a single transaction; the journal is
// cleared only after that commit, so a failure leaves it for the next attempt. E.g. answered ids
// A, B and C with only B recorded queue A and C.
Status SQLiteStore::recoverJournalLocked() {
  if (!journal_) return {};
  const auto lost = journal_->Load().answered;
  if (lost.empty()) {
    journal_->Clear();
    return {};
  }
  nlohmann::json ids = nlohmann::json::array();
  for (const auto& p : lost) ids.push_back(p.RemoteFileID);
  std::set<std::string> recorded;
  {
    auto s = db_->Prepare(kRecordedAmong);
    if (!s) return Fail(s.error());
    detail::ResetGuard reset(*s);
    // The ids go in as one JSON array bound as text; invalid UTF-8 in an id is replaced rather
    // than throwing.
    KIVREL_TRY((*s)->BindText(1, ids.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
    for (;;) {
      auto more = (*s)->Step();
      if (!more) return Fail(more.error());
      if (!*more) break;
      recorded.emplace((*s)->ColumnView(0));
    }
  }
  // It opens its own transaction, so it runs only outside a batch: at open, after a failed commit
  // has rolled back, or from UnansweredUploads when no batch is open.
  KIVREL_TRY(db_->Exec("BEGIN IMMEDIATE"));
  size_t queued = 0;
  for (const auto& p : lost) {
    if (recorded.contains(p.RemoteFileID)) continue;
    if (auto st = addPendingLocked(p); !st) {
      (void)db_->Exec("ROLLBACK");
      return st;
    }
    ++queued;
  }
  KIVREL_TRY(db_->Exec("COMMIT"));
  journal_->Clear();
  if (queued > 0)
    log_->Infof("State store: {} server copies of an unfinished batch will be deleted on the next sync",
                queued);
  return {};
}

// Stamps the entry with the current time in seconds, which orders ListPendingDeletes.
Status SQLiteStore::addPendingLocked(const PendingDelete& pending) {
  auto fail = [](Error e) { return FailWrap("failed to queue delete", std::move(e)); };
  auto s = db_->Prepare(kAddPending);
  if (!s) return fail(s.error());
  detail::ResetGuard reset(*s);
  detail::Statement& st = **s;
  for (auto bound :
       {st.BindText(1, pending.RemoteFileID), st.BindText(2, pending.CollectionID),
        st.BindText(3, pending.LocalPath), st.BindInt(4, static_cast<int64_t>(std::time(nullptr)))}) {
    if (!bound) return fail(bound.error());
  }
  if (auto done = st.Step(); !done) return fail(done.error());
  return {};
}

Result<std::map<std::string, std::string>> SQLiteStore::CollectionNames() {
  std::lock_guard lock(mu_);
  auto fail = [](Error e) { return FailWrap("failed to read collection names", std::move(e)); };
  auto s = db_->Prepare("SELECT id, name FROM collection_names");
  if (!s) return fail(s.error());
  detail::ResetGuard reset(*s);
  std::map<std::string, std::string> out;
  for (;;) {
    auto more = (*s)->Step();
    if (!more) return fail(more.error());
    if (!*more) return out;
    out.emplace((*s)->ColumnText(0), (*s)->ColumnText(1));
  }
}

// Replaces the whole table with `names`; an empty map leaves no names.
Status SQLiteStore::SaveCollectionNames(const std::map<std::string, std::string>& names) {
  std::lock_guard lock(mu_);
  // Inside an open batch a savepoint keeps this apart from the batch's fate.
  Status done = atomicallyLocked("names", [&]() -> Status {
    KIVREL_TRY(db_->Exec("DELETE FROM collection_names"));
    auto s = db_->Prepare("INSERT INTO collection_names (id, name) VALUES (?1, ?2)");
    if (!s) return Fail(s.error());
    for (const auto& [id, name] : names) {
      detail::ResetGuard reset(*s);
      KIVREL_TRY((*s)->BindText(1, id));
      KIVREL_TRY((*s)->BindText(2, name));
      auto stepped = (*s)->Step();
      if (!stepped) return Fail(stepped.error());
    }
    return {};
  });
  if (!done) return FailWrap("failed to save collection names", done.error());
  return {};
}

// An entry needs a server id, its primary key; collection and path are not checked.
Status SQLiteStore::AddPendingDelete(const PendingDelete& pending) {
  if (pending.RemoteFileID.empty()) return Fail("remote file ID is required");
  std::lock_guard lock(mu_);
  return addPendingLocked(pending);
}

Result<std::vector<PendingDelete>> SQLiteStore::ListPendingDeletes() {
  std::lock_guard lock(mu_);
  auto fail = [](Error e) { return FailWrap("failed to list pending deletes", std::move(e)); };
  auto s = db_->Prepare(kListPending);
  if (!s) return fail(s.error());
  detail::ResetGuard reset(*s);
  std::vector<PendingDelete> out;
  for (;;) {
    auto more = (*s)->Step();
    if (!more) return fail(more.error());
    if (!*more) return out;
    out.push_back(PendingDelete{(*s)->ColumnText(0), (*s)->ColumnText(1), (*s)->ColumnText(2)});
  }
}

// Removing an id that is not queued succeeds and changes nothing.
Status SQLiteStore::RemovePendingDelete(std::string_view remoteFileID) {
  std::lock_guard lock(mu_);
  auto fail = [](Error e) { return FailWrap("failed to remove pending delete", std::move(e)); };
  auto s = db_->Prepare(kRemovePending);
  if (!s) return fail(s.error());
  detail::ResetGuard reset(*s);
  if (auto st = (*s)->BindText(1, remoteFileID); !st) return fail(st.error());
  if (auto done = (*s)->Step(); !done) return fail(done.error());
  return {};
}

Result<std::optional<FolderGuard>> SQLiteStore::GetFolderGuard(std::string_view folderPath) {
  std::lock_guard lock(mu_);
  auto fail = [](Error e) { return FailWrap("failed to read folder guard", std::move(e)); };
  auto s = db_->Prepare(kGetGuard);
  if (!s) return fail(s.error());
  detail::ResetGuard reset(*s);
  if (auto st = (*s)->BindText(1, folderPath); !st) return fail(st.error());
  auto more = (*s)->Step();
  if (!more) return fail(more.error());
  if (!*more) return std::optional<FolderGuard>{};
  const detail::Statement& row = **s;
  FolderGuard guard;
  // has_identity decides whether volume, file_index and is_link mean anything; otherwise Identity
  // stays empty.
  if (row.ColumnInt(0) != 0) {
    guard.Identity = FolderIdentity{static_cast<uint64_t>(row.ColumnInt(1)),
                                    static_cast<uint64_t>(row.ColumnInt(2)), row.ColumnInt(3) != 0};
  }
  guard.AcceptIdentity = row.ColumnInt(4) != 0;
  const int64_t hold = row.ColumnInt(5);
  // A stored hold state outside the enum's range, e.g. -1 or anything past Dropped, reads as
  // Asked.
  guard.Hold = hold >= 0 && hold <= static_cast<int64_t>(HoldState::Dropped) ? static_cast<HoldState>(hold)
                                                                             : HoldState::Asked;
  guard.HoldKey = row.ColumnText(6);
  guard.HoldCount = row.ColumnInt(7);
  // Only names for the user: a damaged list names none.
  const auto examples = nlohmann::json::parse(row.ColumnText(8), nullptr, false);
  if (examples.is_array()) {
    for (const auto& e : examples)
      if (e.is_string()) guard.HoldExamples.push_back(e.get<std::string>());
  }
  guard.MoveFrom = row.ColumnText(9);
  return std::optional<FolderGuard>{std::move(guard)};
}

Status SQLiteStore::SaveFolderGuard(std::string_view folderPath, const FolderGuard& guard) {
  std::lock_guard lock(mu_);
  auto fail = [](Error e) { return FailWrap("failed to save folder guard", std::move(e)); };
  auto s = db_->Prepare(kSaveGuard);
  if (!s) return fail(s.error());
  detail::ResetGuard reset(*s);
  // Without an identity zeros are stored, and has_identity 0 tells GetFolderGuard to ignore them;
  // the unsigned volume and file numbers go into int64 columns through a cast that GetFolderGuard
  // reverses.
  const FolderIdentity id = guard.Identity.value_or(FolderIdentity{});
  // Each bind runs only if all before it succeeded, so the first failure is the one reported.
  Status done = (*s)->BindText(1, folderPath);
  if (done) done = (*s)->BindInt(2, guard.Identity ? 1 : 0);
  if (done) done = (*s)->BindInt(3, static_cast<int64_t>(id.Volume));
  if (done) done = (*s)->BindInt(4, static_cast<int64_t>(id.File));
  if (done) done = (*s)->BindInt(5, id.IsLink ? 1 : 0);
  if (done) done = (*s)->BindInt(6, guard.AcceptIdentity ? 1 : 0);
  if (done) done = (*s)->BindInt(7, static_cast<int64_t>(guard.Hold));
  if (done) done = (*s)->BindText(8, guard.HoldKey);
  if (done) done = (*s)->BindInt(9, guard.HoldCount);
  if (done)
    done = (*s)->BindText(
        10,
        nlohmann::json(guard.HoldExamples).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  if (done) done = (*s)->BindText(11, guard.MoveFrom);
  if (done) {
    auto stepped = (*s)->Step();
    if (!stepped) done = Fail(stepped.error());
  }
  if (!done) return fail(done.error());
  return {};
}

// Deleting a path without a record is an error, 'file not found', unlike the other deletes here.
Status SQLiteStore::DeleteSyncedFile(std::string_view localPath) {
  std::lock_guard lock(mu_);
  auto s = db_->Prepare(kDelete);
  if (!s) return FailWrap("failed to delete synced file", s.error());
  detail::ResetGuard reset(*s);
  if (auto st = (*s)->BindText(1, localPath); !st)
    return FailWrap("failed to delete synced file", st.error());
  if (auto done = (*s)->Step(); !done) return FailWrap("failed to delete synced file", done.error());
  if (sqlite3_changes64(db_->handle()) == 0) return Failf("file not found: {}", localPath);
  return dropProblemLocked(localPath);
}

Result<std::vector<SyncedFile>> SQLiteStore::ListSyncedFiles(std::string_view collectionID) {
  return listCollection(collectionID, "failed to list synced files");
}

// A collection's records, newest sync first; `what` prefixes any error.
Result<std::vector<SyncedFile>> SQLiteStore::listCollection(std::string_view collectionID, const char* what) {
  std::lock_guard lock(mu_);
  auto fail = [what](Error e) { return FailWrap(what, std::move(e)); };
  auto s = db_->Prepare(kList);
  if (!s) return fail(s.error());
  detail::ResetGuard reset(*s);
  if (auto st = (*s)->BindText(1, collectionID); !st) return fail(st.error());
  return scanFiles(**s, what);
}

namespace {

// A byte range [prefix, prefix with its final '/' raised to '0') and the
// folder's own path: exact and case-sensitive, and the path index stays usable.
struct FolderRange {
  std::string prefix, exact, upper;
};

// Cleans the path and forces a trailing '/': e.g. a cleaned 'docs' gives prefix 'docs/', exact
// 'docs' and upper 'docs0', since '0' follows '/' in byte order; a cleaned '/' gives prefix '/',
// an empty exact and upper '0'.
FolderRange folderRange(std::string_view folderPath) {
  FolderRange r;
  r.prefix = CleanPath(folderPath);
  if (!r.prefix.ends_with('/')) r.prefix += '/';
  r.exact = r.prefix.substr(0, r.prefix.size() - 1);
  r.upper = r.prefix;
  r.upper.back() = '/' + 1;
  return r;
}

// The one number a count(*) statement gives, with its filters bound by `bind`.
Result<int64_t> countRows(detail::Database& db, const char* sql,
                          const std::function<Status(detail::Statement&)>& bind) {
  auto s = db.Prepare(sql);
  if (!s) return Fail(s.error());
  detail::ResetGuard reset(*s);
  KIVREL_TRY(bind(**s));
  auto row = (*s)->Step();
  if (!row) return Fail(row.error());
  return *row ? (*s)->ColumnInt(0) : 0;
}

// A LIKE pattern finding `text` anywhere, its wildcards taken literally.
std::string containsPattern(std::string_view text) {
  // '%', '_' and '\' are each preceded by a backslash, matching ESCAPE '\' in the queries: e.g.
  // '50%_a' becomes '%50\%\_a%'; SQLite's LIKE ignores ASCII case by default.
  std::string out = "%";
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  return out + "%";
}

}  // namespace

// Validates offset and limit, counts all matching rows, then reads one page with the statement for
// the chosen sort; bindFilters gives both statements the same six filters, so Total counts exactly
// the rows the pages walk.
Result<HistoryPage> SQLiteStore::QuerySyncedFiles(const HistoryQuery& q) {
  if (q.Offset < 0) return Fail("offset must not be negative");
  if (q.Limit < 1 || q.Limit > kMaxHistoryLimit)
    return Failf("limit must be between 1 and {}", kMaxHistoryLimit);
  // An empty Collections list dumps to '[]' and matches no record, while an empty Collection turns
  // that filter off.
  const std::string collections = nlohmann::json(q.Collections).dump();
  FolderRange range;
  // With no folder the range stays empty, and ?3 = '' turns the folder filter off.
  if (!q.Folder.empty()) range = folderRange(q.Folder);
  const std::string pattern = q.Search.empty() ? std::string() : containsPattern(q.Search);
  // E.g. a Sort of 1 with Descending gives 1 * 2 + 1 = 3.
  const size_t which = static_cast<size_t>(q.Sort) * 2 + (q.Descending ? 1 : 0);

  auto fail = [](Error e) { return FailWrap("failed to query synced files", std::move(e)); };
  auto bindFilters = [&](detail::Statement& st) -> Status {
    for (auto bound :
         {st.BindText(1, collections), st.BindText(2, q.Collection), st.BindText(3, range.prefix),
          st.BindText(4, range.upper), st.BindText(5, range.exact), st.BindText(6, pattern)}) {
      if (!bound) return bound;
    }
    return {};
  };

  // The texts and bound values are built before the lock; the count and the page run under one
  // hold of mu_.
  std::lock_guard lock(mu_);
  HistoryPage page;
  auto total = countRows(*db_, kHistoryCount.c_str(), bindFilters);
  if (!total) return fail(total.error());
  page.Total = *total;
  auto s = db_->Prepare(kHistoryPages[which].c_str());
  if (!s) return fail(s.error());
  detail::ResetGuard reset(*s);
  detail::Statement& st = **s;
  if (auto bound = bindFilters(st); !bound) return fail(bound.error());
  for (auto bound : {st.BindInt(7, q.Limit), st.BindInt(8, q.Offset)}) {
    if (!bound) return fail(bound.error());
  }
  auto rows = scanFiles(st, "failed to query synced files");
  if (!rows) return Fail(rows.error());
  page.Records = std::move(*rows);
  return page;
}

namespace {

// Binds the collection and the byte range of a folder to ?1..?4 (?1..?2 where
// kivrel_in_folder decides).
Status bindFolder(detail::Statement& st, std::string_view collectionID, std::string_view folderPath) {
  // On case-folding platforms ?2 alone carries the prefix for kivrel_in_folder and ?3 and ?4 stay
  // unbound.
  const auto [prefix, exact, upper] = folderRange(folderPath);
  KIVREL_TRY(st.BindText(1, collectionID));
  KIVREL_TRY(st.BindText(2, prefix));
  if constexpr (kPathsFoldCase) return {};  // kivrel_in_folder takes the prefix alone
  KIVREL_TRY(st.BindText(3, exact));
  return st.BindText(4, upper);
}

}  // namespace

Result<std::vector<SyncedFile>> SQLiteStore::ListSyncedFilesInFolder(std::string_view collectionID,
                                                                     std::string_view folderPath) {
  std::lock_guard lock(mu_);
  auto fail = [](Error e) { return FailWrap("failed to list synced files in folder", std::move(e)); };
  auto s = db_->Prepare(kListInFolder);
  if (!s) return fail(s.error());
  detail::ResetGuard reset(*s);
  if (auto bound = bindFolder(**s, collectionID, folderPath); !bound) return fail(bound.error());
  return scanFiles(**s, "failed to list synced files in folder");
}

// Streams the folder's rows to `visit` without collecting them, after first giving `sized` the row
// count and the total path bytes.
Status SQLiteStore::ForEachRowInFolder(std::string_view collectionID, std::string_view folderPath,
                                       const std::function<void(int64_t rows, int64_t pathBytes)>& sized,
                                       const std::function<void(const FolderRow&)>& visit) {
  std::lock_guard lock(mu_);
  auto fail = [](Error e) { return FailWrap("failed to list synced files in folder", std::move(e)); };
  // The size query runs only when a `sized` callback is given.
  if (sized) {
    auto s = db_->Prepare(kFolderSize);
    if (!s) return fail(s.error());
    detail::ResetGuard reset(*s);
    if (auto bound = bindFolder(**s, collectionID, folderPath); !bound) return fail(bound.error());
    auto row = (*s)->Step();
    if (!row) return fail(row.error());
    sized(*row ? (*s)->ColumnInt(0) : 0, *row ? (*s)->ColumnInt(1) : 0);
  }
  auto s = db_->Prepare(kFolderRows);
  if (!s) return fail(s.error());
  detail::ResetGuard reset(*s);
  detail::Statement& st = **s;
  if (auto bound = bindFolder(st, collectionID, folderPath); !bound) return fail(bound.error());
  for (bool first = true;; first = false) {
    // As in scanFiles, a failure at the first step is the query's own, later ones the iteration's.
    auto more = st.Step();
    if (!more)
      return FailWrap(first ? "failed to list synced files in folder" : "error iterating rows", more.error());
    if (!*more) return {};
    FolderRow row;
    row.RowID = st.ColumnInt(0);
    row.LocalPath = st.ColumnView(1);
    // Same column numbers as readRow's, for the same error texts.
    auto modified = intColumn(st, 2, 4);
    auto nanos = intColumn(st, 3, 8);
    auto size = intColumn(st, 4, 7);
    for (const auto* r : {&modified, &nanos, &size}) {
      if (!*r) return FailWrap("failed to scan row", r->error());
    }
    row.ModifiedAt = *modified;
    row.ModifiedNanos = static_cast<int32_t>(*nanos);
    row.Size = *size;
    visit(row);
  }
}

// Fetches the ids one by one in the order given; an id without a row, e.g. deleted since it was
// listed, is skipped rather than failing.
Result<std::vector<SyncedFile>> SQLiteStore::GetSyncedFilesByRowID(const std::vector<int64_t>& rowIDs) {
  std::lock_guard lock(mu_);
  auto fail = [](Error e) { return FailWrap("failed to get synced files", std::move(e)); };
  std::vector<SyncedFile> out;
  out.reserve(rowIDs.size());
  auto s = db_->Prepare(kGetByRowID);
  if (!s) return fail(s.error());
  for (const int64_t id : rowIDs) {
    detail::ResetGuard reset(*s);
    if (auto bound = (*s)->BindInt(1, id); !bound) return fail(bound.error());
    auto more = (*s)->Step();
    if (!more) return fail(more.error());
    if (!*more) continue;
    auto row = readRow(**s);
    if (!row) return fail(row.error());
    out.push_back(std::move(*row));
  }
  return out;
}

Result<std::vector<SyncedFile>> SQLiteStore::ListAllSyncedFiles() {
  std::lock_guard lock(mu_);
  auto s = db_->Prepare(kListAll);
  if (!s) return FailWrap("failed to list all synced files", s.error());
  detail::ResetGuard reset(*s);
  return scanFiles(**s, "failed to list all synced files");
}

// At least one change is kept: 0 or a negative count becomes 1.
void SQLiteStore::KeepRecentChanges(int64_t count) {
  std::lock_guard lock(mu_);
  changesKept_ = std::max<int64_t>(count, 1);
}

Status SQLiteStore::addChangeLocked(const RecentChange& change) {
  auto s = db_->Prepare(kAddChange);
  if (!s) return Fail(s.error());
  {
    detail::ResetGuard reset(*s);
    detail::Statement& st = **s;
    // An At of 0 means now, in seconds.
    const int64_t at = change.At != 0 ? change.At : static_cast<int64_t>(std::time(nullptr));
    for (auto bound : {st.BindInt(1, at), st.BindText(2, change.Folder), st.BindText(3, change.LocalPath),
                       st.BindText(4, ChangeKindName(change.Kind)), st.BindText(5, change.Reason)}) {
      if (!bound) return bound;
    }
    if (auto done = st.Step(); !done) return Fail(done.error());
  }
  // A Failed change also marks the path's record failed; other kinds leave records alone, and a
  // path with no record updates nothing.
  if (change.Kind != ChangeKind::Failed) return {};
  // The record, if any, still names the earlier copy: say so until it is written again.
  auto m = db_->Prepare(kMarkFailed);
  if (!m) return Fail(m.error());
  detail::ResetGuard reset(*m);
  KIVREL_TRY((*m)->BindText(1, change.LocalPath));
  if (auto done = (*m)->Step(); !done) return Fail(done.error());
  return {};
}

Status SQLiteStore::trimChangesLocked() {
  auto s = db_->Prepare(kTrimChanges);
  if (!s) return Fail(s.error());
  detail::ResetGuard reset(*s);
  KIVREL_TRY((*s)->BindInt(1, changesKept_));
  if (auto done = (*s)->Step(); !done) return Fail(done.error());
  return {};
}

// Outside a batch the insert, the trim and the commit form one transaction, so a failure in any of
// them rolls back all three.
Status SQLiteStore::RecordChange(const RecentChange& change) {
  if (change.LocalPath.empty()) return Fail("local path is required");
  std::lock_guard lock(mu_);
  auto fail = [](Error e) { return FailWrap("failed to record change", std::move(e)); };
  // Inside a batch the change rides in the batch's transaction and is lost with it if the batch
  // fails.
  if (batchOpen_) {
    // The batch's commit trims, once for all its changes.
    if (auto added = addChangeLocked(change); !added) return fail(added.error());
    batchHasChanges_ = true;
    return {};
  }
  if (auto begun = db_->Exec("BEGIN IMMEDIATE"); !begun) return fail(begun.error());
  Status done = addChangeLocked(change);
  if (done) done = trimChangesLocked();
  if (done) done = db_->Exec("COMMIT");
  if (!done) {
    (void)db_->Exec("ROLLBACK");
    return fail(done.error());
  }
  return {};
}

Result<RecentChangesPage> SQLiteStore::QueryRecentChanges(const RecentChangesQuery& q) {
  if (q.Offset < 0) return Fail("offset must not be negative");
  if (q.Limit < 1 || q.Limit > kMaxHistoryLimit)
    return Failf("limit must be between 1 and {}", kMaxHistoryLimit);
  // With no Kind the empty string turns the kind filter off.
  const std::string kind = q.Kind ? std::string(ChangeKindName(*q.Kind)) : std::string();
  const std::string pattern = q.Search.empty() ? std::string() : containsPattern(q.Search);
  auto fail = [](Error e) { return FailWrap("failed to query recent changes", std::move(e)); };
  auto bindFilters = [&](detail::Statement& st) -> Status {
    KIVREL_TRY(st.BindText(1, kind));
    return st.BindText(2, pattern);
  };

  std::lock_guard lock(mu_);
  RecentChangesPage page;
  // As in the history query: a count with the filters, then one page newest first, both bound by
  // bindFilters.
  auto total = countRows(*db_, kCountChanges, bindFilters);
  if (!total) return fail(total.error());
  page.Total = *total;
  auto s = db_->Prepare(kPageChanges);
  if (!s) return fail(s.error());
  detail::ResetGuard reset(*s);
  detail::Statement& st = **s;
  if (auto bound = bindFilters(st); !bound) return fail(bound.error());
  for (auto bound : {st.BindInt(3, q.Limit), st.BindInt(4, q.Offset)}) {
    if (!bound) return fail(bound.error());
  }
  for (;;) {
    auto more = st.Step();
    if (!more) return fail(more.error());
    if (!*more) return page;
    // A kind this program does not know (a newer one wrote it) reads as a failure.
    const auto kindRead = ChangeKindNamed(st.ColumnView(3)).value_or(ChangeKind::Failed);
    page.Changes.push_back(
        RecentChange{st.ColumnInt(0), st.ColumnText(1), st.ColumnText(2), kindRead, st.ColumnText(4)});
  }
}

}  // namespace kivrel::store
