// One running program per profile (configuration folder), shared by the
// desktop and the browser-mode program: a lock on a file in the folder that
// names its holder, so a refused start can say who has the profile (flock on
// POSIX, LockFileEx on Windows; one backend file each).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"
#ifdef _WIN32
#include "common/unique_handle.h"
#else
#include "common/unique_fd.h"
#endif

namespace kivrel::shell {

struct ProfileHolder {
  std::string program;  // as the holder named itself; empty when unknown
  long pid = 0;         // 0 when unknown
};

class ProfileLock {
 public:
  static constexpr std::string_view kFileName = "instance.lock";

  // Takes the profile `configDir` (created when missing) for `program`.
  // Gives nullptr and fills `holder` when another process has it; the lock
  // ends with the returned object or the process.
  static Result<std::unique_ptr<ProfileLock>> Acquire(const std::string& configDir, std::string_view program,
                                                      ProfileHolder& holder);

  // The holder from the lock file's text, "PROGRAM PID\n"; empty until it is whole.
  static ProfileHolder ParseHolder(std::string_view text);

  // "another instance runs for this profile: PROGRAM (PID N), in DIR"
  static std::string BusyMessage(const ProfileHolder& holder, const std::string& configDir);

 private:
#ifdef _WIN32
  using File = UniqueHandle;
#else
  using File = UniqueFd;
#endif
  explicit ProfileLock(File file) : file_(std::move(file)) {}
  File file_;
};

}  // namespace kivrel::shell
