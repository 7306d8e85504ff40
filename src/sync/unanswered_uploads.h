// Uploads whose answer never came (the process was killed, or a cancel's
// grace ran out) may have left a copy on the server that no record names.
// Before a run touches anything else, each collection with such uploads is
// listed and the copies no record or queued delete names, with the name and
// size of one of them, are queued for deletion: the run then deletes them
// with the other queued deletes, and the files are uploaded once more.
#pragma once

#include <chrono>

#include "common/context.h"
#include "sync/folder_run.h"

namespace kivrel::sync {

// An upload with no copy found this long after it began made none: the
// server has had time to finish it.
inline constexpr std::chrono::minutes kUnansweredCopyWait{2};

void QueueUnansweredCopies(const Context& ctx, const RunTools& tools);

}  // namespace kivrel::sync
