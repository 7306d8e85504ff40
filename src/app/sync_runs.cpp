#include "app/sync_runs.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "app/records.h"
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
json progressPayload(const sy::SyncProgress& p, bool withErrors) {
  json out = {{"totalFiles", p.TotalFiles},
              {"processedFiles", p.ProcessedFiles},
              {"currentFile", p.CurrentFile},
              {"phase", p.Phase},
              {"errorCount", p.ErrorCount}};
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

std::optional<sy::SyncProgress> ProgressThrottle::Held() {
  auto out = std::move(held_);
  held_.reset();
  return out;
}

json ToJson(const Problem& v) {
  return {{"file", v.File}, {"folder", v.Folder}, {"message", v.Message}, {"time", v.Time}};
}

std::shared_ptr<SyncRuns> SyncRuns::New(Emit emit) {
  return std::shared_ptr<SyncRuns>(new SyncRuns(std::move(emit)));
}

SyncRuns::SyncRuns(Emit emitFn) : emit_(std::move(emitFn)) {}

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
    runContext_ = setup.parent.Child();
    return Begun{*runContext_, std::move(plan)};
  }();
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

Status SyncRuns::Stop() {
  std::lock_guard lock(mu_);
  if (!syncing_ || !runContext_) return Fail("no sync operation in progress");
  runContext_->Cancel();
  return {};
}

bool SyncRuns::WaitIdle(std::chrono::steady_clock::duration timeout) const {
  return tasks_.WaitIdle(timeout);
}

std::vector<Problem> SyncRuns::Problems() const {
  std::lock_guard lock(mu_);
  return problems_;
}

void SyncRuns::keepProblems(const std::optional<std::string>& folder, std::vector<Problem> found,
                            bool replace) {
  std::lock_guard lock(mu_);
  if (replace) {
    std::erase_if(problems_, [&](const Problem& p) { return !folder || p.Folder == *folder; });
  }
  for (auto& p : found) problems_.push_back(std::move(p));
  if (problems_.size() > kMaxProblems) {
    problems_.erase(problems_.begin(), problems_.end() - static_cast<std::ptrdiff_t>(kMaxProblems));
  }
}

void SyncRuns::run(const Setup& setup, const Begun& begun, const std::optional<std::string>& folder) {
  const Context& runCtx = begun.ctx;
  logger::Logger& log = *setup.logger;
  const std::string* folderName = folder ? &*folder : nullptr;
  if (folder) {
    log.Infof("Folder sync started for: {}", *folder);
  } else {
    log.Info("Sync started");
  }

  // A run over one folder knows where each file lives; the engine's records
  // of a full run over several folders do not say.
  std::string problemFolder;
  if (folder) {
    problemFolder = *folder;
  } else if (begun.plan.folders.size() == 1) {
    problemFolder = begun.plan.folders.front().FolderPath;
  }
  std::vector<Problem> found;
  int64_t errorsSeen = 0;
  size_t skippedSeen = 0, holdsSeen = 0;
  std::optional<int64_t> errorsSent;  // the error count the last event's list had
  auto send = [&](const sy::SyncProgress& p) {
    const bool withErrors = errorsSent != p.ErrorCount;
    errorsSent = p.ErrorCount;
    emit_("sync:progress", progressPayload(p, withErrors));
  };
  std::string lastPhase;
  ProgressThrottle throttle;
  auto onProgress = [&](sy::SyncProgress p) {
    // The record keeps only the newest errors; the count says how many are new.
    const auto fresh = static_cast<size_t>(std::max<int64_t>(p.ErrorCount - errorsSeen, 0));
    errorsSeen = p.ErrorCount;
    for (size_t i = p.Errors.size() - std::min(fresh, p.Errors.size()); i < p.Errors.size(); ++i) {
      const auto& e = p.Errors[i];
      log.Warnf("Failed to sync {}: {}", e.File, e.Message);
      found.push_back({e.File, e.Folder.empty() ? problemFolder : e.Folder, e.Message, nowUnix()});
    }
    for (; skippedSeen < p.Skipped.size(); ++skippedSeen) {
      const auto& s = p.Skipped[skippedSeen];
      found.push_back({s.File, s.Folder.empty() ? problemFolder : s.Folder, s.Message, nowUnix()});
    }
    for (; holdsSeen < p.Holds.size(); ++holdsSeen) emit_("sync:confirm-deletes", ToJson(p.Holds[holdsSeen]));
    if (found.size() > 2 * kMaxProblems) {
      found.erase(found.begin(), found.end() - static_cast<std::ptrdiff_t>(kMaxProblems));
    }
    if (!p.Phase.empty() && p.Phase != lastPhase) {
      lastPhase = p.Phase;
      logPhase(log, p, folderName);
    }
    if (throttle.Pass(p, std::chrono::steady_clock::now())) send(p);
  };
  auto result = setup.engine->Run(runCtx, begun.plan, onProgress);
  // The page ends on the run's last record, whatever was held back.
  if (auto held = throttle.Held()) send(*held);

  const bool canceled = !result && (runCtx.Canceled() || result.error().IsCanceled());
  // A run that ended before any file keeps the folder's earlier problems.
  const bool replace = !canceled && (result || !found.empty());
  keepProblems(folder, std::move(found), replace);
  if (result) {
    json payload = {{"success", true}};
    if (folder) payload["folder"] = *folder;
    emit_("sync:complete", payload);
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
    emit_("sync:error", {{"error", result.error().message()}});
  }
  end();
}

bool SyncRuns::Active() const {
  std::lock_guard lock(mu_);
  return syncing_;
}

void SyncRuns::end() {
  std::lock_guard lock(mu_);
  syncing_ = false;
  runContext_.reset();
}

Status SyncRuns::spawn(std::string name, std::function<void()> body) {
  auto spawned = tasks_.Spawn(std::move(name), std::move(body));
  if (!spawned) end();
  return spawned;
}

}  // namespace kivrel::app
