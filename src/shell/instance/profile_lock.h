// One running program per profile (configuration folder), shared by the
// desktop and the browser-mode program: an flock on a file in the folder that
// names its holder, so a refused start can say who has the profile.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/unique_fd.h"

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

  // "another instance runs for this profile: PROGRAM (PID N), in DIR"
  static std::string BusyMessage(const ProfileHolder& holder, const std::string& configDir);

 private:
  explicit ProfileLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace kivrel::shell
