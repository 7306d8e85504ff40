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
ProfileHolder ReadHolder(int fd) {
  char buf[256];
  ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
  ProfileHolder holder;
  if (n <= 0) return holder;
  std::string_view text(buf, static_cast<size_t>(n));
  size_t nl = text.find('\n');
  if (nl == std::string_view::npos) return holder;
  text = text.substr(0, nl);
  size_t space = text.rfind(' ');
  if (space == std::string_view::npos) return holder;
  holder.program = std::string(text.substr(0, space));
  try {
    holder.pid = std::stol(std::string(text.substr(space + 1)));
  } catch (...) {
    holder.pid = 0;
  }
  return holder;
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
  if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return Fail(ErrnoError("lock", path, errno));
    // The holder writes its name right after it locks; give it a moment.
    holder = ReadHolder(fd.get());
    for (int i = 0; i < 20 && holder.pid == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      holder = ReadHolder(fd.get());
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

std::string ProfileLock::BusyMessage(const ProfileHolder& holder, const std::string& configDir) {
  std::string who = holder.program.empty() ? std::string("another program") : holder.program;
  if (holder.pid > 0) who += fmt::format(" (PID {})", holder.pid);
  return fmt::format("another instance runs for this profile: {}, in {}", who, configDir);
}

}  // namespace kivrel::shell
