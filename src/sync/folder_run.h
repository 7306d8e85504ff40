// One folder's share of a sync run once its changes are known: uploads new
// and modified files, deletes the server copies of vanished ones, and records
// every outcome in the state store, reporting progress as it goes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "config/config.h"
#include "store/state_store.h"
#include "sync/engine.h"
#include "sync/run_status.h"
#include "sync/slow_down.h"
#include "sync/upload_pool.h"

namespace kivrel::api {
class Client;
}
namespace kivrel::logger {
class Logger;
}

namespace kivrel::sync {

// What a folder run works with; everything outlives the run.
struct RunTools {
  api::Client* api = nullptr;  // null: every transfer fails
  store::StateStore& store;
  logger::Logger& log;
  RunStatus& status;
  UploadPool& pool;  // idle between folders
};

class FolderRun {
 public:
  FolderRun(const Context& ctx, RunTools tools, const config::SyncFolder& folder, SyncProgress& progress,
            const SyncCallback& callback);
  FolderRun(const FolderRun&) = delete;
  FolderRun& operator=(const FolderRun&) = delete;

  // Fails when cancelled or with the store error that stopped the folder;
  // per-file failures go to the progress record.
  Status Run(ChangeSet changes);

 private:
  // Records go into the store in batches: one transaction for many files. A
  // file counts as processed once its batch is committed, and its superseded
  // server copy (queued in the batch) is deleted only then. A crash loses at
  // most the open batch, whose files the next run uploads once more.
  struct Batch {
    static constexpr int64_t kMaxFiles = 500;
    static constexpr std::chrono::seconds kMaxAge{1};

    bool open = false;
    std::chrono::steady_clock::time_point started;
    int64_t files = 0;
    std::vector<store::PendingDelete> superseded;  // to delete once committed

    bool Due() const;
  };

  Status uploadAll();
  // Feeds `count` transfers through the pool, `start(i)` submitting the i-th,
  // and takes each outcome back with `finish` on this thread; what the server
  // asked to wait for is sent again. Ends drained.
  Status transferAll(size_t count, const std::function<void(size_t)>& start,
                     void (FolderRun::*finish)(UploadPool::Outcome));
  // Takes one upload's outcome on the run's thread, in the order uploads end.
  void finishUpload(UploadPool::Outcome done);
  // Deletes the server copies of vanished files at the width of the uploads.
  Status deleteAll();
  void finishDelete(UploadPool::Outcome done);

  // Reports the record with the bytes of the uploads in flight.
  void report();
  // Waits for the next transfer to end, reporting meanwhile so bytes and
  // held-back records keep moving, then takes its outcome with `finish`.
  void takeNext(void (FolderRun::*finish)(UploadPool::Outcome));
  void fail(std::string_view file, const std::string& path, std::string message);
  // Notes what became of a file in the store's recent changes, in the open
  // batch; a failure opens one, so that many failures cost one disk sync.
  void note(store::ChangeKind kind, const std::string& path, const std::string& reason = {});
  // A record that cannot be written stops the folder: every further upload
  // would be a server copy nobody knows of.
  void stop(std::string_view file, const std::string& path, std::string message);
  // Stops the folder without counting a file: the caller does.
  void halt(std::string message);
  void commit();
  // Opens the batch before a write, committing it first when it is due;
  // false once the folder has stopped, and the caller counts its file as
  // failed.
  bool beforeWrite();
  Status stopStatus();
  Status cancelled();
  // Notes a transfer the server asked to slow down for: true when it is to be
  // tried again, false when the folder has stopped over it.
  bool slowedDown(std::string_view file, const std::string& path, std::chrono::seconds wait);
  // Waits as long as the server last asked; false when cancelled meanwhile.
  bool waitAsAsked();
  // The next transfer to submit: one the server asked to send again first,
  // else `next`, which it advances.
  size_t nextIndex(size_t& next);

  const Context& ctx_;
  RunTools tools_;
  const config::SyncFolder& folder_;
  SyncProgress& progress_;
  const SyncCallback& callback_;

  ChangeSet changes_;
  Batch batch_;
  std::optional<std::string> stopped_;
  SlowDown slow_;
  std::deque<size_t> retry_;  // transfers the server asked us to send again later
  // Per upload, the bytes its transfer has sent; written by the pool's threads.
  std::unique_ptr<std::atomic<int64_t>[]> sent_;
  std::vector<size_t> flying_;  // uploads submitted and not yet taken back
  int64_t doneBytes_ = 0;       // of the folder's uploads that ended
  int64_t bytesBefore_ = 0;     // the run's bytes before this folder
  bool noteFailed_ = false;     // a change could not be noted: said once
};

// Deletes one server copy; safe on any thread. A 404 counts as done.
TransferOutcome DeleteRemote(const Context& ctx, api::Client* api, const std::string& remoteFileID);
// Clears a superseded copy's queued delete once it is done; a failure leaves
// it queued for a later run. On the run's thread.
void FinishSupersededDelete(const RunTools& tools, const store::PendingDelete& pending,
                            const TransferOutcome& done);

}  // namespace kivrel::sync
