#include "shell/instance/profile_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "common/os_error.h"

namespace kivrel::shell {
namespace {

// "PROGRAM PID\n" as the holder wrote it; empty until it has.
ProfileHolder readHolder(int fd) {
  char buf[256];
  ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
  if (n <= 0) return {};
  return ProfileLock::ParseHolder(std::string_view(buf, static_cast<size_t>(n)));
}

}  // namespace

Result<std::unique_ptr<ProfileLock>> ProfileLock::Acquire(const std::string& configDir,
                                                          std::string_view program, ProfileHolder& holder) {
  std::error_code ec;
  if (std::filesystem::create_directories(configDir, ec)) {
    std::filesystem::permissions(configDir, std::filesystem::perms::owner_all, ec);
  }
  if (ec) return Failf("cannot create {}: {}", configDir, ec.message());
  std::string path = (std::filesystem::path(configDir) / kFileName).string();
  UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return Fail(ErrnoError("open", path, errno));
  // Older versions left it to the umask; best effort, the lock works either way.
  struct stat st {};
  if (fstat(fd.get(), &st) == 0 && (st.st_mode & 077) != 0) (void)fchmod(fd.get(), st.st_mode & 0700);
  if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return Fail(ErrnoError("lock", path, errno));
    // The holder writes its name right after it locks; give it a moment.
    holder = readHolder(fd.get());
    for (int i = 0; i < 20 && holder.pid == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      holder = readHolder(fd.get());
    }
    return std::unique_ptr<ProfileLock>();
  }
  std::string line = fmt::format("{} {}\n", program, static_cast<long>(getpid()));
  if (ftruncate(fd.get(), 0) != 0 ||
      pwrite(fd.get(), line.data(), line.size(), 0) != static_cast<ssize_t>(line.size())) {
    return Fail(ErrnoError("write", path, errno));
  }
  return std::unique_ptr<ProfileLock>(new ProfileLock(std::move(fd)));
}

}  // namespace kivrel::shell
