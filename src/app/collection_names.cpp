/*
 * Keeps the map from collection ID to name in shared state behind a mutex. Known answers from
 * memory, loading from the store the first time one is given. Refresh fetches the list from the
 * server on a background task, then saves and reports the names only when they changed. The task
 * captures its own reference to the state rather than this object, and WaitIdle waits for such
 * tasks.
 */
#include "app/collection_names.h"

#include <utility>

#include "api/client.h"
#include "logger/logger.h"
#include "store/state_store.h"

namespace kivrel::app {

NameMap CollectionNames::Known(const std::shared_ptr<store::StateStore>& store,
                               const std::shared_ptr<logger::Logger>& log) {
  {
    std::lock_guard lock(state_->mu);
    if (state_->names) return *state_->names;
  }
  // Nothing is cached when there is no store, so a later call with a store still loads from it.
  if (!store) return {};
  NameMap stored;
  if (auto read = store->CollectionNames(); read) {
    // A failed read is logged and leaves the map empty; that empty map is still cached below, so
    // the store is not read again.
    stored = std::move(*read);
  } else if (log) {
    log->Warnf("Failed to read the kept collection names: {}", read.error());
  }
  std::lock_guard lock(state_->mu);
  // Another thread may have filled the map between the two locks; its value wins and this read is
  // dropped.
  if (!state_->names) state_->names = std::move(stored);
  return *state_->names;
}

void CollectionNames::Refresh(std::shared_ptr<api::Client> client, Context parent,
                              std::shared_ptr<store::StateStore> store, std::shared_ptr<logger::Logger> log,
                              std::function<void(const NameMap&)> changed) {
  {
    std::lock_guard lock(state_->mu);
    // While one fetch is running, further Refresh calls do nothing; they are not queued for later.
    if (state_->refreshing) return;
    state_->refreshing = true;
  }
  // A null logger is swapped for the null logger so the task can log without checking.
  if (!log) log = logger::Logger::Null();
  auto spawned = tasks_.Spawn(
      "collection names", [st = state_, client = std::move(client), parent = std::move(parent),
                           store = std::move(store), log = std::move(log), changed = std::move(changed)] {
        auto cols = client->ListCollections(parent);
        NameMap fresh;
        if (cols) {
          for (const auto& col : *cols) fresh[col.ID] = col.Name;
        } else {
          log->Warnf("Failed to fetch collections for name resolution: {}", cols.error());
        }
        bool differs = false;
        {
          std::lock_guard lock(st->mu);
          st->refreshing = false;
          // A failed fetch never changes the names; a successful one replaces them when nothing
          // was known yet or when it differs, including an empty list replacing a non-empty one.
          differs = cols && (!st->names || fresh != *st->names);
          if (differs) st->names = fresh;
        }
        // Saving and the callback run outside the lock, so changed may call Known without
        // deadlocking.
        if (!differs) return;
        if (store) {
          if (auto saved = store->SaveCollectionNames(fresh); !saved)
            log->Warnf("Failed to keep the collection names: {}", saved.error());
        }
        if (changed) changed(fresh);
      });
  // If the task was never spawned, the flag is cleared here; otherwise every later Refresh would
  // return at once.
  if (!spawned) {
    std::lock_guard lock(state_->mu);
    state_->refreshing = false;
  }
}

bool CollectionNames::WaitIdle(std::chrono::steady_clock::duration timeout) const {
  return tasks_.WaitIdle(timeout);
}

}  // namespace kivrel::app
