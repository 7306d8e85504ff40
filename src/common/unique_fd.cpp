/*
 * Closing for UniqueFd through the platform's close call; -1 marks the absence of a descriptor.
 */
#include "common/unique_fd.h"

#ifdef _WIN32
#include <io.h>
#define KIVREL_CLOSE ::_close
#else
#include <unistd.h>
#define KIVREL_CLOSE ::close
#endif

namespace kivrel {

void UniqueFd::reset(int fd) {
  // Resetting to the descriptor already held must not close the one it then owns.
  if (fd_ >= 0 && fd_ != fd) KIVREL_CLOSE(fd_);
  fd_ = fd;
}

int UniqueFd::close() {
  const int fd = std::exchange(fd_, -1);
  return fd >= 0 ? KIVREL_CLOSE(fd) : 0;
}

}  // namespace kivrel
