/*
 * Loads and saves the configuration record as JSON text. Load reads a size-bounded file and
 * decodes its keys case-insensitively into a default-constructed Config. It then unseals the API
 * key, fills in defaults and clamps negative limits. A missing file skips all of this and yields
 * DefaultConfig(). Save builds an ordered JSON object, seals the API key, and hands the finished
 * text to ReplaceContents. All readers share one rule: a JSON null leaves a scalar field
 * unchanged, and a wrong JSON type fails with a message naming the JSON kind, the field and the
 * wanted type.
 */
#include "config_file/config_file.h"

#include <string_view>

#include <nlohmann/json.hpp>

#include "common/json_fields.h"
#include "config/fs_util.h"
#include "config_file/sealing.h"

namespace kivrel::config {
namespace {

using json = nlohmann::ordered_json;

constexpr std::string_view kFileName = "config.json";
// A configuration file is a few kilobytes; anything near this is not one.
constexpr int64_t kMaxFileSize = 32 << 20;
// Owner read and write only; passed to ReplaceContents on save and to TightenAccess on load.
constexpr mode_t kFileMode = 0600;

// The default branch covers every numeric kind (integer, unsigned, float), so a message reads like
// "cannot unmarshal number into field apiKey of type string".
std::string_view kindOf(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "bool";
    case json::value_t::string:
      return "string";
    case json::value_t::array:
      return "array";
    case json::value_t::object:
      return "object";
    default:
      return "number";
  }
}

Error typeError(const json& v, std::string_view field, std::string_view want) {
  return Error(fmt::format("cannot unmarshal {} into field {} of type {}", kindOf(v), field, want));
}

// A JSON null leaves the field as it is, like an absent key.
Status readString(const json& v, std::string_view field, std::string& out) {
  if (v.is_null()) return {};
  if (!v.is_string()) return Fail(typeError(v, field, "string"));
  out = v.get<std::string>();
  return {};
}

// A number that json_fields::ReadInt64 does not accept is reported with its own JSON text, e.g.
// "cannot unmarshal number 1.5 into field syncInterval of type int64"; a non-number goes through
// typeError instead.
Status readInt(const json& v, std::string_view field, int64_t& out) {
  if (v.is_null()) return {};
  if (json_fields::ReadInt64(v, out) == json_fields::IntRead::Ok) return {};
  if (v.is_number()) return Failf("cannot unmarshal number {} into field {} of type int64", v.dump(), field);
  return Fail(typeError(v, field, "int64"));
}

Status readBool(const json& v, std::string_view field, bool& out) {
  if (v.is_null()) return {};
  if (!v.is_boolean()) return Fail(typeError(v, field, "bool"));
  out = v.get<bool>();
  return {};
}

// Unlike the scalar readers, null here resets the optional, so Save later writes null again. The
// list is replaced, not merged. A null element becomes an empty string, because readString leaves
// `s` untouched.
Status readStrings(const json& v, std::string_view field, std::optional<std::vector<std::string>>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  if (!v.is_array()) return Fail(typeError(v, field, "[]string"));
  std::vector<std::string> list;
  list.reserve(v.size());
  for (const auto& item : v) {
    std::string s;
    KIVREL_TRY(readString(item, field, s));
    list.push_back(std::move(s));
  }
  out = std::move(list);
  return {};
}

// Applies each key of `obj` to the field whose name matches it ignoring
// letter case; later keys win, unknown keys are skipped.
template <typename Handler>
Status forEachKey(const json& obj, Handler&& handler) {
  // ordered_json iterates in file order, so with both "apiKey" and "APIKEY" the later key's value
  // stays. The first handler failure stops the loop.
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    KIVREL_TRY(handler(it.key(), it.value()));
  }
  return {};
}

// Null and an absent key both end as an empty vector, because OrEmpty flattens the optional.
Status readPatterns(const json& v, std::string_view field, std::vector<std::string>& out) {
  std::optional<std::vector<std::string>> list;
  KIVREL_TRY(readStrings(v, field, list));
  out = OrEmpty(list);
  return {};
}

// A null array element leaves its SyncFolder as constructed. Error field names carry the
// "syncFolders." prefix so they can be told apart from the top-level keys of the same name.
Status readFolder(const json& v, SyncFolder& out) {
  if (v.is_null()) return {};
  if (!v.is_object()) return Fail(typeError(v, "syncFolders", "SyncFolder"));
  return forEachKey(v, [&](const std::string& key, const json& val) -> Status {
    if (json_fields::EqualFold(key, "folderPath"))
      return readString(val, "syncFolders.folderPath", out.FolderPath);
    if (json_fields::EqualFold(key, "collectionId"))
      return readString(val, "syncFolders.collectionId", out.CollectionID);
    if (json_fields::EqualFold(key, "fileTypes"))
      return readStrings(val, "syncFolders.fileTypes", out.FileTypes);
    if (json_fields::EqualFold(key, "ignorePatterns"))
      return readPatterns(val, "syncFolders.ignorePatterns", out.IgnorePatterns);
    return {};
  });
}

// A document that is just `null` leaves cfg untouched; Load then fills it with defaults like any
// other.
Status decode(const json& doc, Config& cfg) {
  if (doc.is_null()) return {};
  if (!doc.is_object()) return Failf("cannot unmarshal {} into a configuration object", kindOf(doc));
  return forEachKey(doc, [&](const std::string& key, const json& val) -> Status {
    if (json_fields::EqualFold(key, "serverUrl")) return readString(val, "serverUrl", cfg.ServerURL);
    if (json_fields::EqualFold(key, "apiKey")) return readString(val, "apiKey", cfg.APIKey);
    if (json_fields::EqualFold(key, "syncMode")) return readString(val, "syncMode", cfg.SyncMode);
    if (json_fields::EqualFold(key, "syncInterval")) return readInt(val, "syncInterval", cfg.SyncInterval);
    if (json_fields::EqualFold(key, "fileTypes")) return readStrings(val, "fileTypes", cfg.FileTypes);
    if (json_fields::EqualFold(key, "parallelUploads"))
      return readInt(val, "parallelUploads", cfg.ParallelUploads);
    if (json_fields::EqualFold(key, "folderPath")) return readString(val, "folderPath", cfg.FolderPath);
    if (json_fields::EqualFold(key, "collectionId")) return readString(val, "collectionId", cfg.CollectionID);
    if (json_fields::EqualFold(key, "ignorePatterns"))
      return readPatterns(val, "ignorePatterns", cfg.IgnorePatterns);
    if (json_fields::EqualFold(key, "useDefaultIgnores"))
      return readBool(val, "useDefaultIgnores", cfg.UseDefaultIgnores);
    if (json_fields::EqualFold(key, "skipHidden")) return readBool(val, "skipHidden", cfg.SkipHidden);
    if (json_fields::EqualFold(key, "maxFileSizeMb")) return readInt(val, "maxFileSizeMb", cfg.MaxFileSizeMb);
    if (json_fields::EqualFold(key, "paused")) return readBool(val, "paused", cfg.Paused);
    if (json_fields::EqualFold(key, "notifyOnSuccess"))
      return readBool(val, "notifyOnSuccess", cfg.NotifyOnSuccess);
    if (json_fields::EqualFold(key, "caCertFile")) return readString(val, "caCertFile", cfg.CACertFile);
    if (json_fields::EqualFold(key, "trustedCertSha256"))
      return readString(val, "trustedCertSha256", cfg.TrustedCertSha256);
    if (json_fields::EqualFold(key, "proxy")) return readString(val, "proxy", cfg.Proxy);
    if (json_fields::EqualFold(key, "uploadLimitKbps"))
      return readInt(val, "uploadLimitKbps", cfg.UploadLimitKBps);
    if (json_fields::EqualFold(key, "syncFolders")) {
      if (val.is_null()) {
        cfg.SyncFolders.reset();
        return {};
      }
      if (!val.is_array()) return Fail(typeError(val, "syncFolders", "[]SyncFolder"));
      // The vector is sized before decoding and assigned only after every element succeeds. For
      // example, [null, {"folderPath":"/a"}] yields two folders, the first one empty.
      std::vector<SyncFolder> folders(val.size());
      for (size_t i = 0; i < val.size(); ++i) {
        KIVREL_TRY(readFolder(val[i], folders[i]));
      }
      cfg.SyncFolders = std::move(folders);
      return {};
    }
    return {};
  });
}

// nullopt becomes JSON null and an empty list becomes [], so readStrings on load restores the same
// distinction.
json encodeStrings(const std::optional<std::vector<std::string>>& list) {
  if (!list) return nullptr;
  json arr = json::array();
  for (const auto& s : *list) arr.push_back(s);
  return arr;
}

}  // namespace

Result<std::string> GetConfigPath() {
  auto dir = GetConfigDir();
  if (!dir) return Fail(dir.error());
  return JoinPath(*dir, kFileName);
}

// The warning is cleared first so a reused string never carries an old message. Access is
// tightened on the folder before the file, and both happen before reading.
Result<Config> Load(std::string* warning) {
  if (warning != nullptr) warning->clear();
  auto path = GetConfigPath();
  if (!path) return Fail(path.error());
  TightenAccess(Dirname(*path), kConfigDirMode);
  TightenAccess(*path, kFileMode);

  auto data = ReadFileLimited(*path, kMaxFileSize);
  if (!data) return FailWrap("failed to read config file", data.error());
  const auto& text = *data;
  // No file at all returns DefaultConfig() directly, bypassing the normalisation below.
  if (!text) return DefaultConfig();

  Config cfg;
  try {
    json doc = json::parse(*text);
    // Decode errors and parser exceptions both get the same "failed to parse config file" prefix.
    if (auto decoded = decode(doc, cfg); !decoded)
      return FailWrap("failed to parse config file", decoded.error());
  } catch (const json::exception& e) {
    return FailWrap("failed to parse config file", Error(json_fields::ExceptionText(e)));
  }

  // Only values with the sealed prefix are unsealed. A plain-text key written by hand is kept as
  // it is and gets sealed by the next Save.
  if (IsSealed(cfg.APIKey)) {
    auto plain = UnsealAPIKey(cfg.APIKey);
    if (plain) {
      cfg.APIKey = std::move(*plain);
    } else {
      cfg.APIKey.clear();
      if (warning != nullptr) {
        *warning = fmt::format(
            "the stored API key cannot be unsealed (saved by another user or on another machine?), enter it "
            "again: {}",
            plain.error().message());
      }
    }
  }

  // Normalisation: an empty mode becomes "manual", an interval of 0 or below becomes 15, an
  // invalid parallel count becomes the default, and a null or empty file-type list becomes
  // DefaultFileTypes().
  if (cfg.SyncMode.empty()) cfg.SyncMode = "manual";
  if (cfg.SyncInterval <= 0) cfg.SyncInterval = 15;
  if (!ValidateParallelUploads(cfg.ParallelUploads)) cfg.ParallelUploads = kDefaultParallelUploads;
  if (OrEmpty(cfg.FileTypes).empty()) cfg.FileTypes = DefaultFileTypes();
  // A hand-edited negative limit means none, as 0 does.
  if (cfg.MaxFileSizeMb < 0) cfg.MaxFileSizeMb = 0;
  if (cfg.UploadLimitKBps < 0) cfg.UploadLimitKBps = 0;
  // An empty proxy means the system proxy; Save omits kProxySystem, and this line restores it.
  if (cfg.Proxy.empty()) cfg.Proxy = kProxySystem;

  // A file with only the single folderPath and collectionId keys gets one SyncFolder built from
  // them. The single fields stay set, so Save writes both forms.
  if (!cfg.FolderPath.empty() && !cfg.CollectionID.empty() && OrEmpty(cfg.SyncFolders).empty()) {
    cfg.SyncFolders = std::vector<SyncFolder>{SyncFolder{cfg.FolderPath, cfg.CollectionID, std::nullopt, {}}};
  }
  return cfg;
}

Status Save(const Config& cfg) {
  auto path = GetConfigPath();
  if (!path) return Fail(path.error());

  // Sealing happens inside the try, before any write, so a sealing failure leaves the existing
  // file untouched.
  std::string text;
  try {
    json doc = json::object();
    doc["serverUrl"] = cfg.ServerURL;
    // An empty key is stored unsealed as "", which Load keeps as it is because it lacks the sealed
    // prefix.
    if (cfg.APIKey.empty()) {
      doc["apiKey"] = "";
    } else {
      auto sealed = SealAPIKey(cfg.APIKey);
      if (!sealed)
        return FailWrap("failed to marshal config", Error::Wrap("failed to seal API key", sealed.error()));
      doc["apiKey"] = *sealed;
    }
    if (cfg.SyncFolders) {
      json folders = json::array();
      for (const auto& f : *cfg.SyncFolders) {
        json folder = json::object();
        folder["folderPath"] = f.FolderPath;
        folder["collectionId"] = f.CollectionID;
        folder["fileTypes"] = encodeStrings(f.FileTypes);
        if (!f.IgnorePatterns.empty()) folder["ignorePatterns"] = f.IgnorePatterns;
        folders.push_back(std::move(folder));
      }
      doc["syncFolders"] = std::move(folders);
    } else {
      // nullopt folders are written as null, which Load's decode turns back into a reset optional.
      doc["syncFolders"] = nullptr;
    }
    doc["syncMode"] = cfg.SyncMode;
    doc["syncInterval"] = cfg.SyncInterval;
    doc["fileTypes"] = encodeStrings(cfg.FileTypes);
    // Left out at its default, so files stay as older programs wrote them.
    if (cfg.ParallelUploads != kDefaultParallelUploads) doc["parallelUploads"] = cfg.ParallelUploads;
    if (!cfg.FolderPath.empty()) doc["folderPath"] = cfg.FolderPath;
    if (!cfg.CollectionID.empty()) doc["collectionId"] = cfg.CollectionID;
    if (!cfg.IgnorePatterns.empty()) doc["ignorePatterns"] = cfg.IgnorePatterns;
    // useDefaultIgnores is written only when false and the other flags only when true. Absent keys
    // leave Config's own values on load.
    if (!cfg.UseDefaultIgnores) doc["useDefaultIgnores"] = false;
    if (cfg.SkipHidden) doc["skipHidden"] = true;
    if (cfg.MaxFileSizeMb > 0) doc["maxFileSizeMb"] = cfg.MaxFileSizeMb;
    if (cfg.Paused) doc["paused"] = true;
    if (cfg.NotifyOnSuccess) doc["notifyOnSuccess"] = true;
    if (!cfg.CACertFile.empty()) doc["caCertFile"] = cfg.CACertFile;
    if (!cfg.TrustedCertSha256.empty()) doc["trustedCertSha256"] = cfg.TrustedCertSha256;
    if (!cfg.Proxy.empty() && cfg.Proxy != kProxySystem) doc["proxy"] = cfg.Proxy;
    if (cfg.UploadLimitKBps > 0) doc["uploadLimitKbps"] = cfg.UploadLimitKBps;
    // Two-space indentation; ordered_json keeps insertion order, so keys appear in the order
    // assigned above.
    text = doc.dump(2);
  } catch (const json::exception& e) {
    return FailWrap("failed to marshal config", Error(json_fields::ExceptionText(e)));
  }

  if (auto st = ReplaceContents(*path, text, kFileMode); !st)
    return FailWrap("failed to write config file", st.error());
  return {};
}

}  // namespace kivrel::config
