// The server copies nobody has recorded yet. An upload is noted before its
// body goes out and again when its answer names the copy; a copy is known
// once its record is committed. A process killed meanwhile, or an upload
// whose answer never came, would otherwise leave copies on the server that
// nobody knows of: the next open queues the named ones for deletion and
// keeps the unanswered ones for the engine to look for. Lines reach the
// system with each write, so they outlive the process, not a power cut.
// Not thread-safe: the store calls it under its own lock.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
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

  // Best effort throughout: a journal that cannot be written only loses the
  // clean-up.
  void Begin(const UploadIntent& intent);
  // The server answered with its copy.
  void Answered(std::string_view token, const PendingDelete& copy);
  // No copy was made (the server refused it, or nothing was sent).
  void Ended(std::string_view token);
  // The copy's record joined the open batch.
  void Recorded(std::string_view remoteID);

  // What the file holds: the copies named by answers, and the uploads begun
  // that got none. Kept in memory from now on; a line cut short by a crash
  // is left out.
  struct Contents {
    std::vector<PendingDelete> answered;
    std::vector<UploadIntent> unanswered;
  };
  Contents Load();
  // Once a batch is committed its recorded copies are known: the file keeps
  // only the rest.
  void Clear();

  // Uploads begun and never answered nor ended.
  std::vector<UploadIntent> Unanswered() const;
  void Forget(std::string_view token);

 private:
  void write(const std::string& line);
  void rewrite();

  std::string path_;
  std::FILE* out_ = nullptr;
  std::map<std::string, UploadIntent, std::less<>> begun_;
  std::map<std::string, PendingDelete, std::less<>> answered_;  // by remote ID
};

}  // namespace kivrel::store
