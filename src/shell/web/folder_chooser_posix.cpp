/*
 * Runs zenity's directory picker as a child process, with its standard output sent into a pipe.
 * The parent reads the chosen path from that pipe until end of file, then reaps the child and
 * turns its exit status into a path, a cancellation or an error. HaveDisplay checks whether an X11
 * or Wayland display variable is set and not empty.
 */
#include "shell/web/folder_chooser.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "common/os_error.h"

extern char** environ;

namespace kivrel::shell {

bool HaveDisplay() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return (x != nullptr && *x != '\0') || (w != nullptr && *w != '\0');
}

// The desktop's folder chooser through zenity, when one is installed. No
// shell is involved: the title is one argument.
Result<std::string> ChooseFolder(std::string_view title) {
  int fds[2];
  if (pipe(fds) != 0) return Fail(ErrnoError("pipe", "", errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::string titleArg = fmt::format("--title={}", title);
  std::vector<std::string> args = {"zenity", "--file-selection", "--directory", titleArg};
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "zenity", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its own write end, or the read loop below would never see end of file.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return Fail("no folder chooser available");
  }
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Exit status 1 counts as the user cancelling; any other nonzero status, or a child killed by a
  // signal, is a failure.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 1) return std::string();  // cancelled
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return Fail("folder chooser failed");
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

}  // namespace kivrel::shell
