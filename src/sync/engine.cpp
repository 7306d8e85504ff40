#include "sync/engine.h"

#include <ext/stdio_filebuf.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <istream>
#include <limits>
#include <thread>

#include "api/client.h"
#include "common/byte_sizes.h"
#include "common/os_error.h"
#include "common/path.h"
#include "common/random.h"
#include "common/unique_fd.h"
#include "config/shared_config.h"
#include "ignore/folder_rules.h"
#include "logger/logger.h"
#include "sync/folder_table.h"
#include "sync/media_type.h"
#include "sync/upload_source.h"

namespace kivrel::sync {

namespace {

int64_t nowUnix() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Last element of a path, as the delete reports name the file.
std::string baseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return ".";
  if (path == "/") return "/";
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The file opened for its upload (see OpenUploadSource).
class UploadStream {
 public:
  static Result<std::unique_ptr<UploadStream>> Open(const std::string& path) {
    KIVREL_TRY_ASSIGN(const UploadSource source, OpenUploadSource(path));
    return std::unique_ptr<UploadStream>(
        new UploadStream(source.Fd, source.ModTime, source.Created, source.Size));
  }

  std::istream& stream() { return stream_; }
  const FileTime modTime;
  const FileTime created;
  const int64_t size;

 private:
  UploadStream(int fd, FileTime mtime, FileTime birth, int64_t bytes)
      : modTime(mtime),
        created(birth),
        size(bytes),
        buf_(fd, std::ios::in | std::ios::binary, 64 * kKiB),
        stream_(&buf_) {}

  __gnu_cxx::stdio_filebuf<char> buf_;  // closes the descriptor
  std::istream stream_;
};

// The records written since the store's batch began.
struct RecordBatch {
  static constexpr int64_t kMaxFiles = 500;
  static constexpr std::chrono::seconds kMaxAge{1};

  bool open = false;
  std::chrono::steady_clock::time_point started;
  int64_t files = 0;
  std::vector<store::PendingDelete> superseded;  // to delete once committed

  bool Due() const {
    return open && (files >= kMaxFiles || std::chrono::steady_clock::now() - started >= kMaxAge);
  }
};

// Runs uploads on `width` threads of its own; the run's thread submits them
// and takes the outcomes back in the order they end, so every store write and
// count stays on that thread. Width 1 runs each upload on the caller's thread
// as it is submitted.
class UploadPool {
 public:
  struct Outcome : UploadOutcome {
    size_t index = 0;
  };

  explicit UploadPool(size_t width) : width_(std::max<size_t>(width, 1)) {
    if (width_ > 1) {
      for (size_t i = 0; i < width_; ++i) threads_.emplace_back([this] { work(); });
    }
  }
  ~UploadPool() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    jobReady_.notify_all();
    for (auto& t : threads_) t.join();
  }
  UploadPool(const UploadPool&) = delete;
  UploadPool& operator=(const UploadPool&) = delete;

  size_t Width() const { return width_; }
  size_t InFlight() const { return inFlight_; }

  void Submit(size_t index, std::function<UploadOutcome()> job) {
    ++inFlight_;
    if (threads_.empty()) {
      done_.push_back(Outcome{job(), index});
      return;
    }
    {
      std::lock_guard lock(mu_);
      jobs_.emplace_back(index, std::move(job));
    }
    jobReady_.notify_one();
  }

  // The next upload to end; waits for one. Only with InFlight() > 0.
  Outcome Next() {
    std::unique_lock lock(mu_);
    doneReady_.wait(lock, [&] { return !done_.empty(); });
    Outcome out = std::move(done_.front());
    done_.pop_front();
    --inFlight_;
    return out;
  }

 private:
  void work() {
    for (;;) {
      std::pair<size_t, std::function<UploadOutcome()>> job;
      {
        std::unique_lock lock(mu_);
        jobReady_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      Outcome out{job.second(), job.first};
      {
        std::lock_guard lock(mu_);
        done_.push_back(std::move(out));
      }
      doneReady_.notify_one();
    }
  }

  const size_t width_;
  size_t inFlight_ = 0;  // the submitting thread's own count
  std::vector<std::thread> threads_;
  std::mutex mu_;
  std::condition_variable jobReady_, doneReady_;
  std::deque<std::pair<size_t, std::function<UploadOutcome()>>> jobs_;
  std::deque<Outcome> done_;
  bool stopping_ = false;
};

// Whether the file differs from what its record says was uploaded.
bool changedSince(const FolderTable::Row& record, const FileTime& mtime, int64_t size) {
  // Records from before sizes were kept: only a later time counts, as then.
  if (record.size < 0) return record.modifiedAt < mtime.Unix();
  return record.size != size || record.modifiedAt != mtime.Seconds || record.modifiedNanos != mtime.Nanos;
}

}  // namespace

void SyncProgress::AddError(SyncError error) {
  ++ErrorCount;
  // Dropping the oldest of a bounded list keeps a run of many failures linear.
  if (Errors.size() >= kMaxErrors) Errors.erase(Errors.begin());
  Errors.push_back(std::move(error));
}

Engine::Engine(std::shared_ptr<api::Client> apiClient, std::shared_ptr<store::StateStore> stateStore,
               std::shared_ptr<config::SharedConfig> sharedConfig, std::shared_ptr<logger::Logger> log)
    : api_(std::move(apiClient)),
      store_(std::move(stateStore)),
      config_(std::move(sharedConfig)),
      logger_(log ? std::move(log) : logger::Logger::Null()) {}

std::shared_ptr<Engine> NewEngine(std::shared_ptr<api::Client> api, std::shared_ptr<store::StateStore> store,
                                  std::shared_ptr<config::SharedConfig> config,
                                  std::shared_ptr<logger::Logger> logger) {
  return std::make_shared<Engine>(std::move(api), std::move(store), std::move(config), std::move(logger));
}

SyncStatus Engine::GetStatus() const {
  std::lock_guard lock(mu_);
  return SyncStatus{isSyncing_, lastSyncTime_, lastError_, filesProcessed_, filesFailed_};
}

void Engine::recordError(std::string message) {
  std::lock_guard lock(mu_);
  lastError_ = std::move(message);
}

void Engine::countProcessed(int64_t n) {
  std::lock_guard lock(mu_);
  filesProcessed_ += n;
}

void Engine::countFailed(int64_t n) {
  std::lock_guard lock(mu_);
  filesFailed_ += n;
}

// --- Scan and change detection ------------------------------------------------

Status Engine::walkFolder(const Context& ctx, const config::SyncFolder& folder,
                          const FileVisitor& visit) const {
  if (auto err = ctx.Err(); !err) return err;
  // The global settings are read now, at this folder's scan, from the current snapshot.
  std::shared_ptr<const config::Config> snapshot = config_ ? config_->Get() : nullptr;
  if (!snapshot) snapshot = std::make_shared<const config::Config>(config::DefaultConfig());
  const std::vector<std::string>* types = &config::OrEmpty(folder.FileTypes);
  if (types->empty()) types = &config::OrEmpty(snapshot->FileTypes);
  if (types->empty()) types = &config::DefaultFileTypes();
  const ExtensionSet extensions(*types);
  std::string ignoreWarning;
  const ignore::IgnoreRules ignore = ignore::FolderIgnoreRules(*snapshot, folder, &ignoreWarning);
  if (!ignoreWarning.empty())
    logWarn("The ignore file of folder {} cannot be read, its rules are left out: {}", folder.FolderPath,
            ignoreWarning);
  size_t links = 0;
  auto walked = WalkFiles(ctx, folder.FolderPath, extensions, visit, &links, &ignore);
  if (links > 0)
    logInfo("Skipped {} links in folder {} (links inside a synced folder are not followed)", links,
            folder.FolderPath);
  if (!walked) return FailWrap("failed to walk directory", walked.error());
  return {};
}

int64_t Engine::maxFileBytes() const {
  const auto snapshot = config_ ? config_->Get() : nullptr;
  if (!snapshot || snapshot->MaxFileSizeMb <= 0) return 0;
  constexpr int64_t kMiB = int64_t{1} << 20;
  if (snapshot->MaxFileSizeMb > std::numeric_limits<int64_t>::max() / kMiB) return 0;
  return snapshot->MaxFileSizeMb * kMiB;
}

Result<std::vector<LocalFile>> Engine::scanFolder(const Context& ctx,
                                                  const config::SyncFolder& folder) const {
  std::vector<LocalFile> files;
  auto walked = walkFolder(
      ctx, folder, [&](std::string_view path, std::string_view name, const FileTime& mtime, int64_t size) {
        files.push_back(LocalFile{std::string(path), std::string(name), mtime, size, {}});
      });
  if (!walked) return std::unexpected(walked.error());
  return files;
}

Result<ChangeSet> Engine::detectChangesForFolder(const Context& ctx, const config::SyncFolder& folder) const {
  if (auto err = ctx.Err(); !err) return std::unexpected(err.error());
  if (!store_) return FailWrap("failed to list synced files", Error("state store not available"));
  // The rows are streamed into a compact table rather than listed whole.
  FolderTable table(folder.FolderPath);
  Status added;
  auto listed = store_->ForEachRowInFolder(
      folder.CollectionID, folder.FolderPath,
      [&](int64_t rows, int64_t bytes) { table.Reserve(rows, bytes); },
      [&](const store::FolderRow& row) {
        if (added) added = table.Add(row);
      });
  if (!listed) return FailWrap("failed to list synced files", listed.error());
  if (!added) return FailWrap("failed to list synced files", added.error());
  table.Index();
  // Whole records are read only where they are needed: the short listing,
  // modified files (for their server copy) and deleted ones.
  auto recordsAt = [&](const std::vector<size_t>& positions) -> Result<std::vector<store::SyncedFile>> {
    std::vector<int64_t> ids;
    ids.reserve(positions.size());
    for (size_t i : positions) ids.push_back(table.At(i).rowID);
    auto got = store_->GetSyncedFilesByRowID(ids);
    if (!got) return FailWrap("failed to list synced files", got.error());
    if (got->size() != ids.size())
      return Fail("failed to list synced files: records changed during the scan");
    return got;
  };

  logInfo("Loaded {} synced files from state DB for folder {} (collection {})", table.Size(),
          folder.FolderPath, folder.CollectionID);
  if (table.Size() > 0 && table.Size() <= 3) {
    std::vector<size_t> all(table.Size());
    for (size_t i = 0; i < all.size(); ++i) all[i] = i;
    KIVREL_TRY_ASSIGN(auto few, recordsAt(all));
    std::stable_sort(few.begin(), few.end(),
                     [](const auto& x, const auto& y) { return x.SyncedAt > y.SyncedAt; });
    for (const auto& r : few) {
      logInfo("  DB file: {} (RemoteID: {}, ModTime: {})", r.LocalPath, r.RemoteFileID, r.ModifiedAt);
    }
  }

  // Each scanned file is compared as the walk meets it, so an unchanged file
  // costs no memory; the detail lines are kept until the scan has succeeded,
  // so the log reads as if the whole scan came first.
  ChangeSet changes;
  std::vector<std::pair<size_t, size_t>> modified;  // (upload index, table position)
  int64_t scanned = 0;
  std::vector<std::pair<std::string, int64_t>> firstFiles;  // up to 4, for the short listing
  std::vector<std::string> details;
  const int64_t maxBytes = maxFileBytes();
  auto walked = walkFolder(
      ctx, folder, [&](std::string_view path, std::string_view name, const FileTime& mtime, int64_t size) {
        ++scanned;
        if (firstFiles.size() < 4) firstFiles.emplace_back(std::string(path), mtime.Unix());
        const int64_t pos = table.Find(path);
        if (maxBytes > 0 && size > maxBytes) {
          // Left alone: neither uploaded nor taken off the server.
          if (pos >= 0) table.MarkFound(static_cast<size_t>(pos));
          changes.TooLarge.push_back(LocalFile{std::string(path), std::string(name), mtime, size, {}});
          return;
        }
        if (pos < 0) {
          if (changes.ToUpload.size() < 3) details.push_back(fmt::format("New file detected: {}", name));
          changes.ToUpload.push_back(LocalFile{std::string(path), std::string(name), mtime, size, {}});
          return;
        }
        table.MarkFound(static_cast<size_t>(pos));
        const FolderTable::Row& record = table.At(static_cast<size_t>(pos));
        if (changedSince(record, mtime, size)) {
          if (changes.ToUpload.size() < 3) {
            details.push_back(fmt::format("Modified file detected: {} (local: {} > db: {})", name,
                                          mtime.Unix(), record.modifiedAt));
          }
          modified.emplace_back(changes.ToUpload.size(), static_cast<size_t>(pos));
          changes.ToUpload.push_back(LocalFile{std::string(path), std::string(name), mtime, size, {}});
        } else {
          ++changes.Unchanged;
        }
      });
  if (!walked) return FailWrap("failed to scan folder", walked.error());

  if (!modified.empty()) {
    std::vector<size_t> positions;
    positions.reserve(modified.size());
    for (const auto& m : modified) positions.push_back(m.second);
    KIVREL_TRY_ASSIGN(auto records, recordsAt(positions));
    for (size_t i = 0; i < modified.size(); ++i) {
      changes.ToUpload[modified[i].first].PreviousRemoteID = std::move(records[i].RemoteFileID);
    }
  }
  std::vector<size_t> gone;
  for (size_t i = 0; i < table.Size(); ++i) {
    if (!table.Found(i)) gone.push_back(i);
  }
  if (!gone.empty()) {
    KIVREL_TRY_ASSIGN(changes.ToDelete, recordsAt(gone));
    // Newest first, as the store lists records.
    std::stable_sort(changes.ToDelete.begin(), changes.ToDelete.end(),
                     [](const auto& x, const auto& y) { return x.SyncedAt > y.SyncedAt; });
  }

  logInfo("Scanned {} local files in folder {}", scanned, folder.FolderPath);
  if (scanned >= 1 && scanned <= 3) {
    for (const auto& [path, secs] : firstFiles) logInfo("  Local file: {} (ModTime: {})", path, secs);
  }
  for (const auto& line : details) logInfo("{}", line);
  for (const auto& file : changes.TooLarge)
    logInfo("Skipped {}: larger than {} MB ({} bytes)", file.Path, maxBytes >> 20, file.Size);

  for (size_t i = 0; i < changes.ToDelete.size() && i < 3; ++i) {
    logWarn("DELETED file detected: {} (was not found in local scan, will delete RemoteID: {})",
            changes.ToDelete[i].LocalPath, changes.ToDelete[i].RemoteFileID);
  }
  logInfo("Change detection complete: {} to upload, {} to delete, {} unchanged", changes.ToUpload.size(),
          changes.ToDelete.size(), changes.Unchanged);
  return changes;
}

// --- Runs ---------------------------------------------------------------------

Status Engine::guarded(const Context& ctx, const std::function<Status()>& body) {
  {
    std::lock_guard lock(mu_);
    if (isSyncing_) return Fail("sync already in progress");
    isSyncing_ = true;
    filesProcessed_ = 0;
    filesFailed_ = 0;
  }
  struct Release {
    Engine* engine;
    ~Release() {
      std::lock_guard lock(engine->mu_);
      engine->isSyncing_ = false;
    }
  } release{this};
  if (auto err = ctx.Err(); !err) return err;
  return body();
}

Status Engine::Sync(const Context& ctx, const SyncCallback& callback) {
  return guarded(ctx, [&]() -> Status {
    SyncProgress progress;
    progress.Phase = kPhaseScanning;
    if (callback) callback(progress);
    return runFolders(ctx, usableFolders(), progress, callback, false);
  });
}

Status Engine::SyncFolder(const Context& ctx, std::string_view folderPath, const SyncCallback& callback) {
  return guarded(ctx, [&]() -> Status {
    std::vector<config::SyncFolder> folders;
    for (const auto& f : usableFolders()) {
      if (f.FolderPath == folderPath) {
        folders.push_back(f);
        break;
      }
    }
    if (folders.empty()) return Failf("folder not found in configuration: {}", folderPath);
    SyncProgress progress;
    progress.Phase = kPhaseScanning;
    if (callback) callback(progress);
    return runFolders(ctx, folders, progress, callback, true);
  });
}

std::vector<config::SyncFolder> Engine::usableFolders() const {
  const auto snapshot = config_ ? config_->Get() : nullptr;
  if (!snapshot) return {};
  std::vector<std::string> problems;
  auto folders = config::UsableFolders(config::OrEmpty(snapshot->SyncFolders), &problems);
  for (const auto& problem : problems) logWarn("Folder left out of the sync: {}", problem);
  return folders;
}

Status Engine::runFolders(const Context& ctx, const std::vector<config::SyncFolder>& folders,
                          SyncProgress& progress, const SyncCallback& callback, bool single) {
  retryPendingDeletes(ctx);
  for (const auto& folder : folders) {
    bool detectionFailed = false;
    if (auto done = syncFolder(ctx, folder, progress, callback, detectionFailed); !done) {
      if (ctx.Canceled()) return Fail(Error::Canceled());
      fmt::print(stdout, "Error syncing folder {}: {}\n", folder.FolderPath, done.error().message());
      std::fflush(stdout);
      // A folder run that could not even see its changes did nothing: it failed.
      if (single && detectionFailed) {
        std::lock_guard lock(mu_);
        lastSyncTime_ = std::chrono::system_clock::now();
        return done;
      }
    }
  }
  {
    std::lock_guard lock(mu_);
    lastSyncTime_ = std::chrono::system_clock::now();
    if (progress.ErrorCount > 0) lastError_ = fmt::format("{} errors occurred", progress.ErrorCount);
  }
  progress.Phase = kPhaseComplete;
  if (callback) callback(progress);
  if (progress.ErrorCount > 0) return Failf("sync completed with {} errors", progress.ErrorCount);
  return {};
}

void Engine::deleteSuperseded(const Context& ctx, const store::PendingDelete& pending) {
  auto deleted = api_ ? api_->DeleteFileIfPresent(ctx, pending.RemoteFileID)
                      : Result<bool>(Fail("server client not available"));
  if (!deleted) {
    logWarn("Could not delete the earlier server copy {} of {} (retried on the next run): {}",
            pending.RemoteFileID, pending.LocalPath, deleted.error());
    return;
  }
  if (auto removed = store_->RemovePendingDelete(pending.RemoteFileID); !removed) {
    logWarn("Could not clear the queued delete of {}: {}", pending.RemoteFileID, removed.error());
  }
}

void Engine::retryPendingDeletes(const Context& ctx) {
  auto pending = store_->ListPendingDeletes();
  if (!pending) {
    logWarn("Could not read the queued deletes: {}", pending.error());
    return;
  }
  for (const auto& p : *pending) {
    if (ctx.Canceled()) return;
    deleteSuperseded(ctx, p);
  }
}

UploadOutcome Engine::uploadOne(const Context& ctx, const std::string& collectionID, const LocalFile& file,
                                int64_t settledBefore) const {
  UploadOutcome out;
  auto opened = UploadStream::Open(file.Path);
  if (!opened) {
    out.error = fmt::format("failed to open file: {}", opened.error().message());
    return out;
  }
  const UploadStream& content = **opened;
  api::FileMetadata metadata{
      .LocalPath = file.Path,
      .SourceType = "local_filesystem",
      .ContentType = MediaTypeForPath(file.Path),
      .FileSize = content.size,
      .CreatedDate = FormatRFC3339(content.created),
      .LastModified = FormatRFC3339(content.modTime),
  };
  auto uploaded = api_ ? api_->UploadFile(ctx, collectionID, metadata, (*opened)->stream(), file.Filename)
                       : Result<api::FileResponse>(Fail("server client not available"));
  if (uploaded && uploaded->File.ID.empty()) uploaded = Fail("server answer holds no file ID");
  if (!uploaded) {
    out.error = fmt::format("failed to upload: {}", uploaded.error().message());
    return out;
  }
  out.record = store::SyncedFile{
      .ID = NewUUID(),
      .LocalPath = file.Path,
      .RemoteFileID = uploaded->File.ID,
      .CollectionID = collectionID,
      .ModifiedAt = content.modTime.Seconds,
      .SyncedAt = nowUnix(),
      .Status = "synced",
      .Size = content.size,
      .ModifiedNanos =
          content.modTime.Seconds >= settledBefore ? store::kUnsettledNanos : content.modTime.Nanos,
  };
  return out;
}

Status Engine::syncFolder(const Context& ctx, const config::SyncFolder& folder, SyncProgress& progress,
                          const SyncCallback& callback, bool& detectionFailed) {
  const auto scanStart = std::chrono::system_clock::now();
  auto changes = detectChangesForFolder(ctx, folder);
  if (!changes) {
    detectionFailed = true;
    recordError(
        fmt::format("failed to detect changes for {}: {}", folder.FolderPath, changes.error().message()));
    return std::unexpected(changes.error());
  }
  fmt::print(stdout, "Sync folder {}: {} to upload, {} to delete, {} unchanged\n", folder.FolderPath,
             changes->ToUpload.size(), changes->ToDelete.size(), changes->Unchanged);
  std::fflush(stdout);
  if (!changes->TooLarge.empty()) {
    const int64_t limitMb = maxFileBytes() >> 20;
    for (const auto& file : changes->TooLarge) {
      if (progress.Skipped.size() >= SyncProgress::kMaxErrors * 5) break;
      progress.Skipped.emplace_back(file.Path, fmt::format("skipped: larger than {} MB", limitMb),
                                    folder.FolderPath);
    }
  }
  if (changes->ToUpload.empty() && changes->ToDelete.empty()) return {};
  const int64_t settledBefore =
      std::chrono::duration_cast<std::chrono::seconds>((scanStart - kSettleTime).time_since_epoch()).count();

  auto report = [&] {
    if (callback) callback(progress);
  };
  auto fail = [&](const std::string& file, std::string message) {
    countFailed();
    progress.AddError(SyncError{file, std::move(message), folder.FolderPath});
  };

  // Records go into the store in batches: one transaction for many files. A
  // file counts as processed once its batch is committed, and its superseded
  // server copy (queued in the batch) is deleted only then. A crash loses at
  // most the open batch, whose files the next run uploads once more.
  RecordBatch batch;
  // A record that cannot be written stops the folder: every further upload
  // would be a server copy nobody knows of.
  std::optional<std::string> stopped;
  auto stop = [&](const std::string& file, std::string message) {
    fail(file, message);
    if (stopped) return;
    recordError(fmt::format("{}: {}", folder.FolderPath, message));
    logWarn("Stopped syncing folder {}: {}", folder.FolderPath, message);
    stopped = std::move(message);
  };
  auto commit = [&] {
    if (!batch.open) return;
    Status done = store_->CommitBatch();
    const int64_t files = batch.files;
    std::vector<store::PendingDelete> superseded = std::move(batch.superseded);
    batch = RecordBatch{};
    if (!done && files > 0) {
      // Uploaded, but not recorded: the next run uploads them again.
      countFailed(files - 1);
      stop(progress.CurrentFile, fmt::format("failed to update state: {}", done.error().message()));
      return;
    }
    if (!done) return;
    countProcessed(files);
    progress.ProcessedFiles += files;
    for (const auto& p : superseded) deleteSuperseded(ctx, p);
  };
  // Opens the batch before a write, committing it first when it is due.
  auto beforeWrite = [&](const std::string& file) {
    if (batch.Due()) commit();
    if (stopped || batch.open) return !stopped;
    if (Status begun = store_->BeginBatch(); !begun) {
      stop(file, fmt::format("failed to update state: {}", begun.error().message()));
      return false;
    }
    batch.open = true;
    batch.started = std::chrono::steady_clock::now();
    return true;
  };
  auto stopStatus = [&] {
    commit();
    return Fail(*stopped);
  };
  auto cancelled = [&] {
    commit();
    recordError("sync cancelled");
    return Fail(Error::Canceled());
  };

  progress.TotalFiles += static_cast<int64_t>(changes->ToUpload.size() + changes->ToDelete.size());
  report();

  progress.Phase = kPhaseUploading;
  {
    UploadPool pool(parallelUploads());
    // Runs on the run's thread, in the order the uploads end.
    auto finish = [&](UploadPool::Outcome done) {
      const LocalFile& file = changes->ToUpload[done.index];
      if (!done.error.empty()) {
        fail(file.Filename, std::move(done.error));
        return;
      }
      if (!beforeWrite(file.Filename)) {
        // The folder has stopped: the copy is not recorded and counts as failed.
        fail(file.Filename, *stopped);
        return;
      }
      // The new copy is recorded, and the one it replaces queued for
      // deletion, in one step: no copy is left unaccounted for.
      if (Status written = store_->RecordUpload(done.record, file.PreviousRemoteID); !written) {
        stop(file.Filename, fmt::format("failed to update state: {}", written.error().message()));
        return;
      }
      ++batch.files;
      if (!file.PreviousRemoteID.empty() && file.PreviousRemoteID != done.record.RemoteFileID) {
        batch.superseded.push_back(
            store::PendingDelete{file.PreviousRemoteID, folder.CollectionID, file.Path});
      }
    };
    auto drain = [&] {
      while (pool.InFlight() > 0) finish(pool.Next());
    };
    for (size_t i = 0; i < changes->ToUpload.size(); ++i) {
      while (pool.InFlight() >= pool.Width()) finish(pool.Next());
      if (stopped) {
        drain();
        return stopStatus();
      }
      if (ctx.Canceled()) {
        drain();
        return cancelled();
      }
      if (batch.Due()) commit();
      const LocalFile& file = changes->ToUpload[i];
      progress.CurrentFile = file.Filename;
      report();
      pool.Submit(i, [this, &ctx, &folder, &file, settledBefore] {
        return uploadOne(ctx, folder.CollectionID, file, settledBefore);
      });
    }
    drain();
    if (stopped) return stopStatus();
    // With several in flight a cancel usually meets the last files all
    // submitted already: the run was still cancelled, not completed.
    if (pool.Width() > 1 && ctx.Canceled()) return cancelled();
  }
  commit();
  if (stopped) return stopStatus();

  progress.Phase = kPhaseDeleting;
  for (const store::SyncedFile& record : changes->ToDelete) {
    if (ctx.Canceled()) return cancelled();
    if (batch.Due()) commit();
    if (stopped) return stopStatus();
    progress.CurrentFile = baseName(record.LocalPath);
    report();

    // A record without a server copy has nothing to delete there; a 404
    // means the server has none any more.
    if (!record.RemoteFileID.empty()) {
      auto deleted = api_ ? api_->DeleteFileIfPresent(ctx, record.RemoteFileID)
                          : Result<bool>(Fail("server client not available"));
      if (!deleted) {
        fail(progress.CurrentFile, fmt::format("failed to delete: {}", deleted.error().message()));
        continue;
      }
    }
    if (!beforeWrite(progress.CurrentFile)) return stopStatus();
    if (Status removed = store_->DeleteSyncedFile(record.LocalPath); !removed) {
      stop(progress.CurrentFile, fmt::format("failed to update state: {}", removed.error().message()));
      return stopStatus();
    }
    ++batch.files;
  }
  commit();
  if (stopped) return stopStatus();
  return {};
}

size_t Engine::parallelUploads() const {
  const auto snapshot = config_ ? config_->Get() : nullptr;
  const int64_t n = snapshot ? snapshot->ParallelUploads : config::kDefaultParallelUploads;
  return static_cast<size_t>(
      std::clamp<int64_t>(n, config::kMinParallelUploads, config::kMaxParallelUploads));
}

}  // namespace kivrel::sync
