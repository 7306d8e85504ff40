// Windows backend of the configuration's file helpers: wide API only, so a
// name outside the ANSI code page works.
#include <windows.h>

#include <filesystem>

#include "common/unique_handle.h"
#include "common/wide.h"
#include "config/fs_util.h"

namespace kivrel::config {
namespace {

namespace fs = std::filesystem;

bool isSeparator(char c) { return c == '/' || c == '\\'; }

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
  if (ec && !fs::is_directory(p)) return Fail(SystemError("mkdir", path, static_cast<DWORD>(ec.value())));
  if (!fs::is_directory(p, ec)) return Failf("mkdir {}: not a directory", path);
  return {};
}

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
    return Fail(SystemError("stat", path, err));
  }
  if (attrs & FILE_ATTRIBUTE_DIRECTORY) return Failf("read {}: is a directory", path);
  UniqueHandle h(CreateFileW(wide.c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) return Fail(SystemError("open", path, GetLastError()));
  if (GetFileType(h.get()) != FILE_TYPE_DISK) return Failf("read {}: not a regular file", path);
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(h.get(), &size)) return Fail(SystemError("stat", path, GetLastError()));
  if (size.QuadPart > maxSize)
    return Failf("read {}: file is too large ({} bytes)", path, static_cast<int64_t>(size.QuadPart));
  std::string data;
  data.reserve(static_cast<size_t>(size.QuadPart));
  char buf[65536];
  while (true) {
    DWORD n = 0;
    if (!ReadFile(h.get(), buf, sizeof buf, &n, nullptr))
      return Fail(SystemError("read", path, GetLastError()));
    if (n == 0) break;
    data.append(buf, n);
    if (static_cast<int64_t>(data.size()) > maxSize) return Failf("read {}: file is too large", path);
  }
  return std::optional<std::string>(std::move(data));
}

// A symbolic link is replaced as a file: links to files are rare on Windows
// and following one needs the privilege to make another.
Status ReplaceContents(const std::string& path, std::string_view data, mode_t mode) {
  return WriteFileAtomic(path, data, mode);
}

void TightenAccess(const std::string& /*path*/, mode_t /*mode*/) {}

}  // namespace kivrel::config
