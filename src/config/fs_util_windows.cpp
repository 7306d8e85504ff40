// Windows backend of the configuration's file helpers: wide API only, so a
// name outside the ANSI code page works; replacement by MoveFileExW, since
// rename() refuses an existing target there.
#include <io.h>
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <filesystem>

#include "common/wide.h"
#include "config/fs_util.h"

namespace kivrel::config {
namespace {

namespace fs = std::filesystem;

Error systemError(std::string_view op, std::string_view path, DWORD code) {
  return Error(fmt::format("{} {}: {}", op, path, SystemErrorText(code)));
}

bool isSeparator(char c) { return c == '/' || c == '\\'; }

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() { close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }
  bool close() {
    if (!valid()) return true;
    const bool ok = CloseHandle(h_) != 0;
    h_ = INVALID_HANDLE_VALUE;
    return ok;
  }

 private:
  HANDLE h_;
};

bool writeAllTo(HANDLE h, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - done, 1 << 30));
    DWORD wrote = 0;
    if (!WriteFile(h, data.data() + done, chunk, &wrote, nullptr)) return false;
    done += wrote;
  }
  return true;
}

}  // namespace

std::string JoinPath(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && !isSeparator(out.back())) out += '\\';
  out += name;
  return out;
}

std::string Dirname(std::string_view path) {
  const auto slash = path.find_last_of("/\\");
  if (slash == std::string_view::npos) return ".";
  // "C:\x" keeps the drive's root, "\x" the current drive's.
  if (slash == 0 || (slash == 2 && path[1] == ':')) return std::string(path.substr(0, slash + 1));
  return std::string(path.substr(0, slash));
}

Status MakeDirs(const std::string& path, mode_t /*mode: ACLs are inherited on Windows*/) {
  const fs::path p(Widen(path));
  std::error_code ec;
  fs::create_directories(p, ec);
  if (ec && !fs::is_directory(p)) return Failf("mkdir {}: {}", path, SystemErrorText(static_cast<DWORD>(ec.value())));
  if (!fs::is_directory(p, ec)) return Failf("mkdir {}: not a directory", path);
  return {};
}

bool WriteAll(int fd, const void* data, size_t len) {
  const char* p = static_cast<const char*>(data);
  while (len > 0) {
    const int n = ::_write(fd, p, static_cast<unsigned>(std::min<size_t>(len, 1 << 30)));
    if (n < 0) return false;
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

// MoveFileExW's write-through already makes the replacement durable.
Status SyncDir(const std::string& /*dir*/) { return {}; }

std::optional<std::string> ConfigDirLocation() {
  wchar_t buf[32768];
  const DWORD n = GetEnvironmentVariableW(L"APPDATA", buf, static_cast<DWORD>(std::size(buf)));
  if (n == 0 || n >= std::size(buf)) return std::nullopt;
  return JoinPath(Narrow(std::wstring_view(buf, n)), kConfigDirName);
}

Result<std::optional<std::string>> ReadFileLimited(const std::string& path, int64_t maxSize) {
  const std::wstring wide = Widen(path);
  const DWORD attrs = GetFileAttributesW(wide.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    const DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return std::nullopt;
    return Fail(systemError("stat", path, err));
  }
  if (attrs & FILE_ATTRIBUTE_DIRECTORY) return Failf("read {}: is a directory", path);
  Handle h(CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) return Fail(systemError("open", path, GetLastError()));
  if (GetFileType(h.get()) != FILE_TYPE_DISK) return Failf("read {}: not a regular file", path);
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(h.get(), &size)) return Fail(systemError("stat", path, GetLastError()));
  if (size.QuadPart > maxSize)
    return Failf("read {}: file is too large ({} bytes)", path, static_cast<int64_t>(size.QuadPart));
  std::string data;
  data.reserve(static_cast<size_t>(size.QuadPart));
  char buf[65536];
  while (true) {
    DWORD n = 0;
    if (!ReadFile(h.get(), buf, sizeof buf, &n, nullptr)) return Fail(systemError("read", path, GetLastError()));
    if (n == 0) break;
    data.append(buf, n);
    if (static_cast<int64_t>(data.size()) > maxSize) return Failf("read {}: file is too large", path);
  }
  return std::optional<std::string>(std::move(data));
}

Status WriteFileAtomic(const std::string& path, const std::string& data) {
  static std::atomic<unsigned> counter{0};
  const std::string dir = Dirname(path);
  const auto slash = path.find_last_of("/\\");
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string tmp;
  std::wstring wtmp;
  HANDLE raw = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 100 && raw == INVALID_HANDLE_VALUE; ++attempt) {
    tmp = JoinPath(dir, fmt::format(".{}.tmp-{}-{}", base, GetCurrentProcessId(), counter++));
    wtmp = Widen(tmp);
    raw = CreateFileW(wtmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (raw == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (raw == INVALID_HANDLE_VALUE) return Fail(systemError("create", tmp, GetLastError()));
  Handle h(raw);
  auto fail = [&](std::string_view op, DWORD err) -> Status {
    h.close();
    DeleteFileW(wtmp.c_str());
    return Fail(systemError(op, tmp, err));
  };
  if (!writeAllTo(h.get(), data)) return fail("write", GetLastError());
  if (!FlushFileBuffers(h.get())) return fail("fsync", GetLastError());
  if (!h.close()) return fail("close", GetLastError());
  if (!MoveFileExW(wtmp.c_str(), Widen(path).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD err = GetLastError();
    DeleteFileW(wtmp.c_str());
    return Fail(systemError("rename", path, err));
  }
  return {};
}

}  // namespace kivrel::config
