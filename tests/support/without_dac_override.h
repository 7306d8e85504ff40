// Running code as a normal user would meet the file system, from a test that
// may run as root.
#pragma once

#ifndef _WIN32
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <thread>

namespace kivrel::testing {

// Runs `fn` on a thread of its own whose effective capabilities lack those
// that let root read and search any directory, so permission bits apply as
// they do for a normal user. False when they could not be dropped (then `fn`
// did not run).
template <typename F>
bool runWithoutDacOverride(F&& fn) {
#ifdef _WIN32
  (void)fn;
  return false;  // no permission bits to test
#else
  bool ran = false;
  std::thread worker([&] {
    if (::geteuid() == 0) {
      __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
      __user_cap_data_struct data[2]{};
      if (::syscall(SYS_capget, &header, data) != 0) return;
      data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
      // Capabilities are per thread at the system call level: only this one changes.
      if (::syscall(SYS_capset, &header, data) != 0) return;
    }
    ran = true;
    fn();
  });
  worker.join();
  return ran;
#endif
}

}  // namespace kivrel::testing
