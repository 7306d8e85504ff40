// The table of bound methods by name: JSON arguments in, a JSON result or the
// error's text out. Both shells use it, so the page sees one API everywhere.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "common/error.h"

namespace kivrel::app {

class Bridge {
 public:
  explicit Bridge(std::shared_ptr<App> app);

  // Calls the bound method `method` with `args` (a JSON array; null counts as
  // no arguments). Synchronous: each shell runs every call on a task of its
  // own. A method without a value gives null. An unknown method or arguments
  // of the wrong number or type give an error, never a crash.
  Result<nlohmann::json> Call(std::string_view method, const nlohmann::json& args) const;

  // The same, with the arguments as JSON text; text that is not JSON fails.
  Result<nlohmann::json> CallText(std::string_view method, std::string_view argsJson) const;

  // Every bound method name, in a stable order.
  static const std::vector<std::string_view>& Methods();

 private:
  std::shared_ptr<App> app_;
};

}  // namespace kivrel::app
