// The system's own thread, not the MinGW threads library's: that library
// (10.0) now and then never runs, or crashes starting, a detached thread
// while others start and end around it.
#include <process.h>
#include <windows.h>

#include <cerrno>
#include <memory>

#include "common/detached_thread.h"
#include "common/os_error.h"

namespace kivrel {
namespace {

unsigned __stdcall runDetached(void* arg) {
  std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(arg));
  (*fn)();
  return 0;
}

}  // namespace

Status StartDetachedThread(std::function<void()> fn) {
  auto owned = std::make_unique<std::function<void()>>(std::move(fn));
  const uintptr_t handle = _beginthreadex(nullptr, 0, runDetached, owned.get(), 0, nullptr);
  if (handle == 0) return Failf("failed to start a thread: {}", ErrnoText(errno));
  (void)owned.release();  // the thread owns it now
  CloseHandle(reinterpret_cast<HANDLE>(handle));
  return {};
}

}  // namespace kivrel
