#include "shell/gtk/tray.h"

#include <dlfcn.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <cstdlib>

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
  GObject* indicator = nullptr;
  GtkWidget* menu = nullptr;
  std::function<void()> onShow;
  std::function<void()> onQuit;
  TrayActions actions;
  IndicatorSetIcon setIcon = nullptr;
  std::string iconName;
  GtkWidget* pauseItem = nullptr;

  ~Impl() {
    if (indicator) g_object_unref(indicator);
    if (menu) {
      gtk_widget_destroy(menu);
      g_object_unref(menu);
    }
    // The library stays loaded: GTypes it registered cannot be unloaded.
  }
};

std::unique_ptr<Tray> Tray::Create(const std::string& iconName, const std::string& title,
                                   std::function<void()> onShow, std::function<void()> onQuit,
                                   TrayActions actions) {
  if (!SessionBusAvailable()) return nullptr;
  void* library = dlopen("libayatana-appindicator3.so.1", RTLD_LAZY | RTLD_LOCAL);
  if (!library) return nullptr;
  auto newIndicator = reinterpret_cast<IndicatorNew>(dlsym(library, "app_indicator_new"));
  auto setStatus = reinterpret_cast<IndicatorSetStatus>(dlsym(library, "app_indicator_set_status"));
  auto setMenu = reinterpret_cast<IndicatorSetMenu>(dlsym(library, "app_indicator_set_menu"));
  auto setTitle = reinterpret_cast<IndicatorSetTitle>(dlsym(library, "app_indicator_set_title"));
  if (!newIndicator || !setStatus || !setMenu) return nullptr;

  std::unique_ptr<Tray> tray(new Tray());
  tray->impl_ = std::make_unique<Impl>();
  Impl& impl = *tray->impl_;
  impl.library = library;
  impl.onShow = std::move(onShow);
  impl.onQuit = std::move(onQuit);
  impl.actions = std::move(actions);
  impl.iconName = iconName;
  impl.setIcon = reinterpret_cast<IndicatorSetIcon>(dlsym(library, "app_indicator_set_icon_full"));
  impl.indicator =
      static_cast<GObject*>(newIndicator("vorminthal-kivrel", iconName.c_str(), kCategoryApplicationStatus));
  if (!impl.indicator) return nullptr;

  impl.menu = gtk_menu_new();
  g_object_ref_sink(impl.menu);
  GtkWidget* show = gtk_menu_item_new_with_label("Show Window");
  GtkWidget* quit = gtk_menu_item_new_with_label("Quit Vorminthal Kivrel");
  g_signal_connect(show, "activate",
                   G_CALLBACK(+[](GtkMenuItem*, gpointer data) { static_cast<Impl*>(data)->onShow(); }),
                   &impl);
  g_signal_connect(quit, "activate",
                   G_CALLBACK(+[](GtkMenuItem*, gpointer data) { static_cast<Impl*>(data)->onQuit(); }),
                   &impl);
  gtk_menu_shell_append(GTK_MENU_SHELL(impl.menu), show);
  if (impl.actions.syncNow) {
    GtkWidget* sync = gtk_menu_item_new_with_label("Sync Now");
    g_signal_connect(
        sync, "activate",
        G_CALLBACK(+[](GtkMenuItem*, gpointer data) { static_cast<Impl*>(data)->actions.syncNow(); }), &impl);
    gtk_menu_shell_append(GTK_MENU_SHELL(impl.menu), sync);
  }
  if (impl.actions.togglePause) {
    impl.pauseItem = gtk_menu_item_new_with_label("Pause Syncing");
    g_signal_connect(impl.pauseItem, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                       static_cast<Impl*>(data)->actions.togglePause();
                     }),
                     &impl);
    gtk_menu_shell_append(GTK_MENU_SHELL(impl.menu), impl.pauseItem);
  }
  gtk_menu_shell_append(GTK_MENU_SHELL(impl.menu), quit);
  gtk_widget_show_all(impl.menu);
  setMenu(impl.indicator, GTK_MENU(impl.menu));
  if (setTitle) setTitle(impl.indicator, title.c_str());
  setStatus(impl.indicator, kStatusActive);
  return tray;
}

void Tray::SetState(const std::string& state) {
  Impl& impl = *impl_;
  if (impl.pauseItem) {
    gtk_menu_item_set_label(GTK_MENU_ITEM(impl.pauseItem),
                            state == "paused" ? "Resume Syncing" : "Pause Syncing");
  }
  if (!impl.setIcon) return;
  // Standard theme icons mark the states other than idle.
  const char* icon = state == "syncing"  ? "view-refresh"
                     : state == "paused" ? "media-playback-pause"
                     : state == "error"  ? "dialog-error"
                                         : impl.iconName.c_str();
  impl.setIcon(impl.indicator, icon, state.c_str());
}

Tray::~Tray() = default;

}  // namespace kivrel::shell
