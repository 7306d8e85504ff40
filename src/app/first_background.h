// Whether the window has ever gone to the background before: the user is
// told once, not at every start, that the program runs on out of sight.
#pragma once

#include <string>

namespace kivrel::app {

// True the first time for this configuration folder, which then keeps a
// mark. A mark that cannot be written answers true (better told twice than
// never).
bool FirstTimeInBackground(const std::string& configDir);

}  // namespace kivrel::app
