/*
 * Starts a private dbus-daemon and fakes the desktop notification service and the tray watcher on
 * it, so that tests can see what the program sends. SessionBus::Start writes a bus configuration,
 * forks the daemon and reads the bus address back through a pipe; the destructor stops the daemon
 * again. DesktopServices connects to that address and registers the chosen fake objects on its own
 * GMainContext. That context runs on its own thread, so incoming calls are answered while the test
 * thread blocks. Recorded notifications and the registered item are shared between the two threads
 * under mu_, and the test thread calls back into the program's item over the same connection.
 */
#include "session_bus.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "support/pipe_line.h"

namespace kivrel::testing {
namespace {

// A session bus that lets anyone own and call anything and starts nothing.
constexpr char kBusConfig[] =
    R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=@DIR@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// Introspection data for the fake notification service. Only the methods OnMethodCall handles get
// real replies; the others return an empty reply.
constexpr char kNotificationsXml[] = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)";

// Introspection data for the fake tray watcher; OnGetProperty answers its properties.
constexpr char kWatcherXml[] = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

constexpr char kNotificationsPath[] = "/org/freedesktop/Notifications";
constexpr char kNotificationsName[] = "org.freedesktop.Notifications";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";
// Bounds every synchronous call at 10 s, so a hung program fails the test instead of hanging it.
constexpr int kCallTimeoutMs = 10000;

// Gives "" for null or non-string values, so callers need no type check.
std::string Text(GVariant* v) {
  return v && g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) ? g_variant_get_string(v, nullptr) : "";
}

void OnMethodCall(GDBusConnection*, const char* sender, const char*, const char* interface,
                  const char* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data);
GVariant* OnGetProperty(GDBusConnection*, const char*, const char*, const char*, const char* property,
                        GError**, gpointer data);

// Only method calls and property reads are handled, with no property writes. The user data passed
// at registration is the DesktopServices.
const GDBusInterfaceVTable kVTable = {OnMethodCall, OnGetProperty, nullptr, {}};

}  // namespace

// --- SessionBus -----------------------------------------------------------------

bool SessionBus::Start(const std::filesystem::path& dir) {
  std::string config = kBusConfig;
  // 5 is the length of "@DIR@"; the bus listens on a socket created in dir.
  config.replace(config.find("@DIR@"), 5, dir.string());
  std::filesystem::path configFile = dir / "bus.conf";
  std::ofstream(configFile) << config;
  // A missing daemon gives false, which the test turns into a skip.
  if (access("/usr/bin/dbus-daemon", X_OK) != 0) return false;
  int fds[2];
  if (pipe(fds) != 0) return false;
  pid_ = fork();
  if (pid_ == 0) {
    close(fds[0]);
    // The daemon writes its address to the pipe's write end, named by its descriptor number, which
    // the child keeps across exec.
    std::string print = "--print-address=" + std::to_string(fds[1]);
    std::string configArg = "--config-file=" + configFile.string();
    // Its complaints about resource limits are no concern of the tests.
    int null = open("/dev/null", O_WRONLY);
    // Only stderr goes to /dev/null; stdout stays unchanged.
    if (null >= 0) dup2(null, 2);
    execl("/usr/bin/dbus-daemon", "dbus-daemon", configArg.c_str(), "--nofork", print.c_str(), nullptr);
    // _exit skips the parent's atexit handlers and destructors in the child if exec fails.
    _exit(127);
  }
  // With the parent's copy of the write end closed, a child that dies leaves the reader at end of
  // file instead of blocked.
  close(fds[1]);
  // Waits up to 30 s for the one line holding the address that clients put in
  // DBUS_SESSION_BUS_ADDRESS.
  auto line = ReadFirstLine(fds[0], std::chrono::seconds(30));
  if (!line) return false;
  address_ = *line;
  return true;
}

// pid_ is positive only after a successful fork, so a daemon whose address never arrived is still
// stopped and reaped here.
SessionBus::~SessionBus() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

// --- DesktopServices ---------------------------------------------------------------

namespace {

void OnMethodCall(GDBusConnection*, const char* sender, const char*, const char* interface,
                  const char* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                  gpointer data) {
  auto* self = static_cast<DesktopServices*>(data);
  std::string_view iface = interface, name = method;
  if (iface == kNotificationsName && name == "Notify") {
    self->HandleNotify(parameters, invocation);
  } else if (iface == kNotificationsName && name == "GetCapabilities") {
    // Advertising "actions" lets the program attach buttons such as "default", which InvokeAction
    // later fires.
    const char* caps[] = {"actions", "body", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
  } else if (iface == kNotificationsName && name == "GetServerInformation") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "test", "1", "1.2"));
  } else if (iface == kWatcherName && name == "RegisterStatusNotifierItem") {
    // The caller gets an empty reply once the item is recorded.
    self->HandleRegisterItem(sender, parameters);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else {
    // CloseNotification, RegisterStatusNotifierHost and any other method get an empty reply.
    // Closing does not remove a recorded notification.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

GVariant* OnGetProperty(GDBusConnection*, const char*, const char*, const char*, const char* property,
                        GError**, gpointer data) {
  auto* self = static_cast<DesktopServices*>(data);
  std::string_view name = property;
  // Always claims a tray host, so with the watcher served the program believes it can show its
  // item.
  if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
  if (name == "ProtocolVersion") return g_variant_new_int32(0);
  if (name == "RegisteredStatusNotifierItems") {
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    // The single tracked item is reported as its bus name followed directly by its path.
    if (auto item = self->Item()) g_variant_builder_add(&items, "s", (item->first + item->second).c_str());
    return g_variant_builder_end(&items);
  }
  // Unknown properties yield null.
  return nullptr;
}

}  // namespace

DesktopServices::DesktopServices(const std::string& address, bool notifications, bool watcher) {
  GError* error = nullptr;
  // On failure connection_ stays null, ok_ becomes false and the error is dropped.
  connection_ = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_clear_error(&error);
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  // Objects are dispatched on the context that is the thread's default while
  // they are registered: the services' own, before its thread takes it.
  g_main_context_push_thread_default(context_);
  // Short-circuits, so a failed connection registers nothing and a failed first service skips the
  // second.
  ok_ = connection_ != nullptr &&
        (!notifications || serve(kNotificationsXml, kNotificationsPath, kNotificationsName)) &&
        (!watcher || serve(kWatcherXml, kWatcherPath, kWatcherName));
  g_main_context_pop_thread_default(context_);
  // The loop runs until the destructor quits it, and it dispatches every call to the registered
  // objects.
  thread_ = std::thread([this] {
    g_main_context_push_thread_default(context_);
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
  });
}

DesktopServices::~DesktopServices() {
  // Objects are unregistered and the loop stopped and joined before the connection closes, so no
  // handler runs on a destroyed object.
  for (unsigned id : registrations_) g_dbus_connection_unregister_object(connection_, id);
  g_main_loop_quit(loop_);
  thread_.join();
  if (connection_) {
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

bool DesktopServices::requestName(const char* name) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", name, 4u /* do not queue */), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
      kCallTimeoutMs, nullptr, &error);
  g_clear_error(&error);
  if (!reply) return false;
  uint32_t result = 0;
  g_variant_get(reply, "(u)", &result);
  g_variant_unref(reply);
  // Any other reply, such as the name being taken, counts as failure.
  return result == 1;  // primary owner
}

bool DesktopServices::serve(const char* xml, const char* path, const char* name) {
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
  if (!info) return false;
  // Only the first interface is used; each XML here declares exactly one.
  unsigned id = g_dbus_connection_register_object(connection_, path, info->interfaces[0], &kVTable, this,
                                                  nullptr, nullptr);
  g_dbus_node_info_unref(info);
  if (id == 0) return false;
  registrations_.push_back(id);
  // The name is requested only after the object exists, so callers who find the name also find the
  // object.
  return requestName(name);
}

void DesktopServices::HandleNotify(GVariant* parameters, GDBusMethodInvocation* invocation) {
  const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
  uint32_t replaces = 0;
  int32_t timeout = 0;
  GVariantIter* actions = nullptr;
  GVariant* hints = nullptr;
  // The & formats borrow strings from parameters, which are valid only during this call, so
  // summary and body are copied below. Hints are taken as a reference, released below, and the
  // timeout is read but not used.
  g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                &timeout);
  NotifyCall call;
  call.summary = summary;
  call.body = body;
  const char* action = nullptr;
  while (g_variant_iter_next(actions, "&s", &action)) call.actions.emplace_back(action);
  g_variant_iter_free(actions);
  g_variant_unref(hints);
  {
    std::lock_guard lock(mu_);
    // A new notification gets its 1-based position, so the third call gets id 3. A replacing one
    // keeps the id it replaces but is still appended as a separate entry.
    call.id = replaces != 0 ? replaces : static_cast<uint32_t>(notifications_.size() + 1);
    notifications_.push_back(call);
  }
  // The program uses the returned id to match ActionInvoked signals sent by InvokeAction.
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", call.id));
}

void DesktopServices::HandleRegisterItem(const char* sender, GVariant* parameters) {
  const char* service = nullptr;
  g_variant_get(parameters, "(&s)", &service);
  // Items name either their object path (on the caller's connection) or a bus name.
  std::pair<std::string, std::string> item =
      service[0] == '/' ? std::pair<std::string, std::string>(sender, service)
                        : std::pair<std::string, std::string>(service, "/StatusNotifierItem");
  std::lock_guard lock(mu_);
  // A later registration replaces the earlier one; only one item is tracked.
  item_ = item;
}

std::vector<NotifyCall> DesktopServices::Notifications() {
  std::lock_guard lock(mu_);
  // Returns a copy, so the caller can iterate without the lock while the service thread appends.
  return notifications_;
}

void DesktopServices::InvokeAction(uint32_t id, const std::string& action) {
  // A null destination broadcasts the signal, and the flush makes sure it has left before the test
  // waits for its effect.
  g_dbus_connection_emit_signal(connection_, nullptr, kNotificationsPath, kNotificationsName, "ActionInvoked",
                                g_variant_new("(us)", id, action.c_str()), nullptr);
  g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
}

std::optional<std::pair<std::string, std::string>> DesktopServices::Item() {
  std::lock_guard lock(mu_);
  return item_;
}

GVariant* DesktopServices::callItem(const std::string& path, const char* interface, const char* method,
                                    GVariant* args, const char* replyType) {
  auto item = Item();
  if (!item) {
    // The floating args would otherwise leak, because the call that would consume them never
    // happens.
    if (args) g_variant_unref(g_variant_ref_sink(args));
    return nullptr;
  }
  GError* error = nullptr;
  // Goes to the item's bus name at the given path, which may be the item itself or its menu.
  GVariant* reply = g_dbus_connection_call_sync(connection_, item->first.c_str(), path.c_str(), interface,
                                                method, args, G_VARIANT_TYPE(replyType),
                                                G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  g_clear_error(&error);
  return reply;
}

std::string DesktopServices::ItemProperty(const std::string& name) {
  auto item = Item();
  if (!item) return "";
  GVariant* reply = callItem(item->second, "org.freedesktop.DBus.Properties", "Get",
                             g_variant_new("(ss)", "org.kde.StatusNotifierItem", name.c_str()), "(v)");
  if (!reply) return "";
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  std::string out = Text(value);
  // The Menu property is an object path, which Text rejects, so it is read here as well.
  if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH))
    out = g_variant_get_string(value, nullptr);
  if (value) g_variant_unref(value);
  g_variant_unref(reply);
  return out;
}

std::vector<MenuEntry> DesktopServices::Menu() {
  std::vector<MenuEntry> entries;
  // Empty when there is no item or it has no menu.
  std::string menuPath = ItemProperty("Menu");
  if (menuPath.empty()) return entries;
  const char* none[] = {nullptr};
  // GetLayout(parent 0, depth 1, all properties) returns the revision and the root as (id,
  // properties, children); depth 1 lists only the top-level entries.
  GVariant* reply = callItem(menuPath, "com.canonical.dbusmenu", "GetLayout",
                             g_variant_new("(ii^as)", 0, 1, none), "(u(ia{sv}av))");
  if (!reply) return entries;
  // Child 1 of the reply is the root tuple; child 2 of the root holds its children, each wrapped
  // in a variant.
  GVariant* root = g_variant_get_child_value(reply, 1);
  GVariant* children = g_variant_get_child_value(root, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    MenuEntry entry;
    GVariant* props = nullptr;
    // The nullptr skips the grandchildren.
    g_variant_get(child, "(i@a{sv}av)", &entry.id, &props, nullptr);
    const char* type = nullptr;
    bool separator = g_variant_lookup(props, "type", "&s", &type) && std::string_view(type) == "separator";
    const char* label = nullptr;
    if (g_variant_lookup(props, "label", "&s", &label)) entry.label = label;
    gboolean enabled = TRUE;
    // An absent "enabled" leaves the MenuEntry default.
    if (g_variant_lookup(props, "enabled", "b", &enabled)) entry.enabled = enabled;
    gboolean visible = TRUE;
    g_variant_lookup(props, "visible", "b", &visible);
    // Separators and hidden entries are dropped, so label lists match what a user would see.
    if (!separator && visible) entries.push_back(entry);
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(reply);
  return entries;
}

bool DesktopServices::ClickMenu(int id) {
  std::string menuPath = ItemProperty("Menu");
  if (menuPath.empty()) return false;
  GVariant* reply = callItem(menuPath, "com.canonical.dbusmenu", "Event",
                             g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), "()");
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

}  // namespace kivrel::testing
