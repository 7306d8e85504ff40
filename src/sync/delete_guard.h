// What a folder's run may delete, decided before it deletes anything. A server
// copy may be the user's last one: deletes happen only for files that vanished
// from the very folder that was synced (same identity, scanned, not empty),
// and a mass deletion, or the removal of files that are still there (a new
// ignore rule), waits for the user's yes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/folder_identity.h"
#include "store/state_store.h"

namespace kivrel::sync {

struct ChangeSet;

// A run over this many deletes or fewer is never held as a mass deletion.
inline constexpr int64_t kMassDeleteFloor = 50;
// Examples named when deletes are held.
inline constexpr size_t kHeldExamples = 5;

// Deletes held back for the user's answer, as reported to the page.
struct HeldDeletes {
  std::string Folder;
  int64_t Count = 0;
  std::vector<std::string> Examples;  // up to kHeldExamples paths
  // The user said no: the server copies stay, and the files stay held.
  bool Kept = false;

  bool operator==(const HeldDeletes&) const = default;
};

// The folder as it is found before its scan.
struct FolderCheck {
  std::optional<std::string> Problem;  // set: nothing of the folder is synced
  FolderIdentity Identity;
  store::FolderGuard Guard;  // as stored (or new)
};

// Whether `folderPath` is still the folder that was synced: it is there, and
// has the identity it had, unless the user accepted it as it is now.
Result<FolderCheck> CheckFolder(store::StateStore& store, const std::string& folderPath);

// The identity after the scan: a folder swapped while it was scanned is not
// the one that was checked.
std::optional<std::string> RecheckFolder(const FolderCheck& check, const std::string& folderPath);

struct GuardVerdict {
  std::optional<std::string> Problem;  // the folder fails (its deletes are held too)
  std::optional<HeldDeletes> Ask;      // held deletes to ask the user about
  int64_t Held = 0;                    // taken out of the change set
};

// Takes out of `changes` the deletes that may not go ahead now and stores
// the folder's guard (its identity, first seen or accepted, and the hold).
Result<GuardVerdict> GuardDeletes(store::StateStore& store, const std::string& folderPath, FolderCheck& check,
                                  ChangeSet& changes);

// The user's answer for a folder: yes releases its held deletes (the next run
// makes them), no drops them (the copies stay); either accepts the folder as
// it is now. Fails when the folder has no guard.
Status ConfirmFolder(store::StateStore& store, const std::string& folderPath, bool yes);

// Names a set of held deletes by their paths, in any order: the same set
// keeps its answer, another is asked about anew.
std::string HoldKey(const std::vector<std::string_view>& paths);

// The user's yes given ahead of the run, to exactly the deletes named by
// `key` (HoldKey): the run that finds that set held makes them; any other
// set is held and asked about as usual.
Status ReleaseAhead(store::StateStore& store, const std::string& folderPath, const std::string& key,
                    int64_t count);

// The folder's deletes that wait for an answer or were kept by a no, as the
// store holds them; none when nothing is held or a yes is on its way.
Result<std::optional<HeldDeletes>> StoredHold(store::StateStore& store, const std::string& folderPath);

}  // namespace kivrel::sync
