// Windows backend of the profile lock: LockFileEx on one byte far past the
// holder's line. Windows locks keep others from reading the bytes they
// cover, and the refused start must still read who holds the profile.
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "common/wide.h"
#include "shell/instance/profile_lock.h"

namespace kivrel::shell {
namespace {

constexpr DWORD kLockOffsetHigh = 1;  // the byte at 4 GiB: never part of the text

ProfileHolder readHolder(HANDLE file) {
  char buf[256];
  OVERLAPPED at{};
  DWORD n = 0;
  if (!ReadFile(file, buf, sizeof buf - 1, &n, &at) || n == 0) return {};
  return ProfileLock::ParseHolder(std::string_view(buf, n));
}

}  // namespace

Result<std::unique_ptr<ProfileLock>> ProfileLock::Acquire(const std::string& configDir,
                                                          std::string_view program, ProfileHolder& holder) {
  std::error_code ec;
  const std::filesystem::path dir(std::u8string(configDir.begin(), configDir.end()));
  std::filesystem::create_directories(dir, ec);  // access rights are inherited from the parent
  if (ec) return Failf("cannot create {}: {}", configDir, ec.message());
  const std::string path = configDir + "/" + std::string(kFileName);
  UniqueHandle file(CreateFileW(Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return Fail(SystemError("open", path, GetLastError()));
  OVERLAPPED lockAt{};
  lockAt.OffsetHigh = kLockOffsetHigh;
  if (!LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &lockAt)) {
    const DWORD err = GetLastError();
    if (err != ERROR_LOCK_VIOLATION && err != ERROR_IO_PENDING) return Fail(SystemError("lock", path, err));
    // The holder writes its name right after it locks; give it a moment.
    holder = readHolder(file.get());
    for (int i = 0; i < 20 && holder.pid == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      holder = readHolder(file.get());
    }
    return std::unique_ptr<ProfileLock>();
  }
  const std::string line = fmt::format("{} {}\n", program, static_cast<long>(GetCurrentProcessId()));
  OVERLAPPED writeAt{};
  DWORD written = 0;
  if (SetFilePointer(file.get(), 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER ||
      !SetEndOfFile(file.get()) ||
      !WriteFile(file.get(), line.data(), static_cast<DWORD>(line.size()), &written, &writeAt) ||
      written != line.size()) {
    return Fail(SystemError("write", path, GetLastError()));
  }
  return std::unique_ptr<ProfileLock>(new ProfileLock(std::move(file)));
}

}  // namespace kivrel::shell
