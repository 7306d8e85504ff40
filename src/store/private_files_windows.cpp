/*
 * Windows needs no mode changes: MakePrivate does nothing, appends open with _wfopen.
 */
#include "store/private_files.h"

#include "common/wide.h"

namespace kivrel::store {

Status MakePrivate(const std::string& /*path*/, logger::Logger& /*log*/) { return {}; }

std::FILE* OpenPrivateForAppend(const std::string& path) { return _wfopen(Widen(path).c_str(), L"ab"); }

}  // namespace kivrel::store
