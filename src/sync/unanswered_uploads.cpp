#include "sync/unanswered_uploads.h"

#include <map>
#include <set>
#include <string>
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
  const int64_t now = nowUnix();
  for (const auto& intent : intents) {
    int found = 0;
    for (const auto& f : *files) {
      if (known->contains(f.ID) || f.Name != intent.Name || (f.SizeBytes && *f.SizeBytes != intent.Size))
        continue;
      if (auto queued =
              tools.store.AddPendingDelete(store::PendingDelete{f.ID, collectionID, intent.LocalPath});
          !queued) {
        tools.log.Warnf("Could not queue the unanswered copy {} of {}: {}", f.ID, intent.LocalPath,
                        queued.error());
        return;
      }
      known->insert(f.ID);
      ++found;
    }
    if (found > 0)
      tools.log.Infof("{} server copies of {} whose upload was never answered will be deleted", found,
                      intent.LocalPath);
    // A copy may still be on its way while the server finishes the upload.
    if (found > 0 || now - intent.BegunAt >= std::chrono::seconds(kUnansweredCopyWait).count())
      tools.store.ForgetUnanswered(intent.Token);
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
