#include "sync/engine.h"

#include <ext/stdio_filebuf.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <istream>
#include <limits>

#include "api/client.h"
#include "common/os_error.h"
#include "config/shared_config.h"
#include "logger/logger.h"
#include "sync/folder_ignores.h"
#include "sync/media_type.h"
#include "sync/upload_source.h"
#include "sync/uuid.h"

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

// Records indexed by LocalPath: an open-addressing table of record positions,
// a few bytes per record instead of a node per entry.
class PathIndex {
 public:
  explicit PathIndex(const std::vector<store::SyncedFile>& records) : records_(records) {
    size_t cap = 16;
    while (cap < records.size() * 2) cap <<= 1;
    mask_ = cap - 1;
    slots_.assign(cap, Slot{kEmpty, 0});
    for (uint32_t i = 0; i < records.size(); ++i) {
      const size_t h = hash(records[i].LocalPath);
      for (size_t s = h & mask_;; s = (s + 1) & mask_) {
        if (slots_[s].index == kEmpty) {
          slots_[s] = Slot{i, static_cast<uint32_t>(h >> 32)};
          break;
        }
        // One record per path; a repeated path keeps its first position.
        if (slots_[s].tag == static_cast<uint32_t>(h >> 32) &&
            records[slots_[s].index].LocalPath == records[i].LocalPath) {
          break;
        }
      }
    }
  }

  // Position of the record with this path, or -1.
  int64_t Find(std::string_view path) const {
    const size_t h = hash(path);
    const auto tag = static_cast<uint32_t>(h >> 32);
    for (size_t s = h & mask_;; s = (s + 1) & mask_) {
      const Slot& slot = slots_[s];
      if (slot.index == kEmpty) return -1;
      if (slot.tag == tag && records_[slot.index].LocalPath == path) return slot.index;
    }
  }

 private:
  static constexpr uint32_t kEmpty = std::numeric_limits<uint32_t>::max();
  struct Slot {
    uint32_t index;
    uint32_t tag;
  };
  static size_t hash(std::string_view s) { return std::hash<std::string_view>{}(s); }

  const std::vector<store::SyncedFile>& records_;
  std::vector<Slot> slots_;
  size_t mask_ = 0;
};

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
        buf_(fd, std::ios::in | std::ios::binary, 64 * 1024),
        stream_(&buf_) {}

  __gnu_cxx::stdio_filebuf<char> buf_;  // closes the descriptor
  std::istream stream_;
};

// Whether the file differs from what its record says was uploaded.
bool changedSince(const store::SyncedFile& record, const LocalFile& file) {
  // Records from before sizes were kept: only a later time counts, as then.
  if (record.Size < 0) return record.ModifiedAt < file.ModTime.Unix();
  return record.Size != file.Size || record.ModifiedAt != file.ModTime.Seconds ||
         record.ModifiedNanos != file.ModTime.Nanos;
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
    : api(std::move(apiClient)),
      store(std::move(stateStore)),
      config(std::move(sharedConfig)),
      logger(log ? std::move(log) : logger::Logger::Null()) {}

std::shared_ptr<Engine> NewEngine(std::shared_ptr<api::Client> api, std::shared_ptr<store::StateStore> store,
                                  std::shared_ptr<config::SharedConfig> config,
                                  std::shared_ptr<logger::Logger> logger) {
  return std::make_shared<Engine>(std::move(api), std::move(store), std::move(config), std::move(logger));
}

SyncStatus Engine::GetStatus() const {
  std::lock_guard lock(mu);
  return SyncStatus{isSyncing, lastSyncTime, lastError, filesProcessed, filesFailed};
}

void Engine::recordError(std::string message) {
  std::lock_guard lock(mu);
  lastError = std::move(message);
}

void Engine::countProcessed() {
  std::lock_guard lock(mu);
  ++filesProcessed;
}

void Engine::countFailed() {
  std::lock_guard lock(mu);
  ++filesFailed;
}

// --- Scan and change detection ------------------------------------------------

Status Engine::walkFolder(const Context& ctx, const config::SyncFolder& folder, const FileVisitor& visit) const {
  if (auto err = ctx.Err(); !err) return err;
  // The global settings are read now, at this folder's scan, from the current snapshot.
  std::shared_ptr<const config::Config> snapshot = config ? config->Get() : nullptr;
  if (!snapshot) snapshot = std::make_shared<const config::Config>(config::DefaultConfig());
  const std::vector<std::string>* types = &config::OrEmpty(folder.FileTypes);
  if (types->empty()) types = &config::OrEmpty(snapshot->FileTypes);
  if (types->empty()) types = &config::DefaultFileTypes();
  const ExtensionSet extensions(*types);
  std::string ignoreWarning;
  const IgnoreRules ignore = FolderIgnoreRules(*snapshot, folder, &ignoreWarning);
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
  const auto snapshot = config ? config->Get() : nullptr;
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
  if (!store) return FailWrap("failed to list synced files", Error("state store not available"));
  auto listed = store->ListSyncedFilesInFolder(folder.CollectionID, folder.FolderPath);
  if (!listed) return FailWrap("failed to list synced files", listed.error());
  std::vector<store::SyncedFile>& records = *listed;

  logInfo("Loaded {} synced files from state DB for folder {} (collection {})", records.size(),
          folder.FolderPath, folder.CollectionID);
  if (!records.empty() && records.size() <= 3) {
    for (const auto& r : records) {
      logInfo("  DB file: {} (RemoteID: {}, ModTime: {})", r.LocalPath, r.RemoteFileID, r.ModifiedAt);
    }
  }

  // Each scanned file is compared as the walk meets it, so an unchanged file
  // costs no memory; the detail lines are kept until the scan has succeeded,
  // so the log reads as if the whole scan came first.
  const PathIndex index(records);
  std::vector<bool> found(records.size(), false);
  ChangeSet changes;
  int64_t scanned = 0;
  std::vector<std::pair<std::string, int64_t>> firstFiles;  // up to 4, for the short listing
  std::vector<std::string> details;
  const int64_t maxBytes = maxFileBytes();
  auto walked = walkFolder(
      ctx, folder, [&](std::string_view path, std::string_view name, const FileTime& mtime, int64_t size) {
        ++scanned;
        if (firstFiles.size() < 4) firstFiles.emplace_back(std::string(path), mtime.Unix());
        const int64_t pos = index.Find(path);
        if (maxBytes > 0 && size > maxBytes) {
          // Left alone: neither uploaded nor taken off the server.
          if (pos >= 0) found[static_cast<size_t>(pos)] = true;
          changes.TooLarge.push_back(LocalFile{std::string(path), std::string(name), mtime, size, {}});
          return;
        }
        if (pos < 0) {
          if (changes.ToUpload.size() < 3) details.push_back(fmt::format("New file detected: {}", name));
          changes.ToUpload.push_back(LocalFile{std::string(path), std::string(name), mtime, size, {}});
          return;
        }
        found[static_cast<size_t>(pos)] = true;
        const store::SyncedFile& record = records[static_cast<size_t>(pos)];
        LocalFile file{std::string(path), std::string(name), mtime, size, record.RemoteFileID};
        if (changedSince(record, file)) {
          if (changes.ToUpload.size() < 3) {
            details.push_back(fmt::format("Modified file detected: {} (local: {} > db: {})", name,
                                          mtime.Unix(), record.ModifiedAt));
          }
          changes.ToUpload.push_back(std::move(file));
        } else {
          ++changes.Unchanged;
        }
      });
  if (!walked) return FailWrap("failed to scan folder", walked.error());

  logInfo("Scanned {} local files in folder {}", scanned, folder.FolderPath);
  if (scanned >= 1 && scanned <= 3) {
    for (const auto& [path, secs] : firstFiles) logInfo("  Local file: {} (ModTime: {})", path, secs);
  }
  for (const auto& line : details) logInfo("{}", line);
  for (const auto& file : changes.TooLarge)
    logInfo("Skipped {}: larger than {} MB ({} bytes)", file.Path, maxBytes >> 20, file.Size);

  for (size_t i = 0; i < records.size(); ++i) {
    if (found[i]) continue;
    if (changes.ToDelete.size() < 3) {
      logWarn("DELETED file detected: {} (was not found in local scan, will delete RemoteID: {})",
              records[i].LocalPath, records[i].RemoteFileID);
    }
    changes.ToDelete.push_back(std::move(records[i]));
  }
  logInfo("Change detection complete: {} to upload, {} to delete, {} unchanged", changes.ToUpload.size(),
          changes.ToDelete.size(), changes.Unchanged);
  return changes;
}

// --- Runs ---------------------------------------------------------------------

Status Engine::guarded(const Context& ctx, const std::function<Status()>& body) {
  {
    std::lock_guard lock(mu);
    if (isSyncing) return Fail("sync already in progress");
    isSyncing = true;
    filesProcessed = 0;
    filesFailed = 0;
  }
  struct Release {
    Engine* engine;
    ~Release() {
      std::lock_guard lock(engine->mu);
      engine->isSyncing = false;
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
  const auto snapshot = config ? config->Get() : nullptr;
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
        std::lock_guard lock(mu);
        lastSyncTime = std::chrono::system_clock::now();
        return done;
      }
    }
  }
  {
    std::lock_guard lock(mu);
    lastSyncTime = std::chrono::system_clock::now();
    if (progress.ErrorCount > 0) lastError = fmt::format("{} errors occurred", progress.ErrorCount);
  }
  progress.Phase = kPhaseComplete;
  if (callback) callback(progress);
  if (progress.ErrorCount > 0) return Failf("sync completed with {} errors", progress.ErrorCount);
  return {};
}

void Engine::deleteSuperseded(const Context& ctx, const store::PendingDelete& pending) {
  auto deleted = api ? api->DeleteFileIfPresent(ctx, pending.RemoteFileID)
                     : Result<bool>(Fail("server client not available"));
  if (!deleted) {
    logWarn("Could not delete the earlier server copy {} of {} (retried on the next run): {}",
            pending.RemoteFileID, pending.LocalPath, deleted.error());
    return;
  }
  if (auto removed = store->RemovePendingDelete(pending.RemoteFileID); !removed) {
    logWarn("Could not clear the queued delete of {}: {}", pending.RemoteFileID, removed.error());
  }
}

void Engine::retryPendingDeletes(const Context& ctx) {
  auto pending = store->ListPendingDeletes();
  if (!pending) {
    logWarn("Could not read the queued deletes: {}", pending.error());
    return;
  }
  for (const auto& p : *pending) {
    if (ctx.Canceled()) return;
    deleteSuperseded(ctx, p);
  }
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
  auto fail = [&](std::string message) {
    progress.AddError(SyncError{progress.CurrentFile, std::move(message), folder.FolderPath});
  };
  // A record that cannot be written stops the folder at once: every further
  // upload would be a server copy nobody knows of.
  auto stopFolder = [&](std::string message) -> Status {
    countFailed();
    fail(message);
    recordError(fmt::format("{}: {}", folder.FolderPath, message));
    logWarn("Stopped syncing folder {}: {}", folder.FolderPath, message);
    return Fail(std::move(message));
  };

  progress.TotalFiles += static_cast<int64_t>(changes->ToUpload.size() + changes->ToDelete.size());
  report();

  progress.Phase = kPhaseUploading;
  for (const LocalFile& file : changes->ToUpload) {
    if (ctx.Canceled()) {
      recordError("sync cancelled");
      return Fail(Error::Canceled());
    }
    progress.CurrentFile = file.Filename;
    report();

    auto opened = UploadStream::Open(file.Path);
    if (!opened) {
      countFailed();
      fail(fmt::format("failed to open file: {}", opened.error().message()));
      continue;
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
    auto uploaded =
        api ? api->UploadFile(ctx, folder.CollectionID, metadata, (*opened)->stream(), file.Filename)
            : Result<api::FileResponse>(Fail("server client not available"));
    if (uploaded && uploaded->File.ID.empty()) uploaded = Fail("server answer holds no file ID");
    store::SyncedFile record{
        .ID = NewUUID(),
        .LocalPath = file.Path,
        .RemoteFileID = uploaded ? uploaded->File.ID : std::string(),
        .CollectionID = folder.CollectionID,
        .ModifiedAt = content.modTime.Seconds,
        .SyncedAt = nowUnix(),
        .Status = "synced",
        .Size = content.size,
        .ModifiedNanos =
            content.modTime.Seconds >= settledBefore ? store::kUnsettledNanos : content.modTime.Nanos,
    };
    opened->reset();  // closed right after the call, whatever its outcome
    if (!uploaded) {
      countFailed();
      fail(fmt::format("failed to upload: {}", uploaded.error().message()));
      continue;
    }

    // The new copy is recorded, and the one it replaces queued for deletion,
    // in one step: a crash at any point leaves no copy unaccounted for.
    if (Status written = store->RecordUpload(record, file.PreviousRemoteID); !written) {
      return stopFolder(fmt::format("failed to update state: {}", written.error().message()));
    }
    countProcessed();
    ++progress.ProcessedFiles;
    if (!file.PreviousRemoteID.empty() && file.PreviousRemoteID != record.RemoteFileID) {
      deleteSuperseded(ctx, store::PendingDelete{file.PreviousRemoteID, folder.CollectionID, file.Path});
    }
  }

  progress.Phase = kPhaseDeleting;
  for (const store::SyncedFile& record : changes->ToDelete) {
    if (ctx.Canceled()) {
      recordError("sync cancelled");
      return Fail(Error::Canceled());
    }
    progress.CurrentFile = baseName(record.LocalPath);
    report();

    // A record without a server copy has nothing to delete there; a 404
    // means the server has none any more.
    if (!record.RemoteFileID.empty()) {
      auto deleted = api ? api->DeleteFileIfPresent(ctx, record.RemoteFileID)
                         : Result<bool>(Fail("server client not available"));
      if (!deleted) {
        countFailed();
        fail(fmt::format("failed to delete: {}", deleted.error().message()));
        continue;
      }
    }
    if (Status removed = store->DeleteSyncedFile(record.LocalPath); !removed) {
      return stopFolder(fmt::format("failed to update state: {}", removed.error().message()));
    }
    countProcessed();
    ++progress.ProcessedFiles;
  }
  return {};
}

}  // namespace kivrel::sync
