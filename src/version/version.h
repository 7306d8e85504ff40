// What `--version` prints and the page's About line shows.
#pragma once

#include <string>
#include <string_view>

namespace kivrel::version {

// "0.1.0": the project's version.
std::string_view Number();
// The short hash of the commit built, with "-dirty" for changed sources;
// "unknown" outside a git checkout.
std::string_view Commit();
// "PROGRAM VERSION (commit COMMIT)"
std::string Line(std::string_view program);

}  // namespace kivrel::version
