// The sync engine: folder scan and change detection, and sync runs that upload
// new and modified files, delete vanished ones on the server and record every
// outcome in the state store, reporting progress as they go.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/context.h"
#include "common/error.h"
#include "config/config.h"
#include "logger/logger.h"
#include "store/state_store.h"
#include "sync/delete_guard.h"
#include "sync/file_time.h"
#include "sync/folder_files.h"
#include "sync/run_plan.h"
#include "sync/run_status.h"

namespace kivrel::api {
class Client;
}

namespace kivrel::sync {

struct RunTools;

// One file found by the scan.
struct LocalFile {
  std::string Path;  // cleaned folder path joined with the path inside it by '/'
  FileTime ModTime;  // full precision, as the walk reports it
  int64_t Size = 0;
  std::string PreviousRemoteID;  // the server copy of the version this one replaces; empty for new files

  // The last path element. Not kept apart: a first run's list holds every file.
  std::string_view Filename() const {
#ifdef _WIN32
    return std::string_view(Path).substr(Path.find_last_of("/\\") + 1);
#else
    return std::string_view(Path).substr(Path.rfind('/') + 1);
#endif
  }
};

// What one folder needs.
struct ChangeSet {
  std::vector<LocalFile> ToUpload;          // new and modified, in scan order
  std::vector<store::SyncedFile> ToDelete;  // records whose file is gone, in listing order
  int64_t Unchanged = 0;
  std::vector<LocalFile> TooLarge;  // over the size limit: neither uploaded nor deleted
  // Files uploaded while they could still change whose content is the same
  // and which have settled since: their records, to write as settled.
  std::vector<store::SyncedFile> ToSettle;
  int64_t Records = 0;  // the folder's records before the run
  // Subfolders that could not be read: their records are left alone.
  std::vector<UnreadableDir> Unreadable;
  // Entries whose names are not valid UTF-8 (the server would merge them
  // with others): neither uploaded nor deleted, each a problem.
  std::vector<UnreadableDir> BadNames;
};

inline constexpr std::string_view kPhaseScanning = "scanning";
inline constexpr std::string_view kPhaseUploading = "uploading";
inline constexpr std::string_view kPhaseDeleting = "deleting";
inline constexpr std::string_view kPhaseComplete = "complete";

struct SyncError {
  SyncError() = default;
  SyncError(std::string file, std::string message, std::string folder = {}, std::string path = {})
      : File(std::move(file)),
        Message(std::move(message)),
        Folder(std::move(folder)),
        Path(std::move(path)) {}

  std::string File;
  std::string Message;
  std::string Folder;  // the configured folder the file belongs to
  std::string Path;    // the full local path, where known

  // The same failure of the same file, whichever run reported it.
  bool operator==(const SyncError& other) const { return File == other.File && Message == other.Message; }
};

struct SyncProgress {
  // At most this many errors travel with a report: the most recent ones.
  static constexpr size_t kMaxErrors = 100;

  int64_t TotalFiles = 0;
  int64_t ProcessedFiles = 0;  // recorded in the store
  int64_t DoneFiles = 0;       // whose transfer ended: uploaded, deleted or failed
  // Content bytes of the run's uploads so far, and how many of them went out,
  // those of uploads still going included.
  int64_t TotalBytes = 0;
  int64_t ProcessedBytes = 0;
  // The folder at hand, its place among the run's folders (from 1) and its
  // own share of the counts above; the run's totals grow folder by folder.
  std::string Folder;
  int64_t FolderIndex = 0;
  int64_t FolderCount = 0;
  int64_t FolderTotalFiles = 0;
  int64_t FolderDoneFiles = 0;
  int64_t FolderFailedFiles = 0;
  int64_t FolderTotalBytes = 0;
  int64_t FolderProcessedBytes = 0;
  std::string CurrentFile;
  std::string Phase;
  std::vector<SyncError> Errors;  // the most recent kMaxErrors, oldest first
  int64_t ErrorCount = 0;         // every error of the run
  // Deletes held for the user's answer, one entry per folder and run.
  std::vector<HeldDeletes> Holds;
  // Files left out on purpose (over the size limit), in scan order, the first
  // kMaxErrors * 5 of them; not errors.
  std::vector<SyncError> Skipped;

  void AddError(SyncError error);

  bool operator==(const SyncProgress&) const = default;
};

// Receives a copy of the progress record; called on the run's own thread, and
// the run waits for it to return. May be empty.
using SyncCallback = std::function<void(SyncProgress)>;

class Engine {
 public:
  // `store` is required; a null `logger` stands for Logger::Null().
  Engine(std::shared_ptr<api::Client> api, std::shared_ptr<store::StateStore> store,
         std::shared_ptr<logger::Logger> logger);
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Syncs the plan's folders in order, with the settings of the plan's
  // snapshot. One run at a time: whoever owns the runs (SyncRuns) makes sure.
  // A single-folder plan fails with the folder's change detection error when
  // there is one.
  Status Run(const Context& ctx, const RunPlan& plan, const SyncCallback& callback);
  // A snapshot of the status; callable from any thread at any time.
  SyncStatus GetStatus() const;
  // The user's answer to a folder's held deletes or changed identity (see
  // ConfirmFolder); a yes takes effect on the folder's next run.
  Status ConfirmDeletes(const std::string& folderPath, bool yes);
  // The held deletes of these folders, as kept between runs and restarts.
  Result<std::vector<HeldDeletes>> HeldDeletesOf(const std::vector<config::SyncFolder>& folders) const;

  // The files of `folder` whose extensions are listed, in walk order.
  Result<std::vector<LocalFile>> scanFolder(const Context& ctx, const config::Config& settings,
                                            const config::SyncFolder& folder) const;
  // The folder's scan compared with the store's records of its folder and collection.
  Result<ChangeSet> detectChangesForFolder(const Context& ctx, const config::Config& settings,
                                           const config::SyncFolder& folder) const;

 private:
  // Fails with the detection error (nothing was done), or with the store
  // error that stopped the folder; other failures go to progress.Errors.
  Status syncFolder(const Context& ctx, const RunTools& tools, const config::Config& settings,
                    const config::SyncFolder& folder, SyncProgress& progress, const SyncCallback& callback,
                    bool& detectionFailed);
  void retryPendingDeletes(const Context& ctx, const RunTools& tools);
  // Writes the records of files found settled with unchanged content.
  void settle(std::vector<store::SyncedFile>& records);

  template <typename... Args>
  void logInfo(fmt::format_string<Args...> format, Args&&... args) const {
    logger_->Info(fmt::format(format, std::forward<Args>(args)...));
  }
  template <typename... Args>
  void logWarn(fmt::format_string<Args...> format, Args&&... args) const {
    logger_->Warn(fmt::format(format, std::forward<Args>(args)...));
  }
  // Walks the folder with its extension list; the bare cancellation error when
  // already cancelled, otherwise walk errors as "failed to walk directory: %w".
  // The folder's ignore rules apply.
  Status walkFolder(const Context& ctx, const config::Config& settings, const config::SyncFolder& folder,
                    const FileVisitor& visit, std::vector<UnreadableDir>* unreadable = nullptr,
                    std::vector<UnreadableDir>* badNames = nullptr) const;
  // A problem of the folder as a whole: it counts as an error of the run.
  void folderProblem(const config::SyncFolder& folder, std::string message, SyncProgress& progress,
                     const SyncCallback& callback) const;

  const std::shared_ptr<api::Client> api_;
  const std::shared_ptr<store::StateStore> store_;
  const std::shared_ptr<logger::Logger> logger_;
  RunStatus status_;
};

// A new idle engine; `store` is required, `logger` may be null.
std::shared_ptr<Engine> NewEngine(std::shared_ptr<api::Client> api, std::shared_ptr<store::StateStore> store,
                                  std::shared_ptr<logger::Logger> logger);

}  // namespace kivrel::sync
