// Opened with the reparse point itself (FILE_FLAG_OPEN_REPARSE_POINT), so a
// link is seen rather than followed; delete and rename stay allowed while
// the upload reads.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "common/unique_handle.h"
#include "common/wide.h"
#include "sync/upload_source.h"

namespace kivrel::sync {

Result<UploadSource> OpenUploadSource(const std::string& path) {
  UniqueHandle h(CreateFileW(Widen(path).c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!h) return Fail(SystemError("open", path, GetLastError()));
  BY_HANDLE_FILE_INFORMATION fi{};
  if (!GetFileInformationByHandle(h.get(), &fi)) return Fail(SystemError("stat", path, GetLastError()));
  // Only the symlink and junction tags refuse the file; another reparse point, or one whose tag
  // cannot be read, is opened as the file it is.
  if ((fi.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (GetFileInformationByHandleEx(h.get(), FileAttributeTagInfo, &tag, sizeof tag) &&
        (tag.ReparseTag == IO_REPARSE_TAG_SYMLINK || tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT)) {
      return Failf("open {}: is a link", path);
    }
  }
  // GetFileType rejects pipes and character devices, which report something other than
  // FILE_TYPE_DISK.
  if ((fi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || GetFileType(h.get()) != FILE_TYPE_DISK)
    return Failf("open {}: not a regular file", path);
  UploadSource out;
  const UnixTime written = UnixTimeOf(fi.ftLastWriteTime);
  const UnixTime created = UnixTimeOf(fi.ftCreationTime);
  out.ModTime = FileTime{written.Seconds, written.Nanos};
  out.Created = FileTime{created.Seconds, created.Nanos};
  // The size joins the two 32-bit halves: high 1 and low 0 give 4294967296.
  out.Size = static_cast<int64_t>((static_cast<uint64_t>(fi.nFileSizeHigh) << 32) | fi.nFileSizeLow);
  // On success the C runtime descriptor owns the handle, so h gives it up; on failure h still
  // closes it.
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h.get()), _O_RDONLY);
  if (fd < 0) return Failf("open {}: no descriptor left", path);
  h.release();
  // Binary mode keeps the C runtime from translating line endings in the uploaded bytes.
  _setmode(fd, _O_BINARY);
  out.Fd = fd;
  return out;
}

}  // namespace kivrel::sync
