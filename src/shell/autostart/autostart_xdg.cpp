// A desktop entry in $XDG_CONFIG_HOME/autostart, which desktop sessions run
// at login.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "common/atomic_file.h"
#include "common/os_error.h"
#include "shell/autostart/autostart.h"

namespace kivrel::shell::autostart {
namespace {

constexpr char kEntryName[] = "vorminthal-kivrel.desktop";

Result<std::string> AutostartDir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/autostart";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.config/autostart";
  return Fail("no home folder to keep the login entry in (HOME is not set)");
}

// One argument of Exec, quoted as desktop entries require: inside double
// quotes, `"`, `` ` ``, `$` and `\` take a backslash; `%` is doubled since
// Exec expands field codes.
std::string QuoteArgument(const std::string& arg) {
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
    if (c == '%') out += '%';
  }
  out += '"';
  // The entry's value escapes apply on top of the quoting.
  std::string escaped;
  for (char c : out) {
    if (c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

}  // namespace

Result<bool> Enabled() {
  KIVREL_TRY_ASSIGN(auto dir, AutostartDir());
  std::ifstream in(dir + "/" + kEntryName);
  if (!in) return false;
  // Sessions skip an entry that is hidden or switched off in its own keys.
  for (std::string line; std::getline(in, line);) {
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
  }
  return true;
}

Status Enable(const std::vector<std::string>& command) {
  if (command.empty()) return Fail("no command to start at login");
  KIVREL_TRY_ASSIGN(auto dir, AutostartDir());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return Fail(ErrnoError("mkdir", dir, errno));
  std::string exec;
  for (const auto& arg : command) {
    if (arg.find_first_of("\n\r") != std::string::npos)
      return Fail("a login command cannot hold a line break");
    exec += (exec.empty() ? "" : " ") + QuoteArgument(arg);
  }
  std::ostringstream entry;
  entry << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Name=Vorminthal Kivrel\n"
        << "Comment=Keeps folders in step with Tarnwick collections\n"
        << "Exec=" << exec << "\n"
        << "Icon=vorminthal-kivrel\n"
        << "Terminal=false\n"
        << "X-GNOME-Autostart-enabled=true\n";
  return WriteFileAtomic(dir + "/" + kEntryName, entry.str(), 0644);
}

Status Disable() {
  KIVREL_TRY_ASSIGN(auto dir, AutostartDir());
  std::string path = dir + "/" + kEntryName;
  if (std::remove(path.c_str()) != 0 && errno != ENOENT) return Fail(ErrnoError("remove", path, errno));
  return {};
}

}  // namespace kivrel::shell::autostart
