// Whole-file writes that a crash cannot leave half done: the data goes to a
// temporary file beside the target, is made durable, and only then takes the
// target's name.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "common/error.h"

namespace kivrel {

enum class Publish {
  Replace,       // rename over the target: a crash leaves the old or the new file
  KeepExisting,  // link: a file that is already there (or appears meanwhile) stays
};

// Writes `data` with permission bits `mode` (set on the temporary file, so
// the target never exists with other bits) and publishes it as `path`. With
// KeepExisting an existing target is success without writing.
Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode,
                       Publish how = Publish::Replace);

// Makes the entries of `dir` (a rename or link inside it) durable.
Status SyncDir(const std::string& dir);

// write() until all of `len` is written; false with errno set on failure.
bool WriteAll(int fd, const void* data, size_t len);

}  // namespace kivrel
