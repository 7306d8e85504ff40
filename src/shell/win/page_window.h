// Opening the page from the tray program: in an app-style window of the
// system's browser when it offers one, else in the default browser.
#pragma once

#include <optional>
#include <string>

#include "common/error.h"

namespace kivrel::shell::win {

// The Edge executable the registry's App Paths name (the user's entry first,
// then the machine's), when that file exists.
std::optional<std::wstring> EdgePath();

// Edge's `--app=URL` window when EdgePath finds it, else the default browser.
Status OpenPageWindow(const std::string& url);

}  // namespace kivrel::shell::win
