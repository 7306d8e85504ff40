// A private session bus for one test and fakes of the two desktop services
// the program talks to. The bus has no service activation, so nothing real
// answers on it; the fakes are served from the test process over GDBus and
// record what the program asks of them.
#pragma once

#include <gio/gio.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kivrel::testing {

class SessionBus {
 public:
  // Starts a dbus-daemon listening in `dir`; false when there is none.
  bool Start(const std::filesystem::path& dir);
  ~SessionBus();
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

struct NotifyCall {
  uint32_t id = 0;
  std::string summary;
  std::string body;
  std::vector<std::string> actions;  // key, label, key, label, ...
};

struct MenuEntry {
  int id = 0;
  std::string label;
  bool enabled = true;
};

// A connection to the bus with the chosen fakes on it: the notification
// service, the status notifier watcher; dispatched on a thread of its own.
class DesktopServices {
 public:
  DesktopServices(const std::string& address, bool notifications, bool watcher);
  ~DesktopServices();
  DesktopServices(const DesktopServices&) = delete;
  DesktopServices& operator=(const DesktopServices&) = delete;

  // The connection is up and the chosen services own their names.
  bool ok() const { return ok_; }

  std::vector<NotifyCall> Notifications();
  // What a notification server sends when the user clicks a notification.
  void InvokeAction(uint32_t id, const std::string& action);

  // The item registered with the watcher, as its bus name and object path.
  std::optional<std::pair<std::string, std::string>> Item();
  // One string property of the registered item ("" when it cannot be read).
  std::string ItemProperty(const std::string& name);
  // The item's menu, top level, separators left out.
  std::vector<MenuEntry> Menu();
  // What a tray host sends when the user picks the entry.
  bool ClickMenu(int id);

  // For the bus's callbacks, on the services' thread.
  void HandleNotify(GVariant* parameters, GDBusMethodInvocation* invocation);
  void HandleRegisterItem(const char* sender, GVariant* parameters);

 private:
  bool requestName(const char* name);
  GVariant* callItem(const std::string& path, const char* interface, const char* method, GVariant* args,
                     const char* replyType);

  bool serve(const char* xml, const char* path, const char* name);

  bool ok_ = false;
  GDBusConnection* connection_ = nullptr;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  std::vector<unsigned> registrations_;
  std::mutex mu_;
  std::vector<NotifyCall> notifications_;
  std::optional<std::pair<std::string, std::string>> item_;
};

}  // namespace kivrel::testing
