// Shared fixtures of the sync tests: temporary trees, file times, and running
// code without the root privilege that reads every directory.
#pragma once

#ifdef _WIN32
#include <windows.h>
#undef DeleteFile  // a macro of <windows.h>; the store has a method of the name
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "store/state_store.h"
#ifdef _WIN32
#include "common/wide.h"
#endif
#include "support/dev_null.h"
#include "support/temp_dir.h"
#include "support/uuid_format.h"
#include "support/without_dac_override.h"

namespace kivrel::sync::testutil {

namespace fs = std::filesystem;

using TempDir = kivrel::testing::TempDir;

#ifdef _WIN32
// Sets the modification time (and access time) to whole seconds plus nanos,
// to the 100 ns the file system keeps.
inline void setMTime(const std::string& path, int64_t seconds, long nanos = 0) {
  const uint64_t ticks = static_cast<uint64_t>((seconds + 11644473600) * 10000000 + nanos / 100);
  const FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  const std::wstring wide = fs::path(std::u8string(path.begin(), path.end())).wstring();
  HANDLE h =
      CreateFileW(wide.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) std::abort();
  const bool set = SetFileTime(h, nullptr, &ft, &ft) != 0;
  CloseHandle(h);
  if (!set) std::abort();
}
#else
// Sets the modification time (and access time) to whole seconds plus nanos.
inline void setMTime(const std::string& path, int64_t seconds, long nanos = 0) {
  struct timespec times[2] = {{static_cast<time_t>(seconds), nanos}, {static_cast<time_t>(seconds), nanos}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) std::abort();
}
#endif

// Writes the file and dates it a minute back, so that a run right after does
// not take it for a file still being written.
inline void writeFile(const std::string& path, const std::string& content = "x") {
  fs::create_directories(fs::path(path).parent_path());
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
  }
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto sec = std::chrono::duration_cast<std::chrono::seconds>(now);
  setMTime(path, sec.count() - 60, static_cast<long>(std::chrono::nanoseconds(now - sec).count()));
}

using kivrel::testing::runWithoutDacOverride;

using kivrel::testing::IsUUIDv4;

// "YYYY-MM-DDTHH:MM:SSZ".
inline bool isRFC3339Seconds(const std::string& s) {
  const std::string form = "dddd-dd-ddTdd:dd:ddZ";
  if (s.size() != form.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (form[i] == 'd' ? !(s[i] >= '0' && s[i] <= '9') : s[i] != form[i]) return false;
  }
  return true;
}

// The real store with a hook in front of every call: the hook sees the
// operation's name and may fail it (a full disk) or act on the way (cancel).
class HookedStore final : public store::StateStore {
 public:
  using Hook = std::function<Status(std::string_view op)>;
  explicit HookedStore(std::shared_ptr<store::StateStore> inner) : inner_(std::move(inner)) {}

  Hook hook;

  Status Close() override {
    return pass("Close", [&] { return inner_->Close(); });
  }
  Status DeleteSyncedFile(std::string_view p) override {
    return pass("DeleteSyncedFile", [&] { return inner_->DeleteSyncedFile(p); });
  }
  Result<std::optional<store::SyncedFile>> GetSyncedFile(std::string_view p) override {
    return pass("GetSyncedFile", [&] { return inner_->GetSyncedFile(p); });
  }
  Result<std::vector<store::SyncedFile>> ListAllSyncedFiles() override {
    return pass("ListAllSyncedFiles", [&] { return inner_->ListAllSyncedFiles(); });
  }
  Result<std::vector<store::SyncedFile>> ListSyncedFiles(std::string_view c) override {
    return pass("ListSyncedFiles", [&] { return inner_->ListSyncedFiles(c); });
  }
  Result<std::vector<store::SyncedFile>> ListSyncedFilesInFolder(std::string_view c,
                                                                 std::string_view f) override {
    return pass("ListSyncedFilesInFolder", [&] { return inner_->ListSyncedFilesInFolder(c, f); });
  }
  Status ForEachRowInFolder(std::string_view c, std::string_view f,
                            const std::function<void(int64_t, int64_t)>& sized,
                            const std::function<void(const store::FolderRow&)>& visit) override {
    return pass("ListSyncedFilesInFolder", [&] { return inner_->ForEachRowInFolder(c, f, sized, visit); });
  }
  Result<std::vector<store::SyncedFile>> GetSyncedFilesByRowID(const std::vector<int64_t>& ids) override {
    return pass("GetSyncedFilesByRowID", [&] { return inner_->GetSyncedFilesByRowID(ids); });
  }
  Status UpsertSyncedFile(store::SyncedFile& f) override {
    return pass("UpsertSyncedFile", [&] { return inner_->UpsertSyncedFile(f); });
  }
  Status RecordUpload(store::SyncedFile& f, std::string_view superseded) override {
    return pass("RecordUpload", [&] { return inner_->RecordUpload(f, superseded); });
  }
  Status BeginBatch() override {
    return pass("BeginBatch", [&] { return inner_->BeginBatch(); });
  }
  Status CommitBatch() override {
    return pass("CommitBatch", [&] { return inner_->CommitBatch(); });
  }
  Result<std::map<std::string, std::string>> CollectionNames() override {
    return pass("CollectionNames", [&] { return inner_->CollectionNames(); });
  }
  Status SaveCollectionNames(const std::map<std::string, std::string>& n) override {
    return pass("SaveCollectionNames", [&] { return inner_->SaveCollectionNames(n); });
  }
  Status AddPendingDelete(const store::PendingDelete& p) override {
    return pass("AddPendingDelete", [&] { return inner_->AddPendingDelete(p); });
  }
  Result<std::vector<store::PendingDelete>> ListPendingDeletes() override {
    return pass("ListPendingDeletes", [&] { return inner_->ListPendingDeletes(); });
  }
  Status RemovePendingDelete(std::string_view id) override {
    return pass("RemovePendingDelete", [&] { return inner_->RemovePendingDelete(id); });
  }
  Result<std::optional<store::FolderGuard>> GetFolderGuard(std::string_view f) override {
    return pass("GetFolderGuard", [&] { return inner_->GetFolderGuard(f); });
  }
  Status SaveFolderGuard(std::string_view f, const store::FolderGuard& g) override {
    return pass("SaveFolderGuard", [&] { return inner_->SaveFolderGuard(f, g); });
  }
  Status RecordChange(const store::RecentChange& c) override {
    return pass("RecordChange", [&] { return inner_->RecordChange(c); });
  }
  Result<store::RecentChangesPage> QueryRecentChanges(const store::RecentChangesQuery& q) override {
    return inner_->QueryRecentChanges(q);
  }
  // Notes of uploads on their way are not store writes: no hook.
  void UploadBegun(const store::UploadIntent& i) override { inner_->UploadBegun(i); }
  void UploadAnswered(std::string_view t, const store::PendingDelete& c) override {
    inner_->UploadAnswered(t, c);
  }
  void UploadEnded(std::string_view t) override { inner_->UploadEnded(t); }
  std::vector<store::UploadIntent> UnansweredUploads() override { return inner_->UnansweredUploads(); }
  void ForgetUnanswered(std::string_view t) override { inner_->ForgetUnanswered(t); }

 private:
  template <typename F>
  auto pass(std::string_view op, F&& call) -> decltype(call()) {
    if (hook) {
      if (auto st = hook(op); !st) return std::unexpected(st.error());
    }
    return call();
  }
  std::shared_ptr<store::StateStore> inner_;
};

// The system's words for a name that is not there.
inline std::string noSuchFileText() {
#ifdef _WIN32
  return SystemErrorText(ERROR_FILE_NOT_FOUND);
#else
  return "no such file or directory";
#endif
}

using kivrel::testing::devNull;

}  // namespace kivrel::sync::testutil
