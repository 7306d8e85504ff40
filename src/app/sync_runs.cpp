/*
 * Runs one sync at a time on a spawned task. It turns the engine's progress callbacks into
 * throttled page events, log lines, per-folder outcomes and stored problems. begin checks under
 * mu_ that no run is active, validates the configuration, plans the run and sets syncing_.
 * StartFull or StartFolder then spawns run, whose last step, end, clears that state again; a
 * failed spawn clears it immediately. Stop and Interrupt only cancel the run's context, and
 * Interrupt also sets pausing_ so the run reports a pause. mu_ guards the state other threads
 * read; the counters of a run live only on its task.
 */
#include "app/sync_runs.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "app/records.h"
#include "app/transfer_rate.h"
#include "config/config.h"
#include "logger/logger.h"
#include "sync/engine.h"

namespace kivrel::app {

namespace sy = kivrel::sync;
using nlohmann::json;

namespace {

int64_t nowUnix() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// An error's text as events carry it; the problem list and the log keep it whole.
constexpr size_t kMaxEventText = 300;

std::string eventText(const std::string& text) {
  if (text.size() <= kMaxEventText) return text;
  size_t cut = kMaxEventText;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // whole characters
  return text.substr(0, cut) + "…";
}

// `withErrors`: the list goes along only when it changed since the last event.
json progressPayload(const sy::SyncProgress& p, const TransferRate& rate, bool withErrors) {
  // The estimate is fed the bytes and files still to go.
  const auto left = rate.SecondsLeft(p.TotalBytes - p.ProcessedBytes, p.TotalFiles - p.DoneFiles);
  json out = {{"totalFiles", p.TotalFiles},
              {"processedFiles", p.ProcessedFiles},
              {"doneFiles", p.DoneFiles},
              {"currentFile", p.CurrentFile},
              {"phase", p.Phase},
              {"errorCount", p.ErrorCount},
              {"totalBytes", p.TotalBytes},
              {"processedBytes", p.ProcessedBytes},
              {"bytesPerSecond", rate.BytesPerSecond()},
              // Unknown while scanning too: a folder not yet scanned may hold anything.
              {"etaSeconds", left && p.Phase != sy::kPhaseScanning ? json(*left) : json(nullptr)},
              {"folder", p.Folder},
              {"folderIndex", p.FolderIndex},
              {"folderCount", p.FolderCount},
              {"folderTotalFiles", p.FolderTotalFiles},
              {"folderDoneFiles", p.FolderDoneFiles},
              {"folderFailedFiles", p.FolderFailedFiles},
              {"folderTotalBytes", p.FolderTotalBytes},
              {"folderProcessedBytes", p.FolderProcessedBytes}};
  // The error list is the heaviest part of the payload, so it rides along only when the caller saw
  // the count change.
  if (withErrors) {
    json errors = json::array();
    for (const auto& e : p.Errors) errors.push_back({{"file", e.File}, {"message", eventText(e.Message)}});
    out["errors"] = std::move(errors);
  }
  return out;
}

// The log line of a phase change; `folder` is null for a full run.
void logPhase(logger::Logger& log, const sy::SyncProgress& p, const std::string* folder) {
  const bool full = folder == nullptr;
  if (p.Phase == sy::kPhaseScanning) {
    if (full) {
      log.Info("Scanning folders for changes...");
    } else {
      log.Infof("Scanning folder for changes: {}", *folder);
    }
  } else if (p.Phase == sy::kPhaseUploading) {
    log.Infof("Uploading files ({} files)...", p.TotalFiles);
  } else if (p.Phase == sy::kPhaseDeleting) {
    log.Info("Cleaning up deleted files...");
  } else if (p.Phase == sy::kPhaseComplete) {
    const char* prefix = full ? "Sync" : "Folder sync";
    // Errors take precedence: a run with errors logs a warning even if files were processed.
    if (p.ErrorCount != 0) {
      log.Warnf("{} completed with {} errors", prefix, p.ErrorCount);
    } else if (p.ProcessedFiles != 0) {
      log.Infof("{} completed successfully - {} files processed", prefix, p.ProcessedFiles);
    } else {
      log.Infof("{} completed - no changes detected", prefix);
    }
  }
}

}  // namespace

// A record passes if it is the first, changes phase or error count, or comes at least kGap after
// the last one sent. Otherwise it is moved into held_, so held_ always keeps the newest record
// withheld. A passing record clears held_ because it is newer than anything held.
bool ProgressThrottle::Pass(sy::SyncProgress& p, std::chrono::steady_clock::time_point now) {
  const bool due = !sentAny_ || p.Phase != sentPhase_ || p.ErrorCount != sentErrors_ || now - sentAt_ >= kGap;
  if (!due) {
    held_ = std::move(p);
    return false;
  }
  sentAny_ = true;
  sentPhase_ = p.Phase;
  sentErrors_ = p.ErrorCount;
  sentAt_ = now;
  held_.reset();
  return true;
}

// Hands over the held record once; a second call returns nullopt.
std::optional<sy::SyncProgress> ProgressThrottle::Held() {
  auto out = std::move(held_);
  held_.reset();
  return out;
}

// "path" falls back to the file name when the problem has no path.
json ToJson(const Problem& v) {
  return {{"file", v.File},
          {"folder", v.Folder},
          {"message", v.Message},
          {"time", v.Time},
          {"path", v.Path.empty() ? v.File : v.Path}};
}

json ToJson(const FolderRunState& v) { return {{"lastCompleted", v.LastCompleted}, {"outcome", v.Outcome}}; }

// Spawned runs capture shared_from_this, so the object must be owned by a shared_ptr and stays
// alive until its run ends.
std::shared_ptr<SyncRuns> SyncRuns::New(Emit emit) {
  return std::shared_ptr<SyncRuns>(new SyncRuns(std::move(emit)));
}

SyncRuns::SyncRuns(Emit emitFn) : emit_(std::move(emitFn)) {}

// All checks and the setting of syncing_ happen under one lock, so two concurrent starts cannot
// both pass. Any failure leaves syncing_ as it was.
Result<SyncRuns::Begun> SyncRuns::begin(const Setup& setup, const std::string* folderPath) {
  std::vector<std::string> leftOut;
  Result<Begun> begun = [&]() -> Result<Begun> {
    std::lock_guard lock(mu_);
    if (syncing_) return Fail("sync already in progress");
    if (!setup.engine) return Fail("sync engine not initialized");
    if (auto valid = config::Validate(*setup.config); !valid) {
      return FailWrap("invalid configuration", valid.error());
    }
    KIVREL_TRY_ASSIGN(sy::RunPlan plan, sy::PlanRun(setup.config, folderPath, leftOut));
    syncing_ = true;
    pausing_ = false;
    runFolder_ = folderPath ? std::optional(*folderPath) : std::nullopt;
    runContext_ = setup.parent.Child();
    return Begun{*runContext_, std::move(plan)};
  }();
  // Folders PlanRun left out are logged after the lock is released, whether or not begin
  // succeeded.
  if (setup.logger) {
    for (const auto& problem : leftOut) setup.logger->Warnf("Folder left out of the sync: {}", problem);
  }
  return begun;
}

Status SyncRuns::StartFull(Setup setup) {
  KIVREL_TRY_ASSIGN(Begun begun, begin(setup, nullptr));
  return spawn("sync run", [self = shared_from_this(), setup = std::move(setup), begun = std::move(begun)] {
    self->run(setup, begun, std::nullopt);
  });
}

Status SyncRuns::StartFolder(Setup setup, const std::string& folderPath) {
  KIVREL_TRY_ASSIGN(Begun begun, begin(setup, &folderPath));
  return spawn("folder sync run",
               [self = shared_from_this(), setup = std::move(setup), begun = std::move(begun), folderPath] {
                 self->run(setup, begun, folderPath);
               });
}

// syncing_ stays true until the cancelled run reaches end, so Active reports true meanwhile.
Status SyncRuns::Stop() {
  std::lock_guard lock(mu_);
  if (!syncing_ || !runContext_) return Fail("no sync operation in progress");
  runContext_->Cancel();
  return {};
}

// Returns nullopt when nothing runs. Otherwise it returns the running folder, which is empty for a
// full run.
std::optional<SyncRuns::Interrupted> SyncRuns::Interrupt() {
  std::lock_guard lock(mu_);
  if (!syncing_ || !runContext_) return std::nullopt;
  pausing_ = true;
  runContext_->Cancel();
  return Interrupted{runFolder_};
}

std::map<std::string, FolderRunState> SyncRuns::FolderStates() const {
  std::lock_guard lock(mu_);
  return folderStates_;
}

// newestRecord runs between two lock scopes so the store query does not hold mu_. try_emplace
// keeps any state written by another thread in between.
void SyncRuns::seedFolderStates(const Setup& setup, const sy::RunPlan& plan) {
  if (!setup.newestRecord) return;
  std::vector<std::string> unknown;
  {
    std::lock_guard lock(mu_);
    for (const auto& f : plan.folders) {
      if (!folderStates_.contains(f.FolderPath)) unknown.push_back(f.FolderPath);
    }
  }
  std::map<std::string, int64_t> newest;
  for (const auto& f : unknown) newest[f] = setup.newestRecord(f);
  std::lock_guard lock(mu_);
  for (const auto& [f, at] : newest) folderStates_.try_emplace(f, FolderRunState{at, {}});
}

// A finished folder with any problem in `found` is marked kProblems and keeps its old
// LastCompleted time. The folder the run stopped in changes only its outcome.
void SyncRuns::keepFolderStates(const std::vector<std::string>& finished, const std::vector<Problem>& found,
                                const std::string& stoppedIn, std::string_view stoppedAs) {
  const int64_t now = nowUnix();
  std::lock_guard lock(mu_);
  for (const auto& f : finished) {
    FolderRunState& state = folderStates_[f];
    const bool troubled = std::ranges::any_of(found, [&](const Problem& p) { return p.Folder == f; });
    state.Outcome = troubled ? FolderRunState::kProblems : FolderRunState::kCompleted;
    if (!troubled) state.LastCompleted = now;
  }
  if (!stoppedIn.empty()) folderStates_[stoppedIn].Outcome = stoppedAs;
}

bool SyncRuns::WaitIdle(std::chrono::steady_clock::duration timeout) const {
  return tasks_.WaitIdle(timeout);
}

void SyncRuns::keepProblems(const Setup& setup, const std::vector<Problem>& found, bool all,
                            const std::vector<std::string>& wentThrough) {
  if (!setup.store) return;
  // A file failing twice in one run is one problem, its newest.
  std::vector<Problem> kept(found.end() - static_cast<std::ptrdiff_t>(std::min(found.size(), kMaxProblems)),
                            found.end());
  // A full run that went through replaces every stored problem. Otherwise only the folders in
  // wentThrough are replaced.
  auto saved = setup.store->SaveProblems(kept, all ? std::nullopt : std::optional(wentThrough));
  if (!saved) setup.logger->Errorf("Could not keep the problems of this sync: {}", saved.error());
}

void SyncRuns::run(const Setup& setup, const Begun& begun, const std::optional<std::string>& folder) {
  const Context& runCtx = begun.ctx;
  logger::Logger& log = *setup.logger;
  seedFolderStates(setup, begun.plan);
  const std::string* folderName = folder ? &*folder : nullptr;
  if (folder) {
    log.Infof("Folder sync started for: {}", *folder);
  } else {
    log.Info("Sync started");
  }

  // A run over one folder knows where each file lives; the engine's records
  // of a full run over several folders do not say.
  std::string problemFolder;
  // With an empty problemFolder, a problem whose record names no folder stays without one.
  if (folder) {
    problemFolder = *folder;
  } else if (begun.plan.folders.size() == 1) {
    problemFolder = begun.plan.folders.front().FolderPath;
  }
  std::vector<Problem> found;
  std::string firstError;
  int64_t totalFiles = 0;
  int64_t errorsSeen = 0;
  size_t skippedSeen = 0, holdsSeen = 0;
  std::optional<int64_t> errorsSent;  // the error count the last event's list had
  json lastSent;
  std::chrono::steady_clock::time_point lastSentAt;
  TransferRate rate;
  auto send = [&](const sy::SyncProgress& p) {
    // The run reports while it waits; the same record again tells nothing,
    // but a page opened meanwhile learns the run's state within a second.
    constexpr std::chrono::seconds kRepeat{1};
    const bool withErrors = errorsSent != p.ErrorCount;
    json payload = progressPayload(p, rate, withErrors);
    const auto now = std::chrono::steady_clock::now();
    // Skipped when no new errors arrived, the payload matches the last one sent and less than a
    // second has passed.
    if (!withErrors && payload == lastSent && now - lastSentAt < kRepeat) return;
    errorsSent = p.ErrorCount;
    lastSent = payload;
    lastSentAt = now;
    emit_("sync:progress", payload);
  };
  // The folders the run went through, in order, and the one it is in.
  std::vector<std::string> finished;
  std::string current;
  std::string lastPhase;
  ProgressThrottle throttle;
  auto onProgress = [&](sy::SyncProgress p) {
    // The record keeps only the newest errors; the count says how many are new.
    const auto fresh = static_cast<size_t>(std::max<int64_t>(p.ErrorCount - errorsSeen, 0));
    errorsSeen = p.ErrorCount;
    for (size_t i = p.Errors.size() - std::min(fresh, p.Errors.size()); i < p.Errors.size(); ++i) {
      const auto& e = p.Errors[i];
      log.Errorf("Failed to sync {}: {}", e.File, e.Message);
      if (firstError.empty()) firstError = e.Message;
      found.push_back({e.File, e.Folder.empty() ? problemFolder : e.Folder, e.Message, nowUnix(), e.Path});
    }
    // Skipped files and held deletes are read from the index last seen, so each entry is recorded
    // or emitted once.
    for (; skippedSeen < p.Skipped.size(); ++skippedSeen) {
      const auto& s = p.Skipped[skippedSeen];
      found.push_back({s.File, s.Folder.empty() ? problemFolder : s.Folder, s.Message, nowUnix(), s.Path});
    }
    for (; holdsSeen < p.Holds.size(); ++holdsSeen) emit_("sync:confirm-deletes", ToJson(p.Holds[holdsSeen]));
    // Trimming to the newest kMaxProblems only after the list passes twice that cap keeps the
    // erase rare.
    if (found.size() > 2 * kMaxProblems) {
      found.erase(found.begin(), found.end() - static_cast<std::ptrdiff_t>(kMaxProblems));
    }
    if (!p.Phase.empty() && p.Phase != lastPhase) {
      lastPhase = p.Phase;
      logPhase(log, p, folderName);
    }
    // A change of folder marks the previous one finished.
    if (p.Folder != current) {
      if (!current.empty()) finished.push_back(current);
      current = p.Folder;
    }
    totalFiles = p.TotalFiles;
    const auto now = std::chrono::steady_clock::now();
    rate.Add(now, p.ProcessedBytes, p.DoneFiles);
    // Pass moves p away only when it returns false, so p is intact whenever it is sent.
    if (throttle.Pass(p, now)) send(p);
  };
  auto result = setup.engine->Run(runCtx, begun.plan, onProgress);
  // The page ends on the run's last record, whatever was held back.
  if (auto held = throttle.Held()) send(*held);

  const bool canceled = !result && (runCtx.Canceled() || result.error().IsCanceled());
  // pausing_ is read under the lock because Interrupt sets it from another thread.
  const bool paused = canceled && [&] {
    std::lock_guard lock(mu_);
    return pausing_;
  }();
  // A run that went through ends every folder it reached; one that stopped
  // ends the folder it was in as cancelled, paused or failed.
  const bool wentThrough = result || (!canceled && lastPhase == sy::kPhaseComplete);
  if (wentThrough) {
    if (!current.empty()) finished.push_back(current);
    keepFolderStates(finished, found, {}, {});
  } else {
    keepFolderStates(finished, found, current,
                     paused     ? FolderRunState::kPaused
                     : canceled ? FolderRunState::kCancelled
                                : FolderRunState::kFailed);
  }
  // The folders the run went through met every file again: a problem not
  // met again is gone (uploaded, vanished or left out). A full run that went
  // through answers for every folder, those no longer configured too.
  keepProblems(setup, found, wentThrough && !folder, finished);
  if (result) {
    json payload = {{"success", true}};
    if (folder) payload["folder"] = *folder;
    emit_("sync:complete", payload);
  } else if (paused) {
    log.Info("Sync paused; it starts again when syncing is resumed");
    json payload = {{"paused", true}};
    if (folder) {
      payload["folder"] = *folder;
    } else {
      payload["message"] = "Sync paused";
    }
    emit_("sync:cancelled", payload);
  } else if (canceled) {
    if (folder) {
      log.Info("Folder sync cancelled by user");
      emit_("sync:cancelled", {{"folder", *folder}});
    } else {
      log.Warn("Sync cancelled by user");
      emit_("sync:cancelled", {{"message", "Sync cancelled by user"}});
    }
  } else {
    if (folder) log.Errorf("Folder sync failed: {}", result.error());
    // What a notice needs to tell a run that did some of its work from one
    // that could do none.
    const auto status = setup.engine->GetStatus();
    // Run totals come from the engine's status, while totalFiles is the last count progress
    // reported.
    emit_("sync:error", {{"error", result.error().message()},
                         {"failedFiles", status.FilesFailed},
                         {"processedFiles", status.FilesProcessed},
                         {"totalFiles", totalFiles},
                         {"firstError", firstError}});
  }
  // Comes after every event, so Active stays true until the run's final event is out.
  end();
}

bool SyncRuns::Active() const {
  std::lock_guard lock(mu_);
  return syncing_;
}

void SyncRuns::end() {
  std::lock_guard lock(mu_);
  syncing_ = false;
  pausing_ = false;
  runFolder_.reset();
  runContext_.reset();
}

Status SyncRuns::spawn(std::string name, std::function<void()> body) {
  auto spawned = tasks_.Spawn(std::move(name), std::move(body));
  // begin set syncing_, and no run will call end if the spawn failed, so end is called here
  // instead.
  if (!spawned) end();
  return spawned;
}

}  // namespace kivrel::app
