// vorminthal-kivrel.exe: the Windows desktop program, in the tray.
//
//   vorminthal-kivrel [--no-browser] [--hidden]
//   vorminthal-kivrel --version
#include <cstdio>
#include <exception>
#include <string_view>

#include "shell/win/tray_program.h"
#include "version/version.h"

int main(int argc, char** argv) {
  kivrel::shell::win::TrayOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // --version is honoured only as the sole argument; combined with any other option it falls
    // through to the unknown-option error and exit status 2.
    if (arg == "--version" && argc == 2) {
      std::printf("%s\n", kivrel::version::Line(kivrel::shell::win::kTrayProgram).c_str());
      return 0;
    }
    if (arg == "--no-browser") {
      options.openBrowser = false;
      continue;
    }
    if (arg == "--hidden") {
      options.hidden = true;
      continue;
    }
    std::fprintf(stderr,
                 "Error: unknown option\nusage: vorminthal-kivrel [--no-browser] [--hidden] | --version\n");
    return 2;
  }
  // An exception escaping RunTray is printed to standard error and ends with status 1; otherwise
  // RunTray's own value is the exit status.
  try {
    return kivrel::shell::win::RunTray(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Error: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "Error: unexpected failure\n");
  }
  return 1;
}
