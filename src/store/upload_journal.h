// The server copies made while a batch of records is open. A batch that never
// commits (the process is killed) would leave them on the server unknown; the
// journal names them so the next open can queue them for deletion. Lines reach
// the system with each upload, so they outlive the process, not a power cut.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "store/state_store.h"

namespace kivrel::store {

class UploadJournal {
 public:
  explicit UploadJournal(std::string path) : path_(std::move(path)) {}
  ~UploadJournal();
  UploadJournal(const UploadJournal&) = delete;
  UploadJournal& operator=(const UploadJournal&) = delete;

  // Best effort: a journal that cannot be written only loses the clean-up.
  void Append(std::string_view remoteID, std::string_view collectionID, std::string_view localPath);
  // What the journal holds; a line cut short by a crash is left out.
  std::vector<PendingDelete> Read() const;
  // Once the batch is committed its copies are known.
  void Clear();

 private:
  std::string path_;
  std::FILE* out_ = nullptr;
};

}  // namespace kivrel::store
