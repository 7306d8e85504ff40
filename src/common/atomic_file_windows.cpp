// Windows backend of the atomic file writes: wide calls only, so any name
// works; MoveFileExW publishes, since rename() refuses an existing target.
// Permission bits do not apply: the file inherits its folder's ACL.
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <atomic>

#include "common/atomic_file.h"
#include "common/unique_handle.h"
#include "common/wide.h"

namespace kivrel {

namespace {

bool writeAllTo(HANDLE h, std::string_view data) {
  while (!data.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), size_t{1} << 30));
    DWORD wrote = 0;
    if (!WriteFile(h, data.data(), chunk, &wrote, nullptr)) return false;
    data.remove_prefix(wrote);
  }
  return true;
}

}  // namespace

bool WriteAll(int fd, const void* data, size_t len) {
  const char* p = static_cast<const char*>(data);
  while (len > 0) {
    const int n = ::_write(fd, p, static_cast<unsigned>(std::min<size_t>(len, size_t{1} << 30)));
    if (n < 0) return false;
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

// MoveFileExW's write-through already makes the new name durable.
Status SyncDir(const std::string& /*dir*/) { return {}; }

Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t /*mode*/, Publish how) {
  static std::atomic<unsigned> counter{0};
  const auto slash = path.find_last_of("/\\");
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string tmp;
  std::wstring wtmp;
  HANDLE raw = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 100 && raw == INVALID_HANDLE_VALUE; ++attempt) {
    tmp = fmt::format("{}.{}.tmp-{}-{}", dir, base, GetCurrentProcessId(), counter++);
    wtmp = Widen(tmp);
    raw = CreateFileW(wtmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (raw == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (raw == INVALID_HANDLE_VALUE) return Fail(SystemError("create", tmp, GetLastError()));
  UniqueHandle h(raw);
  // Removes the temporary file on every way out; after the move it is gone already.
  struct Cleanup {
    const std::wstring& name;
    ~Cleanup() { DeleteFileW(name.c_str()); }
  } cleanup{wtmp};

  if (!writeAllTo(h.get(), data)) return Fail(SystemError("write", tmp, GetLastError()));
  if (!FlushFileBuffers(h.get())) return Fail(SystemError("fsync", tmp, GetLastError()));
  if (!h.close()) return Fail(SystemError("close", tmp, GetLastError()));
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (how == Publish::Replace ? MOVEFILE_REPLACE_EXISTING : 0);
  if (!MoveFileExW(wtmp.c_str(), Widen(path).c_str(), flags)) {
    const DWORD err = GetLastError();
    if (how == Publish::KeepExisting && (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS)) return {};
    return Fail(SystemError(how == Publish::Replace ? "rename" : "create", path, err));
  }
  return {};
}

}  // namespace kivrel
