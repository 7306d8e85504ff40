#include "sync/folder_run.h"

#include <ext/stdio_filebuf.h>

#include <algorithm>
#include <functional>
#include <istream>
#include <memory>
#include <utility>

#include "api/client.h"
#include "api/errors.h"
#include "common/byte_sizes.h"
#include "common/random.h"
#include "logger/logger.h"
#include "sync/content_digest.h"
#include "sync/media_type.h"
#include "sync/upload_grace.h"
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

// The file opened for its upload (see OpenUploadSource), read either plainly
// or through a digest of what is sent.
class UploadStream {
 public:
  static Result<std::unique_ptr<UploadStream>> Open(const std::string& path) {
    KIVREL_TRY_ASSIGN(const UploadSource source, OpenUploadSource(path));
    return std::unique_ptr<UploadStream>(
        new UploadStream(source.Fd, source.ModTime, source.Created, source.Size));
  }

  std::istream& stream() { return digesting_ ? *digestStream_ : stream_; }
  // From now on the stream hashes what it gives; before the first read.
  void KeepDigest() {
    digesting_ = std::make_unique<DigestingBuf>(buf_);
    digestStream_ = std::make_unique<std::istream>(digesting_.get());
  }
  // The digest of the bytes sent, when every one was read in order.
  std::optional<std::string> Digest() { return digesting_ ? digesting_->Digest(size) : std::nullopt; }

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
  std::unique_ptr<DigestingBuf> digesting_;
  std::unique_ptr<std::istream> digestStream_;
};

// Opens and uploads one file; safe on any thread (touches no run state). The
// store notes the upload before its body goes out and again when the answer
// comes, so a copy whose answer never does can be found later.
TransferOutcome uploadOne(const Context& ctx, api::Client* api, store::StateStore& store,
                          const std::string& collectionID, const LocalFile& file,
                          std::atomic<int64_t>* sent) {
  TransferOutcome out;
  auto opened = UploadStream::Open(file.Path);
  if (!opened) {
    out.error = fmt::format("failed to open file: {}", opened.error().message());
    return out;
  }
  UploadStream& content = **opened;
  // A file that may still change within its time stamp keeps the digest of
  // what was sent, so the next run can tell whether it did.
  const bool unsettled = StampMayHideChange(content.modTime, std::chrono::system_clock::now());
  if (unsettled) content.KeepDigest();
  api::FileMetadata metadata{
      .LocalPath = file.Path,
      .SourceType = "local_filesystem",
      .ContentType = MediaTypeForPath(file.Path),
      .FileSize = content.size,
      .CreatedDate = FormatRFC3339(content.created),
      .LastModified = FormatRFC3339(content.modTime),
  };
  if (!api) {
    out.error = "failed to upload: server client not available";
    return out;
  }
  const store::UploadIntent intent{
      .Token = NewUUID(),
      .CollectionID = collectionID,
      .LocalPath = file.Path,
      .Name = std::string(file.Filename()),
      .Size = content.size,
      .BegunAt = nowUnix(),
  };
  store.UploadBegun(intent);
  auto uploaded =
      api->UploadFile(ctx, collectionID, metadata, content.stream(), std::string(file.Filename()), sent);
  if (uploaded && !uploaded->File.ID.empty()) {
    store.UploadAnswered(intent.Token, store::PendingDelete{uploaded->File.ID, collectionID, file.Path});
  } else if (!uploaded && api::RefusedByServer(uploaded.error())) {
    store.UploadEnded(intent.Token);
  }
  // Otherwise the server may hold a copy we cannot name: the note stays.
  if (uploaded && uploaded->File.ID.empty()) uploaded = Fail("server answer holds no file ID");
  if (!uploaded) {
    out.error = fmt::format("failed to upload: {}", uploaded.error().message());
    out.slowDown = api::SlowDownOf(uploaded.error());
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
      .ModifiedNanos = unsettled ? store::kUnsettledNanos : content.modTime.Nanos,
      .ContentDigest = content.Digest().value_or(""),
  };
  return out;
}

}  // namespace

TransferOutcome DeleteRemote(const Context& ctx, api::Client* api, const std::string& remoteFileID) {
  TransferOutcome out;
  auto deleted =
      api ? api->DeleteFileIfPresent(ctx, remoteFileID) : Result<bool>(Fail("server client not available"));
  if (!deleted) {
    out.error = deleted.error().message();
    out.slowDown = api::SlowDownOf(deleted.error());
  }
  return out;
}

void FinishSupersededDelete(const RunTools& tools, const store::PendingDelete& pending,
                            const TransferOutcome& done) {
  if (!done.error.empty()) {
    tools.log.Warnf("Could not delete the earlier server copy {} of {} (retried on the next run): {}",
                    pending.RemoteFileID, pending.LocalPath, done.error);
    return;
  }
  if (auto removed = tools.store.RemovePendingDelete(pending.RemoteFileID); !removed) {
    tools.log.Warnf("Could not clear the queued delete of {}: {}", pending.RemoteFileID, removed.error());
  }
}

bool FolderRun::Batch::Due() const {
  return open && (files >= kMaxFiles || std::chrono::steady_clock::now() - started >= kMaxAge);
}

FolderRun::FolderRun(const Context& ctx, RunTools tools, const config::SyncFolder& folder,
                     SyncProgress& progress, const SyncCallback& callback)
    : ctx_(ctx),
      tools_(tools),
      folder_(folder),
      progress_(progress),
      callback_(callback),
      slow_(tools.pool.Width()) {}

Status FolderRun::Run(ChangeSet changes) {
  changes_ = std::move(changes);
  const auto files = static_cast<int64_t>(changes_.ToUpload.size() + changes_.ToDelete.size());
  int64_t bytes = 0;
  for (const auto& f : changes_.ToUpload) bytes += std::max<int64_t>(f.Size, 0);
  progress_.TotalFiles += files;
  progress_.FolderTotalFiles += files;
  progress_.TotalBytes += bytes;
  progress_.FolderTotalBytes += bytes;
  bytesBefore_ = progress_.ProcessedBytes;
  sent_ = std::make_unique<std::atomic<int64_t>[]>(changes_.ToUpload.size());
  report();

  progress_.Phase = kPhaseUploading;
  if (Status uploaded = uploadAll(); !uploaded) return uploaded;
  commit();
  if (stopped_) return stopStatus();

  progress_.Phase = kPhaseDeleting;
  if (Status deleted = deleteAll(); !deleted) return deleted;
  commit();
  if (stopped_) return stopStatus();
  return {};
}

Status FolderRun::uploadAll() {
  // Outlives the transfers: every upload's answer is taken back before it ends.
  const UploadGrace grace(ctx_);
  return transferAll(
      changes_.ToUpload.size(),
      [&](size_t i) {
        const LocalFile& file = changes_.ToUpload[i];
        progress_.CurrentFile = file.Filename();
        sent_[i].store(0, std::memory_order_relaxed);
        flying_.push_back(i);
        report();
        tools_.pool.Submit(i, [ctx = &grace.Uploads(), api = tools_.api, store = &tools_.store,
                               collection = &folder_.CollectionID, &file, sent = &sent_[i]] {
          return uploadOne(*ctx, api, *store, *collection, file, sent);
        });
      },
      &FolderRun::finishUpload);
}

Status FolderRun::transferAll(size_t count, const std::function<void(size_t)>& start,
                              void (FolderRun::*finish)(UploadPool::Outcome)) {
  UploadPool& pool = tools_.pool;
  auto take = [&] { takeNext(finish); };
  auto drain = [&] {
    while (pool.InFlight() > 0) take();
  };
  retry_.clear();
  size_t next = 0;
  for (;;) {
    while (pool.InFlight() >= slow_.Width()) take();
    if (stopped_) {
      drain();
      return stopStatus();
    }
    if (retry_.empty() && next >= count) {
      // A transfer still in flight may yet be asked to go again.
      if (pool.InFlight() == 0) break;
      take();
      continue;
    }
    if (ctx_.Canceled() || !waitAsAsked()) {
      drain();
      return cancelled();
    }
    // The slot is filled before the batch is written, so no transfer waits on the disk.
    start(nextIndex(next));
    if (batch_.Due()) commit();
  }
  if (stopped_) return stopStatus();
  // With several in flight a cancel usually meets the last files all
  // submitted already: the run was still cancelled, not completed.
  if (pool.Width() > 1 && ctx_.Canceled()) return cancelled();
  return {};
}

void FolderRun::takeNext(void (FolderRun::*finish)(UploadPool::Outcome)) {
  // Often enough that a finished file shows within a second, and a record
  // the page's throttle held back goes out soon after.
  constexpr std::chrono::milliseconds kTick{200};
  for (;;) {
    auto done = tools_.pool.NextFor(kTick);
    if (!done) {
      if (batch_.Due()) commit();
      report();
      continue;
    }
    const size_t retries = retry_.size();
    (this->*finish)(std::move(*done));
    if (retry_.size() == retries) {
      ++progress_.DoneFiles;
      ++progress_.FolderDoneFiles;
    }
    report();
    return;
  }
}

void FolderRun::finishUpload(UploadPool::Outcome done) {
  const LocalFile& file = changes_.ToUpload[done.index];
  std::erase(flying_, done.index);
  if (done.slowDown) {
    if (slowedDown(file.Filename(), file.Path, *done.slowDown)) {
      retry_.push_back(done.index);
      return;
    }
    note(store::ChangeKind::Failed, file.Path, *stopped_);
    doneBytes_ += std::max<int64_t>(file.Size, 0);
    return;
  }
  doneBytes_ += std::max<int64_t>(file.Size, 0);
  if (!done.error.empty()) {
    note(store::ChangeKind::Failed, file.Path, done.error);
    fail(file.Filename(), file.Path, std::move(done.error));
    return;
  }
  slow_.WentThrough();
  if (!beforeWrite()) {
    // The folder has stopped: the copy is not recorded and counts as failed.
    note(store::ChangeKind::Failed, file.Path, *stopped_);
    fail(file.Filename(), file.Path, *stopped_);
    return;
  }
  // The new copy is recorded, and the one it replaces queued for deletion,
  // in one step: no copy is left unaccounted for.
  if (Status written = tools_.store.RecordUpload(done.record, file.PreviousRemoteID); !written) {
    stop(file.Filename(), file.Path, fmt::format("failed to update state: {}", written.error().message()));
    return;
  }
  ++batch_.files;
  note(file.PreviousRemoteID.empty() ? store::ChangeKind::Uploaded : store::ChangeKind::Replaced, file.Path);
  if (!file.PreviousRemoteID.empty() && file.PreviousRemoteID != done.record.RemoteFileID) {
    batch_.superseded.push_back(store::PendingDelete{file.PreviousRemoteID, folder_.CollectionID, file.Path});
  }
}

Status FolderRun::deleteAll() {
  return transferAll(
      changes_.ToDelete.size(),
      [&](size_t i) {
        const store::SyncedFile& record = changes_.ToDelete[i];
        progress_.CurrentFile = baseName(record.LocalPath);
        report();
        // A record without a server copy has nothing to delete there; a 404
        // means the server has none any more.
        tools_.pool.Submit(i, [ctx = &ctx_, api = tools_.api, &record] {
          return record.RemoteFileID.empty() ? TransferOutcome{}
                                             : DeleteRemote(*ctx, api, record.RemoteFileID);
        });
      },
      &FolderRun::finishDelete);
}

void FolderRun::finishDelete(UploadPool::Outcome done) {
  const store::SyncedFile& record = changes_.ToDelete[done.index];
  const std::string name = baseName(record.LocalPath);
  if (done.slowDown) {
    if (slowedDown(name, record.LocalPath, *done.slowDown))
      retry_.push_back(done.index);
    else
      note(store::ChangeKind::Failed, record.LocalPath, *stopped_);
    return;
  }
  if (!done.error.empty()) {
    std::string message = fmt::format("failed to delete: {}", done.error);
    note(store::ChangeKind::Failed, record.LocalPath, message);
    fail(name, record.LocalPath, std::move(message));
    return;
  }
  slow_.WentThrough();
  // Once the folder has stopped the record stays (the next run finds the
  // copy gone) and the file counts as failed.
  if (!beforeWrite()) {
    fail(name, record.LocalPath, *stopped_);
    return;
  }
  if (Status removed = tools_.store.DeleteSyncedFile(record.LocalPath); !removed) {
    stop(name, record.LocalPath, fmt::format("failed to update state: {}", removed.error().message()));
    return;
  }
  ++batch_.files;
  note(store::ChangeKind::Deleted, record.LocalPath);
}

bool FolderRun::slowedDown(std::string_view file, const std::string& path, std::chrono::seconds wait) {
  if (stopped_) {
    // The folder already says why it stopped; this file just did not make it.
    tools_.status.CountFailed();
    return false;
  }
  if (!slow_.Asked(wait)) {
    tools_.log.Infof("The server asks us to slow down: waiting {} s, then {} transfers at once", wait.count(),
                     slow_.Width());
    return true;
  }
  stop(file, path, SlowDown::kMessage);
  return false;
}

bool FolderRun::waitAsAsked() {
  const std::chrono::seconds wait = slow_.TakeWait();
  return wait.count() == 0 || ctx_.SleepFor(wait);
}

size_t FolderRun::nextIndex(size_t& next) {
  if (retry_.empty()) return next++;
  const size_t index = retry_.front();
  retry_.pop_front();
  return index;
}

void FolderRun::report() {
  if (!callback_) return;
  int64_t flying = 0;
  for (size_t i : flying_) flying += sent_[i].load(std::memory_order_relaxed);
  // A file that grew since its scan must not push the bar past its end.
  progress_.FolderProcessedBytes = std::min(doneBytes_ + flying, progress_.FolderTotalBytes);
  progress_.ProcessedBytes = bytesBefore_ + progress_.FolderProcessedBytes;
  callback_(progress_);
}

void FolderRun::fail(std::string_view file, const std::string& path, std::string message) {
  tools_.status.CountFailed();
  ++progress_.FolderFailedFiles;
  progress_.AddError(SyncError{std::string(file), std::move(message), folder_.FolderPath, path});
}

void FolderRun::note(store::ChangeKind kind, const std::string& path, const std::string& reason) {
  if (!batch_.open && !stopped_ && tools_.store.BeginBatch()) {
    batch_.open = true;
    batch_.started = std::chrono::steady_clock::now();
  }
  // The list of changes is for the user's eyes; the sync goes on without it.
  Status noted =
      tools_.store.RecordChange(store::RecentChange{nowUnix(), folder_.FolderPath, path, kind, reason});
  if (!noted && !std::exchange(noteFailed_, true))
    tools_.log.Warnf("Could not note the recent changes of folder {}: {}", folder_.FolderPath, noted.error());
}

void FolderRun::stop(std::string_view file, const std::string& path, std::string message) {
  fail(file, path, message);
  halt(std::move(message));
}

void FolderRun::halt(std::string message) {
  if (stopped_) return;
  tools_.status.SetError(fmt::format("{}: {}", folder_.FolderPath, message));
  tools_.log.Warnf("Stopped syncing folder {}: {}", folder_.FolderPath, message);
  stopped_ = std::move(message);
}

void FolderRun::commit() {
  if (!batch_.open) return;
  Status done = tools_.store.CommitBatch();
  const int64_t files = batch_.files;
  std::vector<store::PendingDelete> superseded = std::move(batch_.superseded);
  batch_ = Batch{};
  if (!done && files > 0) {
    // Uploaded, but not recorded: the next run uploads them again.
    tools_.status.CountFailed(files - 1);
    stop(progress_.CurrentFile, {}, fmt::format("failed to update state: {}", done.error().message()));
    return;
  }
  if (!done) return;
  tools_.status.CountProcessed(files);
  progress_.ProcessedFiles += files;
  for (const auto& p : superseded)
    FinishSupersededDelete(tools_, p, DeleteRemote(ctx_, tools_.api, p.RemoteFileID));
}

bool FolderRun::beforeWrite() {
  if (batch_.Due()) commit();
  if (stopped_ || batch_.open) return !stopped_;
  if (Status begun = tools_.store.BeginBatch(); !begun) {
    // The caller counts the file it could not record.
    halt(fmt::format("failed to update state: {}", begun.error().message()));
    return false;
  }
  batch_.open = true;
  batch_.started = std::chrono::steady_clock::now();
  return true;
}

Status FolderRun::stopStatus() {
  commit();
  return Fail(*stopped_);
}

Status FolderRun::cancelled() {
  commit();
  tools_.status.SetError("sync cancelled");
  return Fail(Error::Canceled());
}

}  // namespace kivrel::sync
