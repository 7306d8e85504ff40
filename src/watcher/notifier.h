// Change notification for single directories (inotify on Linux,
// ReadDirectoryChangesW on Windows, one backend file each): directories are
// added and removed one by one; changes of their entries come out as a
// stream of events, failures as a stream of errors, both ending on Close.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "common/error.h"

namespace kivrel::watcher {

enum class Op : uint32_t {
  Create = 1u << 0,
  Write = 1u << 1,
  Remove = 1u << 2,
  Rename = 1u << 3,
  Chmod = 1u << 4,  // attribute change
};

struct Event {
  std::string Name;  // the watched directory's path joined with the entry's name
  uint32_t Ops = 0;  // bits of Op

  bool Has(Op op) const { return (Ops & static_cast<uint32_t>(op)) != 0; }
};

// One item of the notifier's streams.
struct EndOfStream {};  // closed, or the waiter's stop token fired
using Notification = std::variant<Event, Error, EndOfStream>;

class Notifier {
 public:
  static Result<std::shared_ptr<Notifier>> New();
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Registers one directory (not its subdirectories). Adding a path twice is
  // harmless. The error for the system's watch limit answers IsWatchLimit().
  // `here`, when given, names the same directory relative to the calling
  // thread's working directory (a shorter lookup); events still use `dir`.
  Status Add(const std::string& dir, const char* here = nullptr);
  Status Remove(const std::string& dir);
  // Unregisters every directory; failures are ignored.
  void RemoveAll();
  std::vector<std::string> WatchList() const;

  // Blocks until the next event or error, the notifier's close, or `stop`.
  // Meant for a single consumer task.
  Notification Next(const std::stop_token& stop = {});

  // Ends both streams; later Add calls fail. Safe from any task.
  void Close();

  // The texts of those two errors; each backend words its own.
  static const std::string_view kWatchLimitText;
  static const std::string_view kOverflowText;
  static bool IsWatchLimit(const Error& err);
  // The system dropped events: anything may have changed.
  static bool IsOverflow(const Error& err);

  // Makes Add fail as the system does at its watch limit once `n` directories
  // are watched; the real limit is machine-wide and not ours to lower.
  void SetWatchLimitForTesting(size_t n);
  // Hands the reader the system's queue-overflow report, as if events were lost.
  void InjectOverflowForTesting();

 private:
  struct Backend;  // the system's handles; defined by each platform's file
  explicit Notifier(std::unique_ptr<Backend> backend);
  void wake();  // ends a blocked Next's wait
  // EndOfStream once closed, else the next parsed item; nothing when none is left.
  std::optional<Notification> takeQueued();

  const std::unique_ptr<Backend> sys_;
  mutable std::mutex mu_;
  bool closed_ = false;
  std::unordered_map<int, std::string> paths_;  // watch id -> directory
  std::vector<Notification> pending_;           // parsed, not yet handed out
  size_t next_ = 0;
  size_t limit_ = 0;  // 0: only the system's limit applies
};

}  // namespace kivrel::watcher
