// A thread nobody joins: it ends on its own and frees what it holds. What
// `fn` touches it must keep alive itself.
#pragma once

#include <functional>

#include "common/error.h"

namespace kivrel {

// Fails only when the system refuses a thread; `fn` is then dropped unrun.
Status StartDetachedThread(std::function<void()> fn);

}  // namespace kivrel
