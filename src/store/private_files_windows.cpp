#include "store/private_files.h"

namespace kivrel::store {

Status MakePrivate(const std::string& /*path*/, logger::Logger& /*log*/) { return {}; }

}  // namespace kivrel::store
