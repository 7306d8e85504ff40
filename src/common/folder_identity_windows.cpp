/*
 * Reads the attributes first to learn whether the path is a reparse point. It then opens the path,
 * following any link, with FILE_FLAG_BACKUP_SEMANTICS so a directory can be opened. The volume
 * serial number and the 64-bit file index from GetFileInformationByHandle make the identity.
 */
#include <windows.h>

#include "common/folder_identity.h"
#include "common/unique_handle.h"
#include "common/wide.h"

namespace kivrel {

namespace {

// Unlike the directory listing's list, ERROR_DIRECTORY does not count as missing here.
bool isMissing(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_NAME ||
         code == ERROR_BAD_NETPATH || code == ERROR_BAD_NET_NAME || code == ERROR_NOT_READY;
}

}  // namespace

Result<std::optional<FolderIdentity>> ReadFolderIdentity(const std::string& path) {
  const std::wstring wide = Widen(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    if (isMissing(code)) return std::nullopt;
    return Fail(SystemError("GetFileAttributes", path, code));
  }
  // Opening without FILE_FLAG_OPEN_REPARSE_POINT follows a link or junction.
  UniqueHandle handle(CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  // A link whose target is gone fails this open and reads as nothing there.
  if (!handle) {
    const DWORD code = GetLastError();
    if (isMissing(code)) return std::nullopt;
    return Fail(SystemError("CreateFile", path, code));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle.get(), &info)) {
    return Fail(SystemError("GetFileInformationByHandle", path, GetLastError()));
  }
  return FolderIdentity{info.dwVolumeSerialNumber,
                        (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
                        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0};
}

}  // namespace kivrel
