// The first line a child program writes to a pipe, such as the display number
// or bus address a server prints once it is ready.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

namespace kivrel::testing {

// Reads up to the first newline, without it; nothing when the line does not
// come whole within `limit`. Closes `fd`.
inline std::optional<std::string> ReadFirstLine(int fd, std::chrono::seconds limit) {
  std::string line;
  pollfd p{fd, POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline && line.find('\n') == std::string::npos) {
    if (poll(&p, 1, 500) <= 0) continue;
    char c;
    if (read(fd, &c, 1) != 1) break;
    line.push_back(c);
  }
  close(fd);
  if (line.empty() || line.back() != '\n') return std::nullopt;
  line.pop_back();
  return line;
}

}  // namespace kivrel::testing
