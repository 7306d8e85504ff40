/*
 * Dispatches calls from the page to App by name. A static table pairs each name with its required
 * argument count, the number of trailing arguments that may be left out, and a handler. The
 * handler checks and converts the JSON arguments, calls App, and turns the outcome into JSON. Call
 * finds the entry and checks the length of the argument list before any handler runs, then runs
 * the handler with exceptions caught. CallText parses text and passes the result to Call, and
 * Methods lists the names from the same table in its order.
 */
#include "app/bridge_methods.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace kivrel::app {

using nlohmann::json;

namespace {

using Handler = std::function<Result<json>(App&, const json& args)>;

struct Method {
  std::string_view name;
  // The number of arguments that must be present; Call accepts from arity up to arity + optional
  // arguments, so handlers may index below arity with at() without checking size first.
  size_t arity;
  Handler call;
  size_t optional = 0;  // trailing arguments that may be left out
};

// A string argument; null reads as "" the way the page's undefined does.
Result<std::string> stringArg(std::string_view method, const json& args, size_t i) {
  // at() throws when i is past the end, and Call turns that exception into an error result for the
  // page.
  const json& v = args.at(i);
  if (v.is_null()) return std::string();
  // The message counts arguments from 1, so index 0 is reported as "argument 1".
  if (!v.is_string()) return Failf("{}: argument {} must be a string", method, i + 1);
  return v.get<std::string>();
}

// An argument that may be left out; absent and null read as "not given",
// which is not the same as "".
Result<std::optional<std::string>> optionalStringArg(std::string_view method, const json& args, size_t i) {
  // A string "" still yields an optional holding "", so callers can tell "cleared" apart from "not
  // given".
  if (i >= args.size() || args.at(i).is_null()) return std::optional<std::string>();
  KIVREL_TRY_ASSIGN(auto value, stringArg(method, args, i));
  return std::optional<std::string>(std::move(value));
}

// Success becomes JSON null, which is what the page receives from methods that have no value; a
// failed Status passes its error through unchanged.
Result<json> fromStatus(const Status& s) {
  if (!s) return Fail(s.error());
  return json(nullptr);
}

// A function-local static, built on first use and kept until exit, so the string_views in Methods
// and the Method pointer in Call stay valid.
const std::vector<Method>& table() {
  static const std::vector<Method> methods = {
      {"CheckFolder", 1,
       [](App& a, const json& args) -> Result<json> {
         KIVREL_TRY_ASSIGN(auto path, stringArg("CheckFolder", args, 0));
         KIVREL_TRY_ASSIGN(auto except, optionalStringArg("CheckFolder", args, 1));
         // An absent or null second argument becomes "", which CheckFolder reads as "no folder to
         // leave out".
         return ToJson(a.CheckFolder(path, except.value_or("")));
       },
       1},
      {"ClearLogs", 0, [](App& a, const json&) { return fromStatus(a.ClearLogs()); }},
      {"ConfirmDeletes", 2,
       [](App& a, const json& args) -> Result<json> {
         KIVREL_TRY_ASSIGN(auto path, stringArg("ConfirmDeletes", args, 0));
         // Index 1 is safe to read because arity 2 with no optional arguments means Call has
         // already seen exactly two.
         if (!args.at(1).is_boolean()) return Fail("ConfirmDeletes: argument 2 must be a boolean");
         return fromStatus(a.ConfirmDeletes(path, args.at(1).get<bool>()));
       }},
      {"GetConfig", 0, [](App& a, const json&) -> Result<json> { return ToJson(a.GetConfig()); }},
      {"GetServerCertificate", 0,
       [](App& a, const json& args) -> Result<json> {
         // The URL stays optional all the way into App, so "not given" is never flattened into "".
         KIVREL_TRY_ASSIGN(auto url, optionalStringArg("GetServerCertificate", args, 0));
         KIVREL_TRY_ASSIGN(auto cert, a.GetServerCertificate(url));
         return ToJson(cert);
       },
       1},
      {"GetHeldDeletes", 0,
       [](App& a, const json&) -> Result<json> {
         KIVREL_TRY_ASSIGN(auto holds, a.GetHeldDeletes());
         json out = json::array();
         for (const auto& h : holds) out.push_back(ToJson(h));
         return out;
       }},
      {"GetLogs", 0,
       [](App& a, const json&) -> Result<json> {
         json out = json::array();
         for (const auto& e : a.GetLogs()) out.push_back(ToJson(e));
         return out;
       }},
      {"GetProblems", 0,
       [](App& a, const json&) -> Result<json> {
         KIVREL_TRY_ASSIGN(auto problems, a.GetProblems());
         json out = json::array();
         for (const auto& p : problems) out.push_back(ToJson(p));
         return out;
       }},
      {"GetRecentChanges", 0,
       [](App& a, const json& args) -> Result<json> {
         // With no argument the parser receives null; a parse failure is wrapped with the argument
         // position so the page sees which argument was wrong.
         auto query = ParseRecentChangesQuery(args.empty() ? json(nullptr) : args.at(0));
         if (!query) return FailWrap("GetRecentChanges: argument 1", query.error());
         KIVREL_TRY_ASSIGN(auto page, a.GetRecentChanges(*query));
         return ToJson(page);
       },
       1},
      {"GetStartAtLogin", 0,
       [](App& a, const json&) -> Result<json> {
         auto on = a.GetStartAtLogin();
         // An empty optional gives {"available": false, "enabled": false}; a value gives available
         // true, with enabled set to that value.
         return json{{"available", on.has_value()}, {"enabled", on.value_or(false)}};
       }},
      {"GetSyncStatus", 0,
       [](App& a, const json&) -> Result<json> {
         json out = ToJson(a.GetSyncStatus());
         json folders = json::object();
         // Per-folder states are added under "folders", keyed by path; a "folders" key already
         // produced by ToJson would be replaced.
         for (const auto& [path, state] : a.GetFolderStates()) folders[path] = ToJson(state);
         out["folders"] = std::move(folders);
         return out;
       }},
      {"GetSyncedFiles", 0,
       [](App& a, const json& args) -> Result<json> {
         // With a query argument the paged query is used; without one, the whole list is returned.
         if (!args.empty()) {
           auto query = ParseSyncedFilesQuery(args.at(0));
           if (!query) return FailWrap("GetSyncedFiles: argument 1", query.error());
           KIVREL_TRY_ASSIGN(auto page, a.QuerySyncedFiles(*query));
           return ToJson(page);
         }
         auto files = a.GetSyncedFiles();
         // No record crosses as null, not [] (the page treats both alike).
         if (files.empty()) return json(nullptr);
         json out = json::array();
         for (const auto& f : files) out.push_back(ToJson(f));
         return out;
       },
       1},
      {"IsDesktop", 0, [](App& a, const json&) -> Result<json> { return json(a.IsDesktop()); }},
      {"ListCollections", 0,
       [](App& a, const json& args) -> Result<json> {
         KIVREL_TRY_ASSIGN(auto url, optionalStringArg("ListCollections", args, 0));
         KIVREL_TRY_ASSIGN(auto key, optionalStringArg("ListCollections", args, 1));
         KIVREL_TRY_ASSIGN(auto trusted, optionalStringArg("ListCollections", args, 2));
         KIVREL_TRY_ASSIGN(auto cols, a.ListCollections(url, key, trusted));
         json out = json::array();
         for (const auto& c : cols) out.push_back(ToJson(c));
         return out;
       },
       3},
      {"ListDirectories", 0,
       [](App& a, const json& args) -> Result<json> {
         KIVREL_TRY_ASSIGN(auto path, optionalStringArg("ListDirectories", args, 0));
         // An absent path becomes "", which ListDirectories reads as the home folder.
         KIVREL_TRY_ASSIGN(auto listing, a.ListDirectories(path.value_or("")));
         return ToJson(listing);
       },
       1},
      {"OpenConfigFolder", 0, [](App& a, const json&) { return fromStatus(a.OpenConfigFolder()); }},
      {"OpenFolder", 1,
       [](App& a, const json& args) -> Result<json> {
         KIVREL_TRY_ASSIGN(auto path, stringArg("OpenFolder", args, 0));
         return fromStatus(a.OpenFolder(path));
       }},
      {"PauseSync", 0, [](App& a, const json&) { return fromStatus(a.PauseSync()); }},
      {"PreviewRemovals", 1,
       [](App& a, const json& args) -> Result<json> {
         // Parsed the same way as in SetConfig, so a preview reads the input exactly as a save
         // would.
         auto in = ParseConfigInput(args.at(0));
         if (!in) return FailWrap("PreviewRemovals: argument 1", in.error());
         KIVREL_TRY_ASSIGN(auto preview, a.PreviewRemovals(*in));
         return ToJson(preview);
       }},
      {"QuitApp", 0,
       [](App& a, const json&) -> Result<json> {
         // QuitApp returns nothing, so the page always receives null here.
         a.QuitApp();
         return json(nullptr);
       }},
      {"ResumeSync", 0, [](App& a, const json&) { return fromStatus(a.ResumeSync()); }},
      {"RetryFile", 1,
       [](App& a, const json& args) -> Result<json> {
         KIVREL_TRY_ASSIGN(auto path, stringArg("RetryFile", args, 0));
         return fromStatus(a.RetryFile(path));
       }},
      {"SelectFolder", 0,
       [](App& a, const json&) -> Result<json> {
         KIVREL_TRY_ASSIGN(auto path, a.SelectFolder());
         return json(path);
       }},
      {"SetConfig", 1,
       [](App& a, const json& args) -> Result<json> {
         auto in = ParseConfigInput(args.at(0));
         if (!in) return FailWrap("SetConfig: argument 1", in.error());
         return fromStatus(a.SetConfig(*in));
       }},
      {"SetStartAtLogin", 1,
       [](App& a, const json& args) -> Result<json> {
         // The check is strict: 1 or "true" are refused, only a JSON boolean passes.
         if (!args.at(0).is_boolean()) return Fail("SetStartAtLogin: argument 1 must be a boolean");
         return fromStatus(a.SetStartAtLogin(args.at(0).get<bool>()));
       }},
      {"ShowWindow", 0,
       [](App& a, const json&) -> Result<json> {
         a.ShowWindow();
         return json(nullptr);
       }},
      {"StartFolderSync", 1,
       [](App& a, const json& args) -> Result<json> {
         KIVREL_TRY_ASSIGN(auto path, stringArg("StartFolderSync", args, 0));
         return fromStatus(a.StartFolderSync(path));
       }},
      {"StartSync", 0, [](App& a, const json&) { return fromStatus(a.StartSync()); }},
      {"StopSync", 0, [](App& a, const json&) { return fromStatus(a.StopSync()); }},
      {"TestConnection", 0,
       [](App& a, const json& args) -> Result<json> {
         KIVREL_TRY_ASSIGN(auto url, optionalStringArg("TestConnection", args, 0));
         KIVREL_TRY_ASSIGN(auto key, optionalStringArg("TestConnection", args, 1));
         KIVREL_TRY_ASSIGN(auto trusted, optionalStringArg("TestConnection", args, 2));
         KIVREL_TRY_ASSIGN(auto used, a.TestConnection(url, key, trusted));
         return json(used);
       },
       3},
  };
  return methods;
}

}  // namespace

// app may be null; Call reports that case instead of dereferencing it.
Bridge::Bridge(std::shared_ptr<App> app) : app_(std::move(app)) {}

const std::vector<std::string_view>& Bridge::Methods() {
  // Built once on first call from the table, in the same order as its entries.
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    for (const auto& m : table()) out.push_back(m.name);
    return out;
  }();
  return names;
}

Result<json> Bridge::Call(std::string_view method, const json& args) const {
  const Method* found = nullptr;
  // The loop does not stop at a match, so if two entries shared a name the later one would be
  // used.
  for (const auto& m : table()) {
    if (m.name == method) found = &m;
  }
  // The name is checked before the app, so an unknown method is reported even when no app is
  // present.
  if (found == nullptr) return Failf("unknown method: {}", method);
  if (!app_) return Fail("application not available");

  static const json kNoArgs = json::array();
  // null maps to a shared empty array, so a method with no required arguments can be called with
  // null.
  const json& list = args.is_null() ? kNoArgs : args;
  if (!list.is_array()) return Failf("{}: arguments must be a JSON array", method);
  // E.g. ListCollections (arity 0, optional 3) accepts 0 to 3 arguments and reports "expected 0 to
  // 3 arguments, got 4"; OpenFolder (arity 1) reports "expected 1 argument, got 0".
  const size_t most = found->arity + found->optional;
  if (list.size() < found->arity || list.size() > most) {
    if (found->optional > 0)
      return Failf("{}: expected {} to {} arguments, got {}", method, found->arity, most, list.size());
    return Failf("{}: expected {} argument{}, got {}", method, found->arity, found->arity == 1 ? "" : "s",
                 list.size());
  }
  // Exceptions from nlohmann::json access in a handler, such as at() out of range or get() on the
  // wrong type, come back as an error prefixed with the method name.
  try {
    return found->call(*app_, list);
  } catch (const std::exception& e) {
    // JSON access inside a handler; no exception leaves the bridge.
    return Failf("{}: {}", method, e.what());
  }
}

Result<json> Bridge::CallText(std::string_view method, std::string_view argsJson) const {
  // The false argument turns off exceptions, so bad text yields a discarded value instead of
  // throwing; empty text is not valid JSON and fails here too.
  json args = json::parse(argsJson, nullptr, false);
  if (args.is_discarded()) return Failf("{}: arguments are not valid JSON", method);
  return Call(method, args);
}

}  // namespace kivrel::app
