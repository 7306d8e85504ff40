#include "shell/gtk/tray.h"

#include <dlfcn.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string_view>

#include "shell/texts/shell_texts.h"

namespace kivrel::shell {
namespace {

// The few entry points of the indicator library we use, with its enum values
// for an application-status item that is shown.
using IndicatorNew = void* (*)(const char* id, const char* iconName, int category);
using IndicatorSetStatus = void (*)(void* indicator, int status);
using IndicatorSetMenu = void (*)(void* indicator, GtkMenu* menu);
using IndicatorSetTitle = void (*)(void* indicator, const char* title);
using IndicatorSetIcon = void (*)(void* indicator, const char* iconName, const char* description);
constexpr int kCategoryApplicationStatus = 0;
constexpr int kStatusActive = 1;

// The indicator speaks D-Bus; without a session bus it would only complain.
bool SessionBusAvailable() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  struct stat st {};
  return stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

struct Tray::Impl {
  void* library = nullptr;
  GDBusConnection* bus = nullptr;
  GObject* indicator = nullptr;
  GtkWidget* menu = nullptr;
  std::function<void()> onShow;
  std::function<void()> onQuit;
  std::function<void()> onRegistered;
  TrayActions actions;
  IndicatorSetIcon setIcon = nullptr;
  IndicatorSetTitle setTitle = nullptr;
  std::string iconName;
  app::TrayStatus status;
  std::string language;
  GtkWidget* showItem = nullptr;
  GtkWidget* syncItem = nullptr;
  GtkWidget* pauseItem = nullptr;
  GtkWidget* quitItem = nullptr;

  // The callbacks live in this object, which outlives the menu's items.
  GtkWidget* addItem(std::function<void()>* action) {
    GtkWidget* item = gtk_menu_item_new_with_label("");
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                       (*static_cast<std::function<void()>*>(data))();
                     }),
                     action);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    return item;
  }

  // Labels, sensitivity and tooltip from the language and the status.
  void relabel() {
    const std::string& state = status.state;
    const ShellTexts& texts = TextsFor(language);
    auto label = [](GtkWidget* item, std::string_view text) {
      if (item) gtk_menu_item_set_label(GTK_MENU_ITEM(item), std::string(text).c_str());
    };
    label(showItem, texts.showWindow);
    label(syncItem, texts.syncNow);
    label(pauseItem, state == "paused" ? texts.resume : texts.pause);
    label(quitItem, texts.quit);
    if (syncItem) gtk_widget_set_sensitive(syncItem, state != "paused");
    // The library offers no tooltip of its own; hosts show the title instead.
    if (setTitle) setTitle(indicator, TrayTooltip(language, status).c_str());
  }

  ~Impl() {
    if (indicator) g_object_unref(indicator);
    if (bus) g_object_unref(bus);
    if (menu) {
      gtk_widget_destroy(menu);
      g_object_unref(menu);
    }
    // The library stays loaded: GTypes it registered cannot be unloaded.
  }
};

std::unique_ptr<Tray> Tray::Create(const std::string& iconName, std::function<void()> onShow,
                                   std::function<void()> onQuit, TrayActions actions) {
  if (!SessionBusAvailable()) return nullptr;
  void* library = dlopen("libayatana-appindicator3.so.1", RTLD_LAZY | RTLD_LOCAL);
  if (!library) return nullptr;
  auto newIndicator = reinterpret_cast<IndicatorNew>(dlsym(library, "app_indicator_new"));
  auto setStatus = reinterpret_cast<IndicatorSetStatus>(dlsym(library, "app_indicator_set_status"));
  auto setMenu = reinterpret_cast<IndicatorSetMenu>(dlsym(library, "app_indicator_set_menu"));
  if (!newIndicator || !setStatus || !setMenu) return nullptr;
  // The indicator asks for the bus and looks for the tray host at the same
  // time; when the host's answer comes first it has no connection yet and the
  // item never shows. With the shared connection made here, the bus wins.
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_error_free(error);
    return nullptr;
  }

  std::unique_ptr<Tray> tray(new Tray());
  tray->impl_ = std::make_unique<Impl>();
  Impl& impl = *tray->impl_;
  impl.library = library;
  impl.bus = bus;
  impl.onShow = std::move(onShow);
  impl.onQuit = std::move(onQuit);
  impl.actions = std::move(actions);
  impl.iconName = iconName;
  impl.setIcon = reinterpret_cast<IndicatorSetIcon>(dlsym(library, "app_indicator_set_icon_full"));
  impl.setTitle = reinterpret_cast<IndicatorSetTitle>(dlsym(library, "app_indicator_set_title"));
  impl.indicator =
      static_cast<GObject*>(newIndicator("vorminthal-kivrel", iconName.c_str(), kCategoryApplicationStatus));
  if (!impl.indicator) return nullptr;

  g_signal_connect(impl.indicator, "connection-changed",
                   G_CALLBACK(+[](GObject*, gboolean connected, gpointer data) {
                     auto* self = static_cast<Impl*>(data);
                     if (connected && self->onRegistered) self->onRegistered();
                   }),
                   &impl);

  impl.menu = gtk_menu_new();
  g_object_ref_sink(impl.menu);
  impl.showItem = impl.addItem(&impl.onShow);
  if (impl.actions.syncNow) impl.syncItem = impl.addItem(&impl.actions.syncNow);
  if (impl.actions.togglePause) impl.pauseItem = impl.addItem(&impl.actions.togglePause);
  impl.quitItem = impl.addItem(&impl.onQuit);
  impl.relabel();
  gtk_widget_show_all(impl.menu);
  setMenu(impl.indicator, GTK_MENU(impl.menu));
  setStatus(impl.indicator, kStatusActive);
  return tray;
}

void Tray::SetStatus(const app::TrayStatus& status) {
  Impl& impl = *impl_;
  const bool newState = status.state != impl.status.state;
  impl.status = status;
  impl.relabel();
  if (!newState) return;
  const std::string& state = status.state;
  if (!impl.setIcon) return;
  // Standard theme icons mark the states other than idle.
  const char* icon = state == "syncing"  ? "view-refresh"
                     : state == "paused" ? "media-playback-pause"
                     : state == "error"  ? "dialog-error"
                                         : impl.iconName.c_str();
  impl.setIcon(impl.indicator, icon, state.c_str());
}

void Tray::SetLanguage(const std::string& language) {
  impl_->language = language;
  impl_->relabel();
}

bool Tray::Registered() const {
  GObject* indicator = impl_->indicator;
  if (!g_object_class_find_property(G_OBJECT_GET_CLASS(indicator), "connected")) return false;
  gboolean connected = FALSE;
  g_object_get(indicator, "connected", &connected, nullptr);
  return connected != FALSE;
}

void Tray::OnRegistered(std::function<void()> fn) { impl_->onRegistered = std::move(fn); }

Tray::~Tray() = default;

}  // namespace kivrel::shell
