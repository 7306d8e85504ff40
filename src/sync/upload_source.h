// A local file opened for its upload, with what the system says of the open
// file itself (so a file replaced meanwhile is described as it is read). One
// backend per platform.
#pragma once

#include <cstdint>
#include <string>

#include "common/error.h"
#include "sync/file_time.h"

namespace kivrel::sync {

struct UploadSource {
  int Fd = -1;  // a C runtime descriptor open for reading; the receiver closes it
  FileTime ModTime;
  FileTime Created;  // birth time where the file system keeps one, else ModTime
  int64_t Size = 0;
};

// A link is refused ("open <path>: is a link": it could lead anywhere outside
// the folder), and so is anything but a regular file ("open <path>: not a
// regular file"), so a pipe or a device with a listed name cannot stall or
// flood the upload.
Result<UploadSource> OpenUploadSource(const std::string& path);

}  // namespace kivrel::sync
