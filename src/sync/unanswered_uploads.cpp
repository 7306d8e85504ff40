#include "sync/unanswered_uploads.h"

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "api/client.h"
#include "logger/logger.h"

namespace kivrel::sync {

namespace {

int64_t nowUnix() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The IDs of the collection's copies that are accounted for.
Result<std::set<std::string>> knownCopies(store::StateStore& store, const std::string& collectionID) {
  std::set<std::string> known;
  KIVREL_TRY_ASSIGN(const auto records, store.ListSyncedFiles(collectionID));
  for (const auto& r : records) known.insert(r.RemoteFileID);
  KIVREL_TRY_ASSIGN(const auto pending, store.ListPendingDeletes());
  for (const auto& p : pending) known.insert(p.RemoteFileID);
  return known;
}

void queueCollection(const Context& ctx, const RunTools& tools, const std::string& collectionID,
                     const std::vector<store::UploadIntent>& intents) {
  if (tools.api == nullptr) return;
  auto files = tools.api->ListFiles(ctx, collectionID);
  if (!files) {
    tools.log.Warnf("Could not look for the server copies of {} unanswered uploads in collection {}: {}",
                    intents.size(), collectionID, files.error());
    return;
  }
  auto known = knownCopies(tools.store, collectionID);
  if (!known) {
    tools.log.Warnf("Could not look for the server copies of unanswered uploads: {}", known.error());
    return;
  }
  // Copies are told apart by name and size only. Where the unknown copies of
  // a name and size outnumber our open notes for it, some are someone else's
  // (another machine, a hand upload): none of them is deleted.
  std::map<std::pair<std::string, int64_t>, std::vector<const store::UploadIntent*>> notes;
  const int64_t now = nowUnix();
  for (const auto& intent : intents) {
    // The copy may be the only one left of a file that is gone here (a folder
    // unmounted, a file deleted): it stays, and its note lapses.
    std::error_code ec;
    if (std::filesystem::exists(intent.LocalPath, ec)) {
      notes[{intent.Name, intent.Size}].push_back(&intent);
    } else if (now - intent.BegunAt >= std::chrono::seconds(kUnansweredCopyWait).count()) {
      tools.store.ForgetUnanswered(intent.Token);
    }
  }
  for (const auto& [key, mine] : notes) {
    std::vector<const api::FileInfo*> copies;
    for (const auto& f : *files) {
      if (!known->contains(f.ID) && f.Name == key.first && (!f.SizeBytes || *f.SizeBytes == key.second))
        copies.push_back(&f);
    }
    if (copies.size() > mine.size()) {
      tools.log.Warnf(
          "{} server copies named {} are not recorded, more than the {} unanswered uploads of it: "
          "not deleting any of them",
          copies.size(), key.first, mine.size());
    } else {
      for (size_t i = 0; i < copies.size(); ++i) {
        const auto& intent = *mine[i];
        if (auto queued = tools.store.AddPendingDelete(
                store::PendingDelete{copies[i]->ID, collectionID, intent.LocalPath});
            !queued) {
          tools.log.Warnf("Could not queue the unanswered copy {} of {}: {}", copies[i]->ID, intent.LocalPath,
                          queued.error());
          return;
        }
        tools.log.Infof("The server copy of {} whose upload was never answered will be deleted",
                        intent.LocalPath);
        tools.store.ForgetUnanswered(intent.Token);
      }
    }
    // A copy may still be on its way while the server finishes the upload.
    const size_t settled = copies.size() > mine.size() ? 0 : copies.size();
    for (size_t i = settled; i < mine.size(); ++i) {
      if (now - mine[i]->BegunAt >= std::chrono::seconds(kUnansweredCopyWait).count())
        tools.store.ForgetUnanswered(mine[i]->Token);
    }
  }
}

}  // namespace

void QueueUnansweredCopies(const Context& ctx, const RunTools& tools) {
  std::map<std::string, std::vector<store::UploadIntent>> byCollection;
  for (auto& intent : tools.store.UnansweredUploads())
    byCollection[intent.CollectionID].push_back(std::move(intent));
  for (const auto& [collectionID, intents] : byCollection) {
    if (ctx.Canceled()) return;
    queueCollection(ctx, tools, collectionID, intents);
  }
}

}  // namespace kivrel::sync
