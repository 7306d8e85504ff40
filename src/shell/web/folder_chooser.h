// The desktop's folder chooser for the browser-mode program (Linux: zenity,
// when installed and a display is present).
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace kivrel::shell {

bool HaveDisplay();
// The chosen folder, "" when cancelled; an error when no chooser can run.
Result<std::string> ChooseFolder(std::string_view title);

}  // namespace kivrel::shell
