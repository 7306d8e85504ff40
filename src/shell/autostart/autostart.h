// Whether the desktop program starts when the user logs in: one entry of the
// user's own, never a system-wide one, so no administrator is needed.
#pragma once

#include <string>
#include <vector>

#include "common/error.h"

namespace kivrel::shell::autostart {

// True when the entry exists and the session will act on it.
Result<bool> Enabled();

// Writes the entry so that logging in runs `command` (the program and its
// arguments), replacing an older entry of ours.
Status Enable(const std::vector<std::string>& command);

// Removes the entry; none there is success.
Status Disable();

}  // namespace kivrel::shell::autostart
