/*
 * Runs sync over the planned folders. For each folder it checks that the folder is still the one
 * synced before, scans it against the store's records to find uploads, deletes and unchanged
 * files, and holds back risky deletes. It then records files whose content proved the same as
 * settled and hands the rest to FolderRun. Before any folder, a run handles unanswered uploads and
 * retries queued deletes on the same UploadPool. Run brackets all of this with status Begin and
 * End and reports progress through the callback. A failed folder is counted and the run goes on,
 * except on cancellation, a slow-down stop, or a single-folder run whose detection failed.
 */
#include "sync/engine.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "common/escape.h"
#include "common/path.h"
#include "ignore/folder_rules.h"
#include "logger/logger.h"
#include "sync/collection_move.h"
#include "sync/content_digest.h"
#include "sync/folder_run.h"
#include "sync/folder_table.h"
#include "sync/slow_down.h"
#include "sync/unanswered_uploads.h"
#include "sync/upload_pool.h"

namespace kivrel::sync {

namespace {

// Whether the file differs from what its record says was uploaded.
bool changedSince(const FolderTable::Row& record, const FileTime& mtime, int64_t size) {
  // Records from before sizes were kept: only a later time counts, as then.
  if (record.size < 0) return record.modifiedAt < mtime.Unix();
  // Each part of the time counts. Equal seconds with different nanoseconds is still a change.
  return record.size != size || record.modifiedAt != mtime.Seconds || record.modifiedNanos != mtime.Nanos;
}

// Whether a file recorded as unsettled kept its time stamp, its size and
// the content that was uploaded: then it is not uploaded again. A file that
// cannot be read now counts as changed; its upload reports why.
bool sameContent(const store::SyncedFile& record, const LocalFile& file) {
  // Only records marked unsettled and holding a digest qualify. Their nanoseconds field holds the
  // unsettled marker, so only seconds and size are compared here.
  if (record.ModifiedNanos != store::kUnsettledNanos || record.ContentDigest.empty() ||
      record.Size != file.Size || record.ModifiedAt != file.ModTime.Seconds) {
    return false;
  }
  auto digest = FileDigest(file.Path, file.ModTime, file.Size);
  // A read error, or a time or size that changed before the file was opened, gives no match, so
  // the file is uploaded.
  return digest && *digest && **digest == record.ContentDigest;
}

}  // namespace

void SyncProgress::AddError(SyncError error) {
  // ErrorCount counts every error, even those dropped from the bounded list.
  ++ErrorCount;
  // Dropping the oldest of a bounded list keeps a run of many failures linear.
  if (Errors.size() >= kMaxErrors) Errors.erase(Errors.begin());
  Errors.push_back(std::move(error));
}

Engine::Engine(std::shared_ptr<api::Client> apiClient, std::shared_ptr<store::StateStore> stateStore,
               std::shared_ptr<logger::Logger> log)
    : api_(std::move(apiClient)),
      store_(std::move(stateStore)),
      logger_(log ? std::move(log) : logger::Logger::Null()) {}

std::shared_ptr<Engine> NewEngine(std::shared_ptr<api::Client> api, std::shared_ptr<store::StateStore> store,
                                  std::shared_ptr<logger::Logger> logger) {
  return std::make_shared<Engine>(std::move(api), std::move(store), std::move(logger));
}

SyncStatus Engine::GetStatus() const { return status_.Get(); }

// --- Scan and change detection ------------------------------------------------

Status Engine::walkFolder(const Context& ctx, const config::Config& settings,
                          const config::SyncFolder& folder, const FileVisitor& visit,
                          std::vector<UnreadableDir>* unreadable,
                          std::vector<UnreadableDir>* badNames) const {
  // A cancelled context stops the walk before the ignore rules are even loaded.
  if (auto err = ctx.Err(); !err) return err;
  const ExtensionSet extensions(FileTypesOf(settings, folder));
  // Without its ignore file's rules the folder would upload what the user excluded.
  KIVREL_TRY_ASSIGN(const ignore::IgnoreRules rules, ignore::LoadFolderIgnoreRules(settings, folder));
  size_t links = 0;
  BadNameVisitor badName;
  // Badly named entries are collected only when the caller asks for them.
  if (badNames != nullptr) {
    badName = [badNames](std::string_view path, bool isDirectory) {
      badNames->push_back(UnreadableDir{std::string(path), BadNameMessage(path, isDirectory)});
    };
  }
  auto walked = WalkFiles(ctx, folder.FolderPath, extensions, visit, &links, &rules, unreadable, badName);
  if (links > 0)
    logInfo("Skipped {} links in folder {} (links inside a synced folder are not followed)", links,
            folder.FolderPath);
  if (!walked) return FailWrap("failed to walk directory", walked.error());
  return {};
}

Result<std::vector<LocalFile>> Engine::scanFolder(const Context& ctx, const config::Config& settings,
                                                  const config::SyncFolder& folder) const {
  std::vector<LocalFile> files;
  auto walked = walkFolder(ctx, settings, folder,
                           [&](std::string_view path, std::string_view, const FileTime& mtime, int64_t size) {
                             files.push_back(LocalFile{std::string(path), mtime, size, {}});
                           });
  if (!walked) return std::unexpected(walked.error());
  return files;
}

Result<ChangeSet> Engine::detectChangesForFolder(const Context& ctx, const config::Config& settings,
                                                 const config::SyncFolder& folder) const {
  if (auto err = ctx.Err(); !err) return std::unexpected(err.error());
  if (!store_) return FailWrap("failed to list synced files", Error("state store not available"));
  // The rows are streamed into a compact table rather than listed whole.
  FolderTable table(folder.FolderPath);
  Status added;
  // The first callback sizes the table from the store's counts. After one Add fails, the remaining
  // rows are skipped and the failure is returned once the listing ends.
  auto listed = store_->ForEachRowInFolder(
      folder.CollectionID, folder.FolderPath,
      [&](int64_t rows, int64_t bytes) { table.Reserve(rows, bytes); },
      [&](const store::FolderRow& row) {
        if (added) added = table.Add(row);
      });
  if (!listed) return FailWrap("failed to list synced files", listed.error());
  if (!added) return FailWrap("failed to list synced files", added.error());
  // Find depends on the index, so Index must run before the walk.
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
  // The short listing is logged only for folders holding one to three records.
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
  // The upload index is taken before the push, so it names that file. It stays valid because
  // ToUpload only grows until the erase below.
  std::vector<std::pair<size_t, size_t>> modified;  // (upload index, table position)
  int64_t scanned = 0;
  std::vector<std::pair<std::string, int64_t>> firstFiles;  // up to 4, for the short listing
  std::vector<std::string> details;
  const int64_t maxBytes = MaxFileBytes(settings);
  auto walked = walkFolder(
      ctx, settings, folder,
      [&](std::string_view path, std::string_view name, const FileTime& mtime, int64_t size) {
        ++scanned;
        if (firstFiles.size() < 4) firstFiles.emplace_back(std::string(path), mtime.Unix());
        const int64_t pos = table.Find(path);
        // maxBytes 0 means no limit. A too-large file is marked found, so its record is not turned
        // into a delete.
        if (maxBytes > 0 && size > maxBytes) {
          // Left alone: neither uploaded nor taken off the server.
          if (pos >= 0) table.MarkFound(static_cast<size_t>(pos));
          changes.TooLarge.push_back(LocalFile{std::string(path), mtime, size, {}});
          return;
        }
        // A path missing from the table is a new file.
        if (pos < 0) {
          if (changes.ToUpload.size() < 3) details.push_back(fmt::format("New file detected: {}", name));
          changes.ToUpload.push_back(LocalFile{std::string(path), mtime, size, {}});
          return;
        }
        table.MarkFound(static_cast<size_t>(pos));
        const FolderTable::Row& record = table.At(static_cast<size_t>(pos));
        if (changedSince(record, mtime, size)) {
          if (changes.ToUpload.size() < 3) {
            details.push_back(fmt::format("Modified file detected: {} (local: {} > db: {})", name,
                                          mtime.Unix(), record.modifiedAt));
          }
          // The record itself is fetched after the walk, in one lookup for all modified files.
          modified.emplace_back(changes.ToUpload.size(), static_cast<size_t>(pos));
          changes.ToUpload.push_back(LocalFile{std::string(path), mtime, size, {}});
        } else {
          ++changes.Unchanged;
        }
      },
      &changes.Unreadable, &changes.BadNames);
  if (!walked) return FailWrap("failed to scan folder", walked.error());

  if (!modified.empty()) {
    std::vector<size_t> positions;
    positions.reserve(modified.size());
    for (const auto& m : modified) positions.push_back(m.second);
    KIVREL_TRY_ASSIGN(auto records, recordsAt(positions));
    // Trace: if ToUpload is [a, b, c] and b proves the same, `same` is [false, true, false], and
    // the counter in erase_if removes only b.
    std::vector<bool> same(changes.ToUpload.size(), false);
    for (size_t i = 0; i < modified.size(); ++i) {
      LocalFile& file = changes.ToUpload[modified[i].first];
      // The time is taken before the digest read, and StampMayHideChange decides from it whether
      // the stamp could still hide a later write.
      const auto readAt = std::chrono::system_clock::now();
      if (sameContent(records[i], file)) {
        same[modified[i].first] = true;
        ++changes.Unchanged;
        // Settled now: later runs compare times again. Until then the
        // digest is compared on every run.
        if (!StampMayHideChange(file.ModTime, readAt)) {
          store::SyncedFile settled = std::move(records[i]);
          settled.ModifiedNanos = file.ModTime.Nanos;
          settled.ContentDigest.clear();
          changes.ToSettle.push_back(std::move(settled));
        }
        continue;
      }
      // A file that really changed carries its old remote ID, so the upload's record replaces that
      // copy.
      file.PreviousRemoteID = std::move(records[i].RemoteFileID);
    }
    size_t i = 0;
    std::erase_if(changes.ToUpload, [&](const LocalFile&) { return same[i++]; });
  }
  // Every record the walk never met becomes a candidate delete.
  std::vector<size_t> gone;
  for (size_t i = 0; i < table.Size(); ++i) {
    if (!table.Found(i)) gone.push_back(i);
  }
  // The total record count is what the mass-delete test in GuardDeletes weighs the deletes
  // against.
  changes.Records = static_cast<int64_t>(table.Size());
  if (!gone.empty()) {
    KIVREL_TRY_ASSIGN(changes.ToDelete, recordsAt(gone));
    // What an unreadable subfolder or a badly named entry holds was not
    // seen, not deleted.
    for (const auto* left : {&changes.Unreadable, &changes.BadNames}) {
      for (const auto& dir : *left) {
        // A record under an unreadable or badly named folder is kept, because its file was not
        // seen rather than shown to be gone.
        std::erase_if(changes.ToDelete, [&](const auto& r) { return IsSameOrBelow(r.LocalPath, dir.Path); });
      }
    }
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

  // Only the first three deletes are logged, to keep large runs readable.
  for (size_t i = 0; i < changes.ToDelete.size() && i < 3; ++i) {
    logWarn("DELETED file detected: {} (was not found in local scan, will delete RemoteID: {})",
            changes.ToDelete[i].LocalPath, changes.ToDelete[i].RemoteFileID);
  }
  logInfo("Change detection complete: {} to upload, {} to delete, {} unchanged", changes.ToUpload.size(),
          changes.ToDelete.size(), changes.Unchanged);
  return changes;
}

// --- Runs ---------------------------------------------------------------------

Status Engine::Run(const Context& ctx, const RunPlan& plan, const SyncCallback& callback) {
  status_.Begin();
  struct End {
    RunStatus& status;
    ~End() { status.End(); }
  } end{status_};
  if (auto err = ctx.Err(); !err) return err;
  SyncProgress progress;
  progress.Phase = kPhaseScanning;
  if (callback) callback(progress);
  // One pool serves the start-up steps and every folder, so its width bounds all transfers of the
  // run.
  UploadPool pool(TransferWidth(*plan.config));
  const RunTools tools{api_.get(), *store_, *logger_, status_, pool};
  // Unanswered copies and queued deletes are handled before any folder is scanned.
  QueueUnansweredCopies(ctx, tools);
  retryPendingDeletes(ctx, tools);
  for (size_t i = 0; i < plan.folders.size(); ++i) {
    const config::SyncFolder& folder = plan.folders[i];
    progress.Folder = folder.FolderPath;
    progress.FolderIndex = static_cast<int64_t>(i + 1);
    progress.FolderCount = static_cast<int64_t>(plan.folders.size());
    // Per-folder counters restart, while errors and holds accumulate over the whole run.
    progress.FolderTotalFiles = progress.FolderDoneFiles = progress.FolderFailedFiles = 0;
    progress.FolderTotalBytes = progress.FolderProcessedBytes = 0;
    if (callback) callback(progress);
    bool detectionFailed = false;
    if (auto done = syncFolder(ctx, tools, *plan.config, folder, progress, callback, detectionFailed);
        !done) {
      // A cancelled run returns at once. End still closes the status.
      if (ctx.Canceled()) return Fail(Error::Canceled());
      logWarn("Error syncing folder {}: {}", folder.FolderPath, done.error().message());
      // A server that keeps asking us to slow down ends the run; the page
      // learns why from the record's one error.
      if (IsSlowDownStop(done.error())) {
        status_.Finished(done.error().message());
        if (callback) callback(progress);
        return done;
      }
      // A folder run that could not even see its changes did nothing: it failed.
      if (plan.singleFolder && detectionFailed) {
        status_.Finished();
        return done;
      }
    }
  }
  // The summary message is set only when errors occurred.
  status_.Finished(progress.ErrorCount > 0
                       ? std::optional(fmt::format("{} errors occurred", progress.ErrorCount))
                       : std::nullopt);
  progress.Phase = kPhaseComplete;
  if (callback) callback(progress);
  if (progress.ErrorCount > 0) return Failf("sync completed with {} errors", progress.ErrorCount);
  return {};
}

void Engine::settle(std::vector<store::SyncedFile>& records) {
  if (records.empty()) return;
  // One transaction; a record left unsettled only costs a digest next time.
  Status done = store_->BeginBatch();
  for (auto& record : records) {
    if (done) done = store_->UpsertSyncedFile(record);
  }
  if (Status committed = store_->CommitBatch(); done) done = committed;
  if (!done) logWarn("Could not record {} files as settled: {}", records.size(), done.error());
}

void Engine::retryPendingDeletes(const Context& ctx, const RunTools& tools) {
  auto pending = store_->ListPendingDeletes();
  if (!pending) {
    logWarn("Could not read the queued deletes: {}", pending.error());
    return;
  }
  UploadPool& pool = tools.pool;
  auto finish = [&](const UploadPool::Outcome& done) {
    FinishSupersededDelete(tools, (*pending)[done.index], done);
  };
  for (size_t i = 0; i < pending->size() && !ctx.Canceled(); ++i) {
    while (pool.InFlight() >= pool.Width()) finish(pool.Next());
    pool.Submit(
        i, [&ctx, api = tools.api, &p = (*pending)[i]] { return DeleteRemote(ctx, api, p.RemoteFileID); });
  }
  while (pool.InFlight() > 0) finish(pool.Next());
}

Status Engine::ConfirmDeletes(const std::string& folderPath, bool yes) {
  KIVREL_TRY(ConfirmFolder(*store_, folderPath, yes));
  logInfo("Held deletes of folder {} {}", folderPath, yes ? "released" : "dropped: the server copies stay");
  return {};
}

Result<std::vector<HeldDeletes>> Engine::HeldDeletesOf(const std::vector<config::SyncFolder>& folders) const {
  std::vector<HeldDeletes> holds;
  for (const auto& folder : folders) {
    KIVREL_TRY_ASSIGN(auto hold, StoredHold(*store_, folder.FolderPath));
    // Folders with nothing held or with a released hold add nothing.
    if (hold) holds.push_back(std::move(*hold));
  }
  return holds;
}

void Engine::folderProblem(const config::SyncFolder& folder, std::string message, SyncProgress& progress,
                           const SyncCallback& callback) const {
  logWarn("Folder {}: {}", folder.FolderPath, message);
  // The folder path fills every field of the error, because the problem is the folder as a whole.
  progress.AddError(SyncError{folder.FolderPath, std::move(message), folder.FolderPath, folder.FolderPath});
  if (callback) callback(progress);
}

Status Engine::syncFolder(const Context& ctx, const RunTools& tools, const config::Config& settings,
                          const config::SyncFolder& folder, SyncProgress& progress,
                          const SyncCallback& callback, bool& detectionFailed) {
  // Nothing of a folder that is not the one synced before is uploaded or deleted.
  auto refuse = [&](const std::string& message) -> Status {
    // Every refusal marks detection as failed, so a single-folder run reports failure instead of
    // going on.
    detectionFailed = true;
    status_.SetError(fmt::format("{}: {}", folder.FolderPath, message));
    folderProblem(folder, message, progress, callback);
    return Fail(message);
  };
  auto check = CheckFolder(*store_, folder.FolderPath);
  // The order matters: check the identity, scan, recheck, guard the deletes, settle, adopt moved
  // copies, run, then finish the move.
  if (!check) return refuse(check.error().message());
  if (check->Problem) return refuse(*check->Problem);

  auto changes = detectChangesForFolder(ctx, settings, folder);
  if (!changes) {
    // A cancelled scan is returned without marking the folder as failed.
    if (ctx.Canceled()) return std::unexpected(changes.error());
    detectionFailed = true;
    status_.SetError(
        fmt::format("failed to detect changes for {}: {}", folder.FolderPath, changes.error().message()));
    folderProblem(folder, changes.error().message(), progress, callback);
    return std::unexpected(changes.error());
  }
  // A folder swapped during the scan is refused before anything is guarded or sent.
  if (auto moved = RecheckFolder(*check, folder.FolderPath)) return refuse(*moved);
  for (auto& dir : changes->Unreadable) {
    logWarn("Skipped unreadable folder {}: {}", dir.Path, dir.Message);
    progress.AddError(SyncError{EscapeControls(dir.Path), "folder cannot be read, skipped: " + dir.Message,
                                folder.FolderPath, EscapeControls(dir.Path)});
  }
  for (auto& bad : changes->BadNames) {
    logWarn("{}", bad.Message);
    progress.AddError(
        SyncError{EscapeControls(bad.Path), bad.Message, folder.FolderPath, EscapeControls(bad.Path)});
  }
  auto verdict = GuardDeletes(*store_, folder.FolderPath, *check, *changes);
  if (!verdict) return refuse(verdict.error().message());
  if (verdict->Held > 0)
    logWarn("Holding {} deletes of folder {} for the user's answer", verdict->Held, folder.FolderPath);
  // The question is recorded even when the folder then fails for being emptied.
  if (verdict->Ask) progress.Holds.push_back(std::move(*verdict->Ask));
  if (verdict->Problem) return refuse(*verdict->Problem);
  logInfo("Sync folder {}: {} to upload, {} to delete, {} unchanged", folder.FolderPath,
          changes->ToUpload.size(), changes->ToDelete.size(), changes->Unchanged);
  if (!changes->TooLarge.empty()) {
    const int64_t limitMb = MaxFileBytes(settings) >> 20;
    for (const auto& file : changes->TooLarge) {
      // The skipped list is capped at five times kMaxErrors entries.
      if (progress.Skipped.size() >= SyncProgress::kMaxErrors * 5) break;
      progress.Skipped.emplace_back(file.Path, fmt::format("skipped: larger than {} MB", limitMb),
                                    folder.FolderPath, file.Path);
    }
  }
  // Settling happens even when the folder has nothing to upload or delete.
  settle(changes->ToSettle);
  const std::string& moveFrom = check->Guard.MoveFrom;
  if (!moveFrom.empty()) {
    // Adoption must come before the run, so the uploads carry the old copies' IDs.
    if (auto adopted = AdoptMovedCopies(*store_, folder, moveFrom, changes->ToUpload); !adopted)
      return refuse(adopted.error().message());
  }
  Status ran;
  // With no work, `ran` stays a success, so a move with nothing left to upload can still finish.
  if (!changes->ToUpload.empty() || !changes->ToDelete.empty()) {
    ran = FolderRun(ctx, tools, folder, progress, callback).Run(std::move(*changes));
  }
  // A copy whose new upload failed keeps its old one until a later run moves it.
  if (!moveFrom.empty() && ran && !ctx.Canceled() && progress.FolderFailedFiles == 0) {
    // A failed finish is only logged. MoveFrom stays set, so a later run tries again.
    if (auto left = FinishMove(*store_, folder.FolderPath, moveFrom); !left) {
      logWarn("Could not finish moving folder {}: {}", folder.FolderPath, left.error());
    } else {
      logInfo("Folder {} moved from collection {}; {} copies of files not synced stay there",
              folder.FolderPath, moveFrom, *left);
    }
  }
  return ran;
}

}  // namespace kivrel::sync
