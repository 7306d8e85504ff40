#include "app/records.h"

#include <fmt/format.h>

#include "common/json_fields.h"

namespace kivrel::app {

using nlohmann::json;

json ToJson(const SyncFolderInfo& v) {
  json j = json::object();
  j["folderPath"] = v.FolderPath;
  j["collectionId"] = v.CollectionID;
  if (!v.CollectionName.empty()) j["collectionName"] = v.CollectionName;
  if (!v.FileTypes.empty()) j["fileTypes"] = v.FileTypes;
  return j;
}

json ToJson(const ConfigResponse& v) {
  json folders = json::array();
  for (const auto& f : v.SyncFolders) folders.push_back(ToJson(f));
  json j = json::object();
  j["serverUrl"] = v.ServerURL;
  j["apiKey"] = v.APIKey;
  j["syncFolders"] = std::move(folders);
  j["syncMode"] = v.SyncMode;
  j["syncInterval"] = v.SyncInterval;
  j["fileTypes"] = json::array();
  for (const auto& t : v.FileTypes) j["fileTypes"].push_back(t);
  j["parallelUploads"] = v.ParallelUploads;
  return j;
}

json ToJson(const Collection& v) {
  json j = json::object();
  j["id"] = v.ID;
  j["name"] = v.Name;
  j["description"] = v.Description;
  j["ownerId"] = v.OwnerID;
  j["visibility"] = v.Visibility;
  j["myRole"] = v.MyRole;
  j["shareCount"] = v.ShareCount;
  j["createdAt"] = v.CreatedAt;
  j["updatedAt"] = v.UpdatedAt;
  return j;
}

json ToJson(const SyncStatusResponse& v) {
  json j = json::object();
  j["isSyncing"] = v.IsSyncing;
  j["lastSyncTime"] = v.LastSyncTime ? json(*v.LastSyncTime) : json(nullptr);
  j["lastError"] = v.LastError ? json(*v.LastError) : json(nullptr);
  j["filesProcessed"] = v.FilesProcessed;
  j["filesFailed"] = v.FilesFailed;
  return j;
}

json ToJson(const SyncedFileResponse& v) {
  json j = json::object();
  j["localPath"] = v.LocalPath;
  j["remoteFileId"] = v.RemoteFileID;
  j["collectionId"] = v.CollectionID;
  j["status"] = v.Status;
  j["syncedAt"] = v.SyncedAt;
  return j;
}

json ToJson(const LogEntry& v) {
  json j = json::object();
  j["timestamp"] = v.Timestamp;
  j["level"] = v.Level;
  j["message"] = v.Message;
  return j;
}

json ToJson(const ConfigInput& v) {
  json folders = nullptr;
  if (v.SyncFolders) {
    folders = json::array();
    for (const auto& f : *v.SyncFolders) {
      folders.push_back({{"folderPath", f.FolderPath},
                         {"collectionId", f.CollectionID},
                         {"fileTypes", f.FileTypes ? json(*f.FileTypes) : json(nullptr)}});
    }
  }
  json j = json::object();
  j["serverUrl"] = v.ServerURL;
  j["apiKey"] = v.APIKey;
  j["syncFolders"] = std::move(folders);
  j["syncMode"] = v.SyncMode;
  j["syncInterval"] = v.SyncInterval;
  if (v.FileTypes) j["fileTypes"] = *v.FileTypes;
  if (v.ParallelUploads) j["parallelUploads"] = *v.ParallelUploads;
  return j;
}

namespace {

// Missing or null leaves `out` empty, as the page's omitted keys mean.
Status readString(const json& obj, const char* key, std::string& out, std::string_view where) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_string()) return Failf("{}\"{}\" must be a string", where, key);
  out = it->get<std::string>();
  return {};
}

Status readStringList(const json& v, const char* key, std::vector<std::string>& out, std::string_view where) {
  if (!v.is_array()) return Failf("{}\"{}\" must be a list of strings", where, key);
  for (const auto& e : v) {
    if (!e.is_string()) return Failf("{}\"{}\" must be a list of strings", where, key);
    out.push_back(e.get<std::string>());
  }
  return {};
}

// Missing or null leaves `out` alone.
Status readInt(const json& obj, const char* key, int64_t& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  switch (json_fields::ReadInt64(*it, out)) {
    case json_fields::IntRead::Ok:
      return {};
    case json_fields::IntRead::OutOfRange:
      return Failf("\"{}\" is out of range", key);
    case json_fields::IntRead::NotWhole:
      break;
  }
  return Failf("\"{}\" must be a whole number", key);
}

}  // namespace

Result<ConfigInput> ParseConfigInput(const json& j) {
  if (j.is_null()) return ConfigInput{};
  if (!j.is_object()) return Fail("config must be a JSON object");
  ConfigInput in;
  KIVREL_TRY(readString(j, "serverUrl", in.ServerURL, ""));
  KIVREL_TRY(readString(j, "apiKey", in.APIKey, ""));
  KIVREL_TRY(readString(j, "syncMode", in.SyncMode, ""));

  KIVREL_TRY(readInt(j, "syncInterval", in.SyncInterval));
  int64_t parallel = 0;
  if (auto it = j.find("parallelUploads"); it != j.end() && !it->is_null()) {
    KIVREL_TRY(readInt(j, "parallelUploads", parallel));
    in.ParallelUploads = parallel;
  }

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
      if (auto ft = f.find("fileTypes"); ft != f.end() && !ft->is_null()) {
        folder.FileTypes.emplace();
        KIVREL_TRY(readStringList(*ft, "fileTypes", *folder.FileTypes, where));
      }
      in.SyncFolders->push_back(std::move(folder));
    }
  }

  if (auto it = j.find("fileTypes"); it != j.end() && !it->is_null()) {
    std::vector<std::string> types;
    KIVREL_TRY(readStringList(*it, "fileTypes", types, ""));
    in.FileTypes = std::move(types);
  }
  return in;
}

}  // namespace kivrel::app
