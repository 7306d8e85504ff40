// The collection names the page shows beside each folder: the last known
// ones answer at once, fresh ones are asked of the server in the background.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/context.h"
#include "common/task_group.h"

namespace kivrel::api {
class Client;
}
namespace kivrel::logger {
class Logger;
}
namespace kivrel::store {
class StateStore;
}

namespace kivrel::app {

using NameMap = std::map<std::string, std::string>;

class CollectionNames {
 public:
  // The last known names, read from `store` the first time it is there
  // (while it is not, nothing is known and it is asked again next time).
  NameMap Known(const std::shared_ptr<store::StateStore>& store, const std::shared_ptr<logger::Logger>& log);

  // Asks `client` for the names on a task of its own, one ask at a time. When
  // they changed they are kept in `store` and handed to `changed` (on that
  // task). The task holds only what it is given.
  void Refresh(std::shared_ptr<api::Client> client, Context parent, std::shared_ptr<store::StateStore> store,
               std::shared_ptr<logger::Logger> log, std::function<void(const NameMap&)> changed);

  bool WaitIdle(std::chrono::steady_clock::duration timeout) const;

 private:
  struct State {
    std::mutex mu;  // guards the fields below
    std::optional<NameMap> names;
    bool refreshing = false;
  };
  const std::shared_ptr<State> state_ = std::make_shared<State>();
  TaskGroup tasks_;
};

}  // namespace kivrel::app
