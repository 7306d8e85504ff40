#include "api/memory_hint.h"

namespace kivrel::api {

// Large pages on Windows need a privilege users seldom hold; the hint is
// left out.
void AdviseHugePages(std::string& /*s*/) {}

}  // namespace kivrel::api
