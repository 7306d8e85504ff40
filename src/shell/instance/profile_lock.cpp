/*
 * Turns the holder line written by the platform Acquire backends, "PROGRAM PID\n", into a
 * ProfileHolder, and builds the message shown when a start is refused. ParseHolder ignores text
 * with no newline, so a line still being written reads as an unknown holder.
 */
#include "shell/instance/profile_lock.h"

#include <string>

#include <fmt/format.h>

namespace kivrel::shell {

// Splits at the last space, so a program name may itself contain spaces. Example: "kivrel app
// 4242\n" gives program "kivrel app" and pid 4242. A PID that is not a number or is out of range
// gives 0; stol also accepts a leading number, so "12x" gives 12.
ProfileHolder ProfileLock::ParseHolder(std::string_view text) {
  ProfileHolder holder;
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

// An empty program reads "another program", and a PID of 0 or less is left out.
std::string ProfileLock::BusyMessage(const ProfileHolder& holder, const std::string& configDir) {
  std::string who = holder.program.empty() ? std::string("another program") : holder.program;
  if (holder.pid > 0) who += fmt::format(" (PID {})", holder.pid);
  return fmt::format("another instance runs for this profile: {}, in {}", who, configDir);
}

}  // namespace kivrel::shell
