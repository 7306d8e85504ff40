/*
 * Decides, folder by folder and before any delete, which deletes may go ahead, and keeps that
 * decision in the folder's stored guard. CheckFolder reads the guard and compares the folder's
 * identity with it, and RecheckFolder compares again after the scan. GuardDeletes then moves held
 * deletes out of the change set and records a hold named by HoldKey. ConfirmFolder and
 * ReleaseAhead record the user's answer. The next GuardDeletes applies that answer only when the
 * held set has the same key, and StoredHold reports what is waiting.
 */
#include "sync/delete_guard.h"

#include <algorithm>

#include <fmt/format.h>

#include "sync/engine.h"
#include "walk/tree_walk.h"

namespace kivrel::sync {

namespace {

constexpr const char* kReplaced = "folder was replaced — not syncing it";

bool sameFolder(const FolderIdentity& was, const FolderIdentity& now) {
  // A root that became a link is another folder, even one that leads back.
  if (now.IsLink && !was.IsLink) return false;
  return was.Volume == now.Volume && was.File == now.File;
}

std::string holdKey(const std::vector<store::SyncedFile>& held) {
  std::vector<std::string_view> paths;
  paths.reserve(held.size());
  for (const auto& r : held) paths.push_back(r.LocalPath);
  return HoldKey(paths);
}

}  // namespace

std::string HoldKey(const std::vector<std::string_view>& paths) {
  std::vector<std::string_view> sorted = paths;
  std::ranges::sort(sorted);
  // Paths are sorted first, so the key does not depend on their order. Each path is followed by
  // the byte 0xff, which keeps "ab","c" and "a","bc" as different byte streams.
  uint64_t hash = 14695981039346656037ULL;  // FNV-1a
  for (std::string_view p : sorted) {
    for (unsigned char c : p) hash = (hash ^ c) * 1099511628211ULL;
    hash = (hash ^ 0xffU) * 1099511628211ULL;
  }
  // The count prefix, as in "3:" followed by 16 hex digits, means sets of different sizes never
  // share a key.
  return fmt::format("{}:{:016x}", sorted.size(), hash);
}

Result<FolderCheck> CheckFolder(store::StateStore& store, const std::string& folderPath) {
  FolderCheck check;
  KIVREL_TRY_ASSIGN(auto stored, store.GetFolderGuard(folderPath));
  if (stored) check.Guard = std::move(*stored);
  auto now = ReadFolderIdentity(folderPath);
  if (!now) {
    check.Problem = now.error().message();
    return check;
  }
  // An error reading the identity and a folder that is absent are reported as separate problems.
  if (!*now) {
    check.Problem = "folder not found";
    return check;
  }
  check.Identity = **now;
  // Identity is compared only when one was stored and the user has not accepted the folder as it
  // is now. On the first run nothing is stored, so the folder passes.
  if (check.Guard.Identity && !check.Guard.AcceptIdentity &&
      !sameFolder(*check.Guard.Identity, check.Identity))
    check.Problem = kReplaced;
  return check;
}

std::optional<std::string> RecheckFolder(const FolderCheck& check, const std::string& folderPath) {
  auto now = ReadFolderIdentity(folderPath);
  if (!now) return now.error().message();
  if (!*now) return "folder not found";
  // This compares the whole identity with the one read before the scan, not with the stored guard,
  // and does not use sameFolder's link rule.
  if (!(**now == check.Identity)) return kReplaced;
  return std::nullopt;
}

Result<GuardVerdict> GuardDeletes(store::StateStore& store, const std::string& folderPath, FolderCheck& check,
                                  ChangeSet& changes) {
  GuardVerdict verdict;
  store::FolderGuard& guard = check.Guard;
  // The identity seen now becomes the stored one, and an acceptance counts for one run only.
  guard.Identity = check.Identity;
  guard.AcceptIdentity = false;

  auto& deletes = changes.ToDelete;
  const auto records = static_cast<int64_t>(changes.Records);
  const auto count = static_cast<int64_t>(deletes.size());
  // Records would be deleted while nothing was found to upload, left unchanged or skipped as too
  // large.
  const bool empty =
      changes.ToUpload.empty() && changes.Unchanged == 0 && changes.TooLarge.empty() && count > 0;
  // With 120 records, 61 deletes are held (61 > 50 and 122 > 120), while 60 deletes go ahead
  // because 120 is not more than 120.
  const bool mass = count > kMassDeleteFloor && count * 2 > records;

  // Held: all of a mass deletion or an emptied folder, otherwise the files
  // that are still there but no longer taken (an ignore rule, a file type).
  std::vector<store::SyncedFile> held;
  if (empty || mass) {
    held = std::move(deletes);
    deletes.clear();
  } else {
    // Records whose files are gone from disk move to the front and stay deletes. Those whose files
    // still exist form the held tail.
    auto stays =
        std::ranges::stable_partition(deletes, [](const auto& r) { return !walk::Exists(r.LocalPath); });
    held.assign(std::make_move_iterator(stays.begin()), std::make_move_iterator(stays.end()));
    deletes.erase(stays.begin(), stays.end());
  }

  const auto noHold = [&guard] {
    guard.Hold = store::HoldState::None;
    guard.HoldKey.clear();
    guard.HoldCount = 0;
    guard.HoldExamples.clear();
  };
  if (held.empty()) {
    noHold();
  } else {
    const std::string key = holdKey(held);
    // The stored answer counts only for the very same set. Any other set of held paths gets a new
    // key.
    const bool answered = key == guard.HoldKey;
    if (answered && guard.Hold == store::HoldState::Released) {
      // The user said yes to exactly these: they go ahead.
      for (auto& r : held) deletes.push_back(std::move(r));
      held.clear();
      noHold();
    } else if (!(answered && guard.Hold == store::HoldState::Dropped)) {
      guard.Hold = store::HoldState::Asked;
      guard.HoldKey = key;
      guard.HoldCount = static_cast<int64_t>(held.size());
      HeldDeletes ask{folderPath, guard.HoldCount, {}};
      for (size_t i = 0; i < held.size() && i < kHeldExamples; ++i) ask.Examples.push_back(held[i].LocalPath);
      guard.HoldExamples = ask.Examples;
      verdict.Ask = std::move(ask);
      // An emptied folder also fails the whole folder, not only its deletes.
      if (empty)
        verdict.Problem = fmt::format("folder is empty — not deleting {} server copies", held.size());
    }
  }
  verdict.Held = static_cast<int64_t>(held.size());
  // The guard is saved in every case, so the identity seen now persists even when nothing is held.
  KIVREL_TRY(store.SaveFolderGuard(folderPath, guard));
  return verdict;
}

Status ConfirmFolder(store::StateStore& store, const std::string& folderPath, bool yes) {
  KIVREL_TRY_ASSIGN(auto stored, store.GetFolderGuard(folderPath));
  if (!stored) return Failf("nothing to confirm for folder: {}", folderPath);
  store::FolderGuard guard = std::move(*stored);
  guard.AcceptIdentity = true;
  // When nothing is held, the answer only accepts the folder's current identity.
  if (guard.Hold != store::HoldState::None)
    guard.Hold = yes ? store::HoldState::Released : store::HoldState::Dropped;
  return store.SaveFolderGuard(folderPath, guard);
}

Status ReleaseAhead(store::StateStore& store, const std::string& folderPath, const std::string& key,
                    int64_t count) {
  KIVREL_TRY_ASSIGN(auto stored, store.GetFolderGuard(folderPath));
  // This also works for a folder that has no guard yet.
  store::FolderGuard guard = stored.value_or(store::FolderGuard{});
  guard.Hold = store::HoldState::Released;
  guard.HoldKey = key;
  guard.HoldCount = count;
  guard.HoldExamples.clear();
  return store.SaveFolderGuard(folderPath, guard);
}

Result<std::optional<HeldDeletes>> StoredHold(store::StateStore& store, const std::string& folderPath) {
  KIVREL_TRY_ASSIGN(auto stored, store.GetFolderGuard(folderPath));
  // A released hold is not reported, because the next run makes those deletes.
  if (!stored || (stored->Hold != store::HoldState::Asked && stored->Hold != store::HoldState::Dropped))
    return std::optional<HeldDeletes>{};
  return std::optional<HeldDeletes>{HeldDeletes{folderPath, stored->HoldCount,
                                                std::move(stored->HoldExamples),
                                                stored->Hold == store::HoldState::Dropped}};
}

}  // namespace kivrel::sync
