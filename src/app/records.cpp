/*
 * Converts the records exchanged with the page to JSON and reads the page's JSON back into
 * records. The ToJson functions write each record. Some hand a table of key and member-pointer
 * pairs to MembersToJson; others build the object by hand where a key is left out when empty or
 * absent. The Parse functions read page input through small file-local readers. Each reader looks
 * up one key, leaves its target untouched when the key is missing or null, and fails with a
 * message naming the key when the value has the wrong type. ParseConfigInput and the query parsers
 * call these readers in a fixed order, and the first failure ends the parse.
 */
#include "app/records.h"

#include <algorithm>

#include <fmt/format.h>

#include "api/record_fields.h"
#include "common/json_fields.h"

namespace kivrel::app {

using json_fields::Member;
using json_fields::MembersToJson;
using nlohmann::json;

namespace {

// Each entry pairs the key the page reads with a member pointer. ToJson hands the whole tuple to
// MembersToJson, so renaming a key here changes what the page sees.
constexpr std::tuple kSyncStatusMembers{
    Member{"isSyncing", &SyncStatusResponse::IsSyncing},
    Member{"lastSyncTime", &SyncStatusResponse::LastSyncTime},
    Member{"lastError", &SyncStatusResponse::LastError},
    Member{"filesProcessed", &SyncStatusResponse::FilesProcessed},
    Member{"filesFailed", &SyncStatusResponse::FilesFailed},
};

// The key is "remoteFileId", not "remoteFileID": the page's spelling is kept even where the
// member's name differs.
constexpr std::tuple kSyncedFileMembers{
    Member{"localPath", &SyncedFileResponse::LocalPath},
    Member{"remoteFileId", &SyncedFileResponse::RemoteFileID},
    Member{"collectionId", &SyncedFileResponse::CollectionID},
    Member{"status", &SyncedFileResponse::Status},
    Member{"syncedAt", &SyncedFileResponse::SyncedAt},
};

// Log entries keep their stored level and message text unchanged.
constexpr std::tuple kLogEntryMembers{
    Member{"timestamp", &LogEntry::Timestamp},
    Member{"level", &LogEntry::Level},
    Member{"message", &LogEntry::Message},
};

}  // namespace

// Only the path and collection are always written. An empty name or list leaves its key out rather
// than writing "" or []. For example, a folder with no file types gives an object with no
// "fileTypes" key.
json ToJson(const SyncFolderInfo& v) {
  json j = json::object();
  j["folderPath"] = v.FolderPath;
  j["collectionId"] = v.CollectionID;
  if (!v.CollectionName.empty()) j["collectionName"] = v.CollectionName;
  if (!v.FileTypes.empty()) j["fileTypes"] = v.FileTypes;
  if (!v.IgnorePatterns.empty()) j["ignorePatterns"] = v.IgnorePatterns;
  return j;
}

// Unlike SyncFolderInfo, every member is written, even when empty. The stored API key itself never
// appears; only hasApiKey does.
json ToJson(const ConfigResponse& v) {
  json folders = json::array();
  for (const auto& f : v.SyncFolders) folders.push_back(ToJson(f));
  json j = json::object();
  j["serverUrl"] = v.ServerURL;
  j["hasApiKey"] = v.HasAPIKey;
  j["syncFolders"] = std::move(folders);
  j["syncMode"] = v.SyncMode;
  j["syncInterval"] = v.SyncInterval;
  // Starting from an empty array means a configuration with no types still gives [] under
  // "fileTypes".
  j["fileTypes"] = json::array();
  for (const auto& t : v.FileTypes) j["fileTypes"].push_back(t);
  j["ignorePatterns"] = v.IgnorePatterns;
  j["useDefaultIgnores"] = v.UseDefaultIgnores;
  j["skipHidden"] = v.SkipHidden;
  j["maxFileSizeMb"] = v.MaxFileSizeMb;
  j["paused"] = v.Paused;
  j["notifyOnSuccess"] = v.NotifyOnSuccess;
  j["parallelUploads"] = v.ParallelUploads;
  j["caCertFile"] = v.CACertFile;
  j["trustedCertSha256"] = v.TrustedCertSha256;
  j["proxy"] = v.Proxy;
  j["uploadLimitKbps"] = v.UploadLimitKBps;
  return j;
}

// The member table comes from the api layer, so this shape follows the server's description of a
// collection.
json ToJson(const Collection& v) { return MembersToJson<json>(v, api::kCollectionMembers); }

json ToJson(const ServerCertificate& v) {
  return {{"fingerprint", v.Fingerprint},
          {"subject", v.Subject},
          {"issuer", v.Issuer},
          {"expiresAt", v.ExpiresAt}};
}

json ToJson(const SyncStatusResponse& v) { return MembersToJson<json>(v, kSyncStatusMembers); }

json ToJson(const SyncedFileResponse& v) { return MembersToJson<json>(v, kSyncedFileMembers); }

// The records keep the order of Records. The total travels beside them so the page can size its
// pager.
json ToJson(const SyncedFilesPage& v) {
  json records = json::array();
  for (const auto& f : v.Records) records.push_back(ToJson(f));
  return json{{"records", std::move(records)}, {"total", v.Total}};
}

// The kind goes out as a name from ChangeKindName. ParseRecentChangesQuery reads those same names
// back through ChangeKindNamed.
json ToJson(const store::RecentChangesPage& v) {
  json changes = json::array();
  for (const auto& c : v.Changes) {
    changes.push_back({{"at", c.At},
                       {"folder", c.Folder},
                       {"localPath", c.LocalPath},
                       {"kind", store::ChangeKindName(c.Kind)},
                       {"reason", c.Reason}});
  }
  return json{{"changes", std::move(changes)}, {"total", v.Total}};
}

json ToJson(const LogEntry& v) { return MembersToJson<json>(v, kLogEntryMembers); }

// Mirrors ParseConfigInput's reading rules: absent top-level optionals leave their keys out.
// ConfirmedRemovals, MoveCopies and MovedFolders are not written.
json ToJson(const ConfigInput& v) {
  // Null unless a folder list was given. This keeps "no list sent" apart from an empty list, which
  // is written as [].
  json folders = nullptr;
  if (v.SyncFolders) {
    folders = json::array();
    for (const auto& f : *v.SyncFolders) {
      json folder = {{"folderPath", f.FolderPath},
                     {"collectionId", f.CollectionID},
                     {"fileTypes", f.FileTypes ? json(*f.FileTypes) : json(nullptr)}};
      if (f.IgnorePatterns) folder["ignorePatterns"] = *f.IgnorePatterns;
      folders.push_back(std::move(folder));
    }
  }
  json j = json::object();
  j["serverUrl"] = v.ServerURL;
  if (v.APIKey) j["apiKey"] = *v.APIKey;
  j["syncFolders"] = std::move(folders);
  j["syncMode"] = v.SyncMode;
  j["syncInterval"] = v.SyncInterval;
  if (v.FileTypes) j["fileTypes"] = *v.FileTypes;
  if (v.IgnorePatterns) j["ignorePatterns"] = *v.IgnorePatterns;
  if (v.UseDefaultIgnores) j["useDefaultIgnores"] = *v.UseDefaultIgnores;
  if (v.SkipHidden) j["skipHidden"] = *v.SkipHidden;
  if (v.MaxFileSizeMb) j["maxFileSizeMb"] = *v.MaxFileSizeMb;
  if (v.Paused) j["paused"] = *v.Paused;
  if (v.NotifyOnSuccess) j["notifyOnSuccess"] = *v.NotifyOnSuccess;
  if (v.ParallelUploads) j["parallelUploads"] = *v.ParallelUploads;
  if (v.CACertFile) j["caCertFile"] = *v.CACertFile;
  if (v.TrustedCertSha256) j["trustedCertSha256"] = *v.TrustedCertSha256;
  if (v.Proxy) j["proxy"] = *v.Proxy;
  if (v.UploadLimitKBps) j["uploadLimitKbps"] = *v.UploadLimitKBps;
  return j;
}

namespace {

// Missing or null leaves `out` empty, as the page's omitted keys mean.
Status readString(const json& obj, const char* key, std::string& out, std::string_view where) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  // The `where` prefix places the error. For example, where "sync folder 2: " gives: sync folder
  // 2: "folderPath" must be a string.
  if (!it->is_string()) return Failf("{}\"{}\" must be a string", where, key);
  out = it->get<std::string>();
  return {};
}

// The check stops at the first element that is not a string. Elements read before it stay in
// `out`, but the failure is returned to the caller.
Status readStringList(const json& v, const char* key, std::vector<std::string>& out, std::string_view where) {
  if (!v.is_array()) return Failf("{}\"{}\" must be a list of strings", where, key);
  for (const auto& e : v) {
    if (!e.is_string()) return Failf("{}\"{}\" must be a list of strings", where, key);
    out.push_back(e.get<std::string>());
  }
  return {};
}

// `out` is engaged before the list is read. A present [] therefore gives an engaged empty vector,
// while a missing key or null leaves nullopt.
Status readOptionalList(const json& obj, const char* key, std::optional<std::vector<std::string>>& out,
                        std::string_view where) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  out.emplace();
  return readStringList(*it, key, *out, where);
}

// These top-level readers take no `where` prefix; their messages name only the key.
Status readOptionalBool(const json& obj, const char* key, std::optional<bool>& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_boolean()) return Failf("\"{}\" must be true or false", key);
  out = it->get<bool>();
  return {};
}

Status readOptionalString(const json& obj, const char* key, std::optional<std::string>& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_string()) return Failf("\"{}\" must be a string", key);
  out = it->get<std::string>();
  return {};
}

// `out` is set only on a clean read. A failing value leaves whatever `out` already held.
Status readOptionalInt(const json& obj, const char* key, std::optional<int64_t>& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  int64_t value = 0;
  switch (json_fields::ReadInt64(*it, value)) {
    case json_fields::IntRead::Ok:
      break;
    case json_fields::IntRead::OutOfRange:
      return Failf("\"{}\" is out of range", key);
    case json_fields::IntRead::NotWhole:
      return Failf("\"{}\" must be a whole number", key);
  }
  out = value;
  return {};
}

// {"<new path>": {"from": "<old path>", "moved": true or false}}
Status readMovedFolders(const json& j, std::map<std::string, FolderMoveAnswer>& out) {
  auto it = j.find("movedFolders");
  if (it == j.end() || it->is_null()) return {};
  constexpr const char* kShape =
      R"("movedFolders" must map each new folder path to {"from": its old path, "moved": true or false})";
  if (!it->is_object()) return Fail(kShape);
  // Each entry must have a non-empty key and an object of exactly two members: "from", a non-empty
  // string different from the key, and "moved", a boolean.
  for (const auto& [to, answer] : it->items()) {
    // The size check rejects any extra member, so {"from": "/a", "moved": true, "x": 1} fails with
    // the shape message.
    if (to.empty() || !answer.is_object() || answer.size() != 2) return Fail(kShape);
    auto from = answer.find("from");
    auto moved = answer.find("moved");
    if (from == answer.end() || !from->is_string() || moved == answer.end() || !moved->is_boolean())
      return Fail(kShape);
    const auto& old = from->get_ref<const std::string&>();
    if (old.empty()) return Fail(kShape);
    if (old == to) return Failf(R"("movedFolders": "{}" cannot move from itself)", to);
    // A linear scan over the entries accepted so far. For example, {"/b": {"from": "/a", ...},
    // "/c": {"from": "/a", ...}} fails on the second entry with "/a" cannot move to two places.
    if (std::ranges::any_of(out, [&](const auto& other) { return other.second.From == old; }))
      return Failf(R"("movedFolders": "{}" cannot move to two places)", old);
    out.emplace(to, FolderMoveAnswer{old, moved->get<bool>()});
  }
  return {};
}

}  // namespace

Result<ConfigInput> ParseConfigInput(const json& j) {
  // Null gives a ConfigInput with empty strings, zero interval, every optional empty and empty
  // maps.
  if (j.is_null()) return ConfigInput{};
  if (!j.is_object()) return Fail("config must be a JSON object");
  ConfigInput in;
  KIVREL_TRY(readString(j, "serverUrl", in.ServerURL, ""));
  // A present "" stays an engaged empty string, which is how the page asks for the stored key to
  // be cleared.
  if (auto it = j.find("apiKey"); it != j.end() && !it->is_null()) {
    if (!it->is_string()) return Fail("\"apiKey\" must be a string");
    in.APIKey = it->get<std::string>();
  }
  KIVREL_TRY(readString(j, "syncMode", in.SyncMode, ""));

  // SyncInterval is a plain integer, so it is read through an optional. An absent interval leaves
  // it at 0.
  std::optional<int64_t> interval;
  KIVREL_TRY(readOptionalInt(j, "syncInterval", interval));
  if (interval) in.SyncInterval = *interval;
  KIVREL_TRY(readOptionalInt(j, "parallelUploads", in.ParallelUploads));

  // Folders are counted from 1 in messages. For example, a third element that is not an object
  // fails with "sync folder 3 must be an object".
  if (auto it = j.find("syncFolders"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) return Fail("\"syncFolders\" must be a list");
    in.SyncFolders.emplace();
    size_t n = 0;
    for (const auto& f : *it) {
      ++n;
      std::string where = fmt::format("sync folder {}: ", n);
      if (!f.is_object()) return Failf("sync folder {} must be an object", n);
      SyncFolderInput folder;
      KIVREL_TRY(readString(f, "folderPath", folder.FolderPath, where));
      KIVREL_TRY(readString(f, "collectionId", folder.CollectionID, where));
      KIVREL_TRY(readOptionalList(f, "fileTypes", folder.FileTypes, where));
      KIVREL_TRY(readOptionalList(f, "ignorePatterns", folder.IgnorePatterns, where));
      in.SyncFolders->push_back(std::move(folder));
    }
  }

  KIVREL_TRY(readOptionalList(j, "fileTypes", in.FileTypes, ""));
  KIVREL_TRY(readOptionalList(j, "ignorePatterns", in.IgnorePatterns, ""));
  KIVREL_TRY(readOptionalBool(j, "useDefaultIgnores", in.UseDefaultIgnores));
  KIVREL_TRY(readOptionalBool(j, "skipHidden", in.SkipHidden));
  KIVREL_TRY(readOptionalInt(j, "maxFileSizeMb", in.MaxFileSizeMb));
  KIVREL_TRY(readOptionalBool(j, "paused", in.Paused));
  KIVREL_TRY(readOptionalBool(j, "notifyOnSuccess", in.NotifyOnSuccess));
  KIVREL_TRY(readOptionalString(j, "caCertFile", in.CACertFile));
  KIVREL_TRY(readOptionalString(j, "trustedCertSha256", in.TrustedCertSha256));
  KIVREL_TRY(readOptionalString(j, "proxy", in.Proxy));
  KIVREL_TRY(readOptionalInt(j, "uploadLimitKbps", in.UploadLimitKBps));
  // Keys are taken as sent; only the values' type is checked here. Any non-string value fails the
  // whole input.
  if (auto it = j.find("confirmedRemovals"); it != j.end() && !it->is_null()) {
    if (!it->is_object()) return Fail("\"confirmedRemovals\" must map folders to keys");
    for (const auto& [path, key] : it->items()) {
      if (!key.is_string()) return Fail("\"confirmedRemovals\" must map folders to keys");
      in.ConfirmedRemovals.emplace(path, key.get<std::string>());
    }
  }
  // Same rule as confirmedRemovals, with booleans as the values.
  if (auto it = j.find("moveCopies"); it != j.end() && !it->is_null()) {
    if (!it->is_object()) return Fail("\"moveCopies\" must map folders to true or false");
    for (const auto& [path, move] : it->items()) {
      if (!move.is_boolean()) return Fail("\"moveCopies\" must map folders to true or false");
      in.MoveCopies.emplace(path, move.get<bool>());
    }
  }
  KIVREL_TRY(readMovedFolders(j, in.MovedFolders));
  return in;
}

namespace {

// Out-of-range and fractional numbers share one message here, unlike readOptionalInt.
Status readCount(const json& obj, const char* key, int64_t& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (json_fields::ReadInt64(*it, out) != json_fields::IntRead::Ok)
    return Failf("\"{}\" must be a whole number", key);
  return {};
}

}  // namespace

Result<SyncedFilesQuery> ParseSyncedFilesQuery(const json& j) {
  SyncedFilesQuery q;
  // Null keeps every default, giving the newest 100 records sorted by syncedAt, descending.
  if (j.is_null()) return q;
  if (!j.is_object()) return Fail("query must be a JSON object");
  KIVREL_TRY(readCount(j, "offset", q.Offset));
  KIVREL_TRY(readCount(j, "limit", q.Limit));
  KIVREL_TRY(readString(j, "query", q.Query, ""));
  KIVREL_TRY(readString(j, "folder", q.Folder, ""));
  KIVREL_TRY(readString(j, "collection", q.Collection, ""));
  // The default is set before reading, because readString leaves a missing or null "sort"
  // untouched.
  std::string sort = "syncedAt";
  KIVREL_TRY(readString(j, "sort", sort, ""));
  static constexpr std::pair<std::string_view, store::HistorySort> kSorts[] = {
      {"syncedAt", store::HistorySort::SyncedAt},
      {"name", store::HistorySort::Name},
      {"status", store::HistorySort::Status},
      {"collection", store::HistorySort::Collection}};
  // The search projects each pair onto its name. For example, "size" matches nothing and fails
  // with (got "size").
  auto found = std::ranges::find(kSorts, std::string_view(sort),
                                 &std::pair<std::string_view, store::HistorySort>::first);
  if (found == std::end(kSorts))
    return Failf(R"("sort" must be one of syncedAt, name, status, collection (got "{}"))", sort);
  q.Sort = found->second;
  // Descending stays true unless a boolean says otherwise.
  if (auto it = j.find("descending"); it != j.end() && !it->is_null()) {
    if (!it->is_boolean()) return Fail("\"descending\" must be true or false");
    q.Descending = it->get<bool>();
  }
  return q;
}

Result<store::RecentChangesQuery> ParseRecentChangesQuery(const json& j) {
  store::RecentChangesQuery q;
  if (j.is_null()) return q;
  if (!j.is_object()) return Fail("query must be a JSON object");
  KIVREL_TRY(readCount(j, "offset", q.Offset));
  KIVREL_TRY(readCount(j, "limit", q.Limit));
  KIVREL_TRY(readString(j, "search", q.Search, ""));
  std::string kind;
  KIVREL_TRY(readString(j, "kind", kind, ""));
  // An empty or missing kind leaves q.Kind empty, which selects every kind. An unknown name fails.
  if (!kind.empty()) {
    q.Kind = store::ChangeKindNamed(kind);
    if (!q.Kind)
      return Failf(R"("kind" must be one of uploaded, replaced, deleted, failed (got "{}"))", kind);
  }
  return q;
}

json ToJson(const sync::HeldDeletes& v) {
  return {{"folder", v.Folder}, {"count", v.Count}, {"examples", v.Examples}, {"kept", v.Kept}};
}

// The total is summed from the folders' counts rather than stored. For example, counts of 3 and 5
// give "total": 8.
json ToJson(const sync::RemovalPreview& v) {
  json folders = json::array();
  int64_t total = 0;
  for (const auto& f : v.Folders) {
    total += f.Count;
    folders.push_back({{"folderPath", f.Folder},
                       {"collectionId", f.CollectionID},
                       {"count", f.Count},
                       {"examples", f.Examples},
                       {"key", f.Key}});
  }
  return {{"total", total}, {"folders", std::move(folders)}, {"unmatchedPatterns", v.UnmatchedPatterns}};
}

}  // namespace kivrel::app
