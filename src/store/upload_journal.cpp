/*
 * Journals uploads in flight as one JSON line per event: an upload begun, answered with a server
 * copy, or ended without one. In memory, begun_ holds open intents by token and answered_ holds
 * answered copies by remote ID until Recorded drops them. Load replays the file in order to
 * rebuild begun_, and returns both the open intents and the answered copies it read. rewrite
 * compacts the file to what the maps still hold, and removes the file when both are empty.
 */
#include "store/upload_journal.h"

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "common/atomic_file.h"
#include "store/private_files.h"

namespace kivrel::store {

namespace {

using Json = nlohmann::json;

// Invalid UTF-8 in a path is replaced instead of throwing, and the trailing newline keeps one
// event per line for getline in Load.
std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n"; }

std::string beginLine(const UploadIntent& i) {
  return dump(Json{{"begun", i.Token},
                   {"collection", i.CollectionID},
                   {"path", i.LocalPath},
                   {"name", i.Name},
                   {"size", i.Size},
                   {"at", i.BegunAt}});
}

// An answer's line; older versions wrote it without the token.
std::string answerLine(std::string_view token, const PendingDelete& copy) {
  // Answers are arrays while begins and ends are objects, which is how Load tells them apart; a
  // three-element array is an answer without a token.
  return dump(Json::array({copy.RemoteFileID, copy.CollectionID, copy.LocalPath, token}));
}

}  // namespace

UploadJournal::~UploadJournal() {
  if (out_ != nullptr) std::fclose(out_);
}

void UploadJournal::write(const std::string& line) {
  // Like the database, it names synced paths: private to the user.
  if (out_ == nullptr) out_ = OpenPrivateForAppend(path_);
  // When no file can be opened, the line is dropped and the next write tries to open it again.
  if (out_ == nullptr) return;
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fflush(out_);
}

void UploadJournal::Begin(const UploadIntent& intent) {
  // Empty tokens are never tracked, so the empty token of an old-style answer line can never close
  // an intent.
  if (intent.Token.empty()) return;
  begun_.insert_or_assign(intent.Token, intent);
  write(beginLine(intent));
}

void UploadJournal::Answered(std::string_view token, const PendingDelete& copy) {
  if (auto it = begun_.find(token); it != begun_.end()) begun_.erase(it);
  // A copy with no remote ID clears the intent in memory but writes nothing, so the file keeps the
  // begin line until the next rewrite.
  if (copy.RemoteFileID.empty()) return;
  answered_.insert_or_assign(copy.RemoteFileID, copy);
  write(answerLine(token, copy));
}

void UploadJournal::Ended(std::string_view token) {
  auto it = begun_.find(token);
  // Only a token still in flight writes an "ended" line, so a repeated call adds nothing.
  if (it == begun_.end()) return;
  begun_.erase(it);
  write(dump(Json{{"ended", token}}));
}

// Only memory changes here; the answer line stays in the file until rewrite drops it.
void UploadJournal::Recorded(std::string_view remoteID) {
  if (auto it = answered_.find(remoteID); it != answered_.end()) answered_.erase(it);
}

UploadJournal::Contents UploadJournal::Load() {
  begun_.clear();
  answered_.clear();
  std::vector<std::pair<std::string, PendingDelete>> answers;
  std::ifstream in(path_, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    auto j = Json::parse(line, nullptr, false);
    // For example, ["r1","c1","/a/b"] yields token "", and ["r1","c1","/a/b","t7"] also closes
    // intent t7.
    if (j.is_array() && (j.size() == 3 || j.size() == 4)) {
      bool texts = true;
      for (const auto& v : j) texts = texts && v.is_string();
      if (!texts) continue;
      PendingDelete copy{j[0].get<std::string>(), j[1].get<std::string>(), j[2].get<std::string>()};
      const std::string token = j.size() == 4 ? j[3].get<std::string>() : std::string();
      answers.emplace_back(token, std::move(copy));
      // A later begin line with the same token reopens it, since lines are applied in file order.
      begun_.erase(token);
      continue;
    }
    if (!j.is_object()) continue;
    if (auto ended = j.find("ended"); ended != j.end() && ended->is_string()) {
      begun_.erase(ended->get<std::string>());
      continue;
    }
    UploadIntent intent;
    try {
      intent = UploadIntent{j.at("begun").get<std::string>(), j.at("collection").get<std::string>(),
                            j.at("path").get<std::string>(),  j.at("name").get<std::string>(),
                            j.at("size").get<int64_t>(),      j.at("at").get<int64_t>()};
    } catch (const Json::exception&) {
      continue;
    }
    if (!intent.Token.empty()) begun_.insert_or_assign(intent.Token, std::move(intent));
  }
  Contents out;
  for (auto& [token, copy] : answers) {
    if (!copy.RemoteFileID.empty()) out.answered.push_back(std::move(copy));
  }
  // This is taken after the whole file is read, so every end and answer has already removed its
  // intent.
  out.unanswered = Unanswered();
  return out;
}

void UploadJournal::Clear() { rewrite(); }

std::vector<UploadIntent> UploadJournal::Unanswered() const {
  std::vector<UploadIntent> out;
  out.reserve(begun_.size());
  for (const auto& [token, intent] : begun_) out.push_back(intent);
  return out;
}

void UploadJournal::Forget(std::string_view token) {
  auto it = begun_.find(token);
  if (it == begun_.end()) return;
  begun_.erase(it);
  rewrite();
}

void UploadJournal::rewrite() {
  if (out_ != nullptr) {
    std::fclose(out_);
    out_ = nullptr;
  }
  std::error_code ec;
  if (begun_.empty() && answered_.empty()) {
    std::filesystem::remove(path_, ec);
    return;
  }
  std::string text;
  for (const auto& [token, intent] : begun_) text += beginLine(intent);
  // Copies are written without tokens because their intents were already erased from begun_.
  for (const auto& [id, copy] : answered_) text += answerLine("", copy);
  // A crash meanwhile leaves the old lines or the new ones, whole.
  (void)WriteFileAtomic(path_, text, 0600);
}

}  // namespace kivrel::store
