/*
 * Formats the version line from the program name, version number and commit.
 */
#include "version/version.h"

#include <fmt/format.h>

namespace kivrel::version {

std::string Line(std::string_view program) {
  return fmt::format("{} {} (commit {})", program, Number(), Commit());
}

}  // namespace kivrel::version
