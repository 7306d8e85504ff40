// JSON forms of the server's records. Keys match without regard to ASCII case
// (the last matching key wins), unknown keys are ignored, null or missing
// leaves a field empty and an optional field absent.
#include <spanstream>

#include <nlohmann/json.hpp>

#include "api/client.h"
#include "api/record_fields.h"
#include "api/wire.h"
#include "common/escape.h"
#include "common/json_fields.h"

namespace kivrel::api {
namespace {

using Json = nlohmann::ordered_json;

// Every numeric kind reports as "number"; any other value takes the library's own type name, such
// as "string" or "array", for the mismatch messages below.
std::string_view TypeName(const Json& j) {
  if (j.is_number()) return "number";
  return j.type_name();
}

// Reads single members of one JSON object by key, matched through FindFold. Each Read leaves `out`
// untouched when the key is missing or null, so the record keeps its default. It holds a
// reference, so the JSON must outlive the reader.
class ObjectReader {
 public:
  // `j` must be an object or null (null decodes as an empty record).
  explicit ObjectReader(const Json& j) : obj_(j) {}

  const Json* Find(std::string_view key) const { return json_fields::FindFold(obj_, key); }

  // A present value of any other type gives an error naming the key, the wanted type and the type
  // found; `out` is not changed.
  Status Read(std::string_view key, std::string& out) const {
    const Json* v = Find(key);
    if (v == nullptr || v->is_null()) return {};
    if (!v->is_string()) return Mismatch(key, *v, "a string");
    out = v->get<std::string>();
    return {};
  }

  Status Read(std::string_view key, std::optional<std::string>& out) const {
    const Json* v = Find(key);
    if (v == nullptr || v->is_null()) return {};
    if (!v->is_string()) return Mismatch(key, *v, "a string");
    out = v->get<std::string>();
    return {};
  }

  // A whole number that does not fit int64_t gets its own "out of range" message. A fraction such
  // as 1.5 (NotWhole) falls through to the type mismatch, e.g. field "size": expected an integer,
  // got number.
  Status Read(std::string_view key, int64_t& out) const {
    const Json* v = Find(key);
    if (v == nullptr || v->is_null()) return {};
    switch (json_fields::ReadInt64(*v, out)) {
      case json_fields::IntRead::Ok:
        return {};
      case json_fields::IntRead::OutOfRange:
        return Failf("field \"{}\": number out of range", key);
      case json_fields::IntRead::NotWhole:
        break;
    }
    return Mismatch(key, *v, "an integer");
  }

  // The value goes through a local so that `out` stays absent when the read fails.
  Status Read(std::string_view key, std::optional<int64_t>& out) const {
    const Json* v = Find(key);
    if (v == nullptr || v->is_null()) return {};
    int64_t n = 0;
    KIVREL_TRY(Read(key, n));
    out = n;
    return {};
  }

  // Example: a string where a number belongs gives: field "size": expected an integer, got string.
  static Status Mismatch(std::string_view key, const Json& v, std::string_view want) {
    return Failf("field \"{}\": expected {}, got {}", key, want, TypeName(v));
  }

 private:
  const Json& obj_;
};

// Null passes, so a null record decodes as an empty one through ObjectReader.
Status RequireObject(const Json& j, std::string_view what) {
  if (j.is_object() || j.is_null()) return {};
  return Failf("expected a JSON object for {}, got {}", what, TypeName(j));
}

// Reads every member of `members` from `j`, stopping at the first mismatch.
template <typename T, typename Members>
Result<T> ReadRecord(const Json& j, std::string_view what, const Members& members) {
  KIVREL_TRY(RequireObject(j, what));
  ObjectReader r(j);
  T out;
  Status st;
  // ForEachMember visits every member, but once `st` holds an error the lambda reads nothing more,
  // so the first mismatch is the one reported.
  json_fields::ForEachMember(out, members, [&](std::string_view key, auto& field) {
    if (st) st = r.Read(key, field);
  });
  if (!st) return std::unexpected(st.error());
  return out;
}

Result<Collection> ReadCollection(const Json& j) {
  return ReadRecord<Collection>(j, "a collection", kCollectionMembers);
}
Result<FileInfo> ReadFileInfo(const Json& j) { return ReadRecord<FileInfo>(j, "a file", kFileInfoMembers); }
Result<JobInfo> ReadJobInfo(const Json& j) { return ReadRecord<JobInfo>(j, "a job", kJobInfoMembers); }

// Reads `key` as a list of records; null or missing gives an empty list.
template <typename T, typename F>
Status ReadList(const ObjectReader& r, std::string_view key, std::vector<T>& out, F readOne) {
  // A missing or null key leaves `out` as it was. The first bad item ends the read with its error
  // wrapped in the field name, and items read before it stay in `out`.
  const Json* v = r.Find(key);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_array()) return ObjectReader::Mismatch(key, *v, "an array");
  out.reserve(v->size());
  for (const auto& item : *v) {
    auto one = readOne(item);
    if (!one) return FailWrap(fmt::format("field \"{}\"", key), one.error());
    out.push_back(std::move(*one));
  }
  return {};
}

// A missing "file" gives an empty FileInfo. A null one still goes to ReadFileInfo, which also
// decodes null as an empty record.
Result<FileInfo> ReadNestedFile(const ObjectReader& r) {
  const Json* v = r.Find("file");
  if (v == nullptr) return FileInfo{};
  auto f = ReadFileInfo(*v);
  if (!f) return FailWrap("field \"file\"", f.error());
  return f;
}

}  // namespace

// The stream extraction stops after the first complete value, so trailing text is never read. A
// parse failure is thrown and comes back as a Fail with the exception's text.
Result<nlohmann::ordered_json> ParseFirstValue(std::string_view body) {
  try {
    std::ispanstream in(std::span<const char>(body.data(), body.size()));
    Json j;
    in >> j;
    return j;
  } catch (const std::exception& e) {
    return Fail(json_fields::ExceptionText(e));
  }
}

// Json::parse reads to the end of `body`, so content after the value is a parse error, unlike
// ParseFirstValue.
Result<nlohmann::ordered_json> ParseWhole(std::string_view body) {
  try {
    return Json::parse(body.begin(), body.end());
  } catch (const std::exception& e) {
    return Fail(json_fields::ExceptionText(e));
  }
}

Result<Collection> DecodeCollection(std::string_view json) {
  auto j = ParseFirstValue(json);
  if (!j) return std::unexpected(j.error());
  return ReadCollection(*j);
}

namespace {

// An object whose one member `key` is the list.
template <typename T, typename F>
Result<std::vector<T>> DecodeList(std::string_view json, std::string_view what, std::string_view key,
                                  F readOne) {
  // The top level must be an object or null; a missing or null `key` gives an empty list.
  auto j = ParseFirstValue(json);
  if (!j) return std::unexpected(j.error());
  KIVREL_TRY(RequireObject(*j, what));
  std::vector<T> out;
  KIVREL_TRY(ReadList(ObjectReader(*j), key, out, readOne));
  return out;
}

}  // namespace

Result<std::vector<Collection>> DecodeCollectionList(std::string_view json) {
  return DecodeList<Collection>(json, "the collection list", "collections", ReadCollection);
}

Result<std::vector<FileInfo>> DecodeFileList(std::string_view json) {
  return DecodeList<FileInfo>(json, "the file list", "files", ReadFileInfo);
}

// The nested file is read before "jobId", so a bad file is the error reported even when "jobId" is
// bad too.
Result<FileResponse> DecodeFileResponse(std::string_view json) {
  auto j = ParseFirstValue(json);
  if (!j) return std::unexpected(j.error());
  KIVREL_TRY(RequireObject(*j, "a file response"));
  ObjectReader r(*j);
  FileResponse out;
  auto file = ReadNestedFile(r);
  if (!file) return std::unexpected(file.error());
  out.File = std::move(*file);
  KIVREL_TRY(r.Read("jobId", out.JobID));
  return out;
}

Result<FileDetailResponse> DecodeFileDetailResponse(std::string_view json) {
  auto j = ParseFirstValue(json);
  if (!j) return std::unexpected(j.error());
  KIVREL_TRY(RequireObject(*j, "a file detail response"));
  ObjectReader r(*j);
  FileDetailResponse out;
  auto file = ReadNestedFile(r);
  if (!file) return std::unexpected(file.error());
  out.File = std::move(*file);
  KIVREL_TRY(ReadList(r, "jobs", out.Jobs, ReadJobInfo));
  return out;
}

Result<ErrorResponse> DecodeErrorResponse(std::string_view json) {
  // The whole body must be the JSON value: an error page that merely starts
  // with one is shown raw.
  auto j = ParseWhole(json);
  if (!j) return std::unexpected(j.error());
  KIVREL_TRY(RequireObject(*j, "an error response"));
  ErrorResponse out;
  KIVREL_TRY(ObjectReader(*j).Read("error", out.Error));
  return out;
}

// dump(-1) writes compact JSON with no indentation, and ensure_ascii false keeps non-ASCII text as
// raw UTF-8. Any other exception from building or dumping comes back as a Fail.
Result<std::string> EncodeFileMetadata(const FileMetadata& m) {
  try {
    const Json j = json_fields::MembersToJson<Json>(m, kFileMetadataMembers);
    // Bytes that are not UTF-8 (possible in local paths) become U+FFFD
    // rather than failing the upload.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } catch (const std::exception& e) {
    return Fail(json_fields::ExceptionText(e));
  }
}

// Scans left to right. Where Utf8SequenceLength reports 0 at `i`, that single byte becomes U+FFFD
// (EF BF BD) and the scan resumes at the next byte; otherwise the whole sequence is copied.
// Example: "a\xFFb" becomes "a", U+FFFD, "b".
std::string ValidUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const size_t len = Utf8SequenceLength(s, i);
    if (len == 0) {
      out.append("\xEF\xBF\xBD");
      ++i;
    } else {
      out.append(s.substr(i, len));
      i += len;
    }
  }
  return out;
}

}  // namespace kivrel::api
