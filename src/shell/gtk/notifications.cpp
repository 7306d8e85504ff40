// Desktop notifications and tray entries. libnotify is loaded at run time,
// like the indicator library: without it, or without a session bus, a
// notification is only the log line the application wrote anyway.
#include <dlfcn.h>

#include <fmt/format.h>

#include "shell/gtk/desktop_ui.h"
#include "shell/texts/shell_texts.h"

namespace kivrel::shell {
namespace {

using NotifyInit = gboolean (*)(const char* appName);
using NotificationNew = void* (*)(const char* summary, const char* body, const char* icon);
using NotificationShow = gboolean (*)(void* notification, GError** error);
using ActionCallback = void (*)(void* notification, char* action, gpointer data);
using NotificationAddAction = void (*)(void* notification, const char* action, const char* label,
                                       ActionCallback callback, gpointer data, GDestroyNotify free);

struct Notifier {
  NotificationNew create = nullptr;
  NotificationShow show = nullptr;
  NotificationAddAction addAction = nullptr;
};

const Notifier* loadNotifier(const std::string& appName) {
  static const Notifier* loaded = [&]() -> const Notifier* {
    if (!g_getenv("DBUS_SESSION_BUS_ADDRESS")) return nullptr;
    void* library = dlopen("libnotify.so.4", RTLD_LAZY | RTLD_LOCAL);
    if (!library) return nullptr;
    auto init = reinterpret_cast<NotifyInit>(dlsym(library, "notify_init"));
    static Notifier n;
    n.create = reinterpret_cast<NotificationNew>(dlsym(library, "notify_notification_new"));
    n.show = reinterpret_cast<NotificationShow>(dlsym(library, "notify_notification_show"));
    n.addAction = reinterpret_cast<NotificationAddAction>(dlsym(library, "notify_notification_add_action"));
    if (!init || !n.create || !n.show || !init(appName.c_str())) return nullptr;
    return &n;
  }();
  return loaded;
}

}  // namespace

void CallFromTray(Ui* ui, const char* method) {
  auto call = ui->options->call;
  if (!call) return;
  (void)ui->tasks->Spawn(std::string("tray ") + method,
                         [call, name = std::string(method)] { (void)call(name, nlohmann::json::array()); });
}

void ShowNotification(Ui* ui, app::Notice notice, const std::string& detail, int64_t count, int64_t total) {
  // Worded here, on the UI thread, in the language the page shows now.
  const auto [title, body] = NoticeFor(ui->language, notice, detail, count, total);
  ShowNotificationText(ui, title, body);
}

void ShowNotificationText(Ui* ui, const std::string& title, const std::string& body) {
  const Notifier* n = loadNotifier(ui->options->title);
  if (!n) {
    Trace(ui->options->trace, fmt::format("notification unavailable {}", title));
    return;
  }
  void* notification = n->create(title.c_str(), body.c_str(), ui->options->iconName.c_str());
  if (!notification) return;
  if (n->addAction) {
    n->addAction(
        notification, "default", std::string(TextsFor(ui->language).show).c_str(),
        +[](void*, char*, gpointer data) { static_cast<Ui*>(data)->ShowSection("folders"); }, ui, nullptr);
  }
  GError* error = nullptr;
  const bool shown = n->show(notification, &error);
  Trace(ui->options->trace, fmt::format("notification {} {}", shown ? "shown" : "failed", title));
  if (error) g_error_free(error);
  // The server keeps the notification; the object stays for its action.
}

}  // namespace kivrel::shell
