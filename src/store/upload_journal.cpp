#include "store/upload_journal.h"

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "store/private_files.h"

namespace kivrel::store {

UploadJournal::~UploadJournal() {
  if (out_ != nullptr) std::fclose(out_);
}

void UploadJournal::Append(std::string_view remoteID, std::string_view collectionID,
                           std::string_view localPath) {
  if (remoteID.empty()) return;
  // Like the database, it names synced paths: private to the user.
  if (out_ == nullptr) out_ = OpenPrivateForAppend(path_);
  if (out_ == nullptr) return;
  const std::string line = nlohmann::json::array({remoteID, collectionID, localPath})
                               .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
                           "\n";
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fflush(out_);
}

std::vector<PendingDelete> UploadJournal::Read() const {
  std::vector<PendingDelete> out;
  std::ifstream in(path_, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_array() || j.size() != 3 || !j[0].is_string() || !j[1].is_string() || !j[2].is_string())
      continue;
    out.push_back(PendingDelete{j[0].get<std::string>(), j[1].get<std::string>(), j[2].get<std::string>()});
  }
  return out;
}

void UploadJournal::Clear() {
  if (out_ != nullptr) {
    std::fclose(out_);
    out_ = nullptr;
  }
  std::error_code ec;
  std::filesystem::remove(path_, ec);
}

}  // namespace kivrel::store
