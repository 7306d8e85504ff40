// The system's own thread, not the MinGW threads library's: that library
// (10.0) now and then never runs, or crashes starting, a detached thread
// while others start and end around it.
//
// A thread whose work is done may still be on its way out when the program
// exits, and under Wine a test process that had passed was once killed right
// then. So the handles are kept, and a normal exit waits briefly for the
// threads to be gone; one still working after that ends with the process.
#include <process.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "common/detached_thread.h"
#include "common/os_error.h"

namespace kivrel {
namespace {

constexpr DWORD kExitWaitMs = 2000;

class Threads {
 public:
  static Threads& Get() {
    // Never destroyed: threads may still start while statics go.
    static Threads* threads = [] {
      auto* t = new Threads();
      std::atexit([] { Get().awaitAll(); });
      return t;
    }();
    return *threads;
  }

  // Keeps the handle of a started thread; closes those of threads gone.
  void add(HANDLE handle) {
    std::lock_guard lock(mu_);
    std::erase_if(handles_, [](HANDLE h) {
      if (WaitForSingleObject(h, 0) != WAIT_OBJECT_0) return false;
      CloseHandle(h);
      return true;
    });
    handles_.push_back(handle);
  }

 private:
  void awaitAll() {
    std::vector<HANDLE> handles;
    {
      std::lock_guard lock(mu_);
      handles.swap(handles_);
    }
    const ULONGLONG deadline = GetTickCount64() + kExitWaitMs;
    for (size_t i = 0; i < handles.size(); i += MAXIMUM_WAIT_OBJECTS) {
      const ULONGLONG now = GetTickCount64();
      const auto left = static_cast<DWORD>(now < deadline ? deadline - now : 0);
      const auto count = static_cast<DWORD>(std::min<size_t>(MAXIMUM_WAIT_OBJECTS, handles.size() - i));
      (void)WaitForMultipleObjects(count, handles.data() + i, TRUE, left);
    }
    for (HANDLE h : handles) CloseHandle(h);
  }

  std::mutex mu_;
  std::vector<HANDLE> handles_;
};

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
  Threads::Get().add(reinterpret_cast<HANDLE>(handle));
  return {};
}

}  // namespace kivrel
