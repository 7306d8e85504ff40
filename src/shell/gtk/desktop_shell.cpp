#include "shell/gtk/desktop_shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "shell/gtk/page_scripts.h"
#include "shell/gtk/tray.h"
#include "shell/page/embedded_page.h"

namespace kivrel::shell {
namespace {

using Clock = std::chrono::steady_clock;
const Clock::time_point kProcessStart = Clock::now();

constexpr char kCallHandler[] = "kivrel";
constexpr char kTraceHandler[] = "kivrelTrace";

// JSON as a JavaScript literal. ASCII only, so no line separators can end up
// in the evaluated script; text that is not UTF-8 is replaced, not thrown.
std::string ToScriptLiteral(const nlohmann::json& value) {
  return value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

void Trace(bool on, std::string_view line) {
  if (!on) return;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - kProcessStart).count();
  fmt::print(stderr, "kivrel-trace {} +{}ms\n", line, ms);
  std::fflush(stderr);
}

// Every task the shell starts (startup hook, bound calls, menu actions), so
// that the end of the program can wait for them within a bound.
class Tasks : public std::enable_shared_from_this<Tasks> {
 public:
  void Spawn(std::function<void()> fn) {
    {
      std::lock_guard lock(mu_);
      ++live_;
    }
    std::thread([self = shared_from_this(), fn = std::move(fn)] {
      fn();
      std::lock_guard lock(self->mu_);
      if (--self->live_ == 0) self->cv_.notify_all();
    }).detach();
  }
  bool WaitIdle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [this] { return live_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int live_ = 0;
};

struct Ui;

// The way from any thread onto the UI thread: one FIFO of closures, drained
// by the GLib main loop, so replies, events and window operations keep the
// order in which they were posted. After Close() posts are dropped.
class UiQueue : public std::enable_shared_from_this<UiQueue> {
 public:
  using Fn = std::function<void(Ui&)>;

  void Post(Fn fn) {
    std::lock_guard lock(mu_);
    if (closed_) return;
    queue_.push_back(std::move(fn));
    if (scheduled_) return;
    scheduled_ = true;
    // Always through the loop, never run in place: a post from the UI thread
    // itself (a hook calling the shell) must not re-enter the queue.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, &UiQueue::Drain, new std::shared_ptr<UiQueue>(shared_from_this()),
                          [](gpointer p) { delete static_cast<std::shared_ptr<UiQueue>*>(p); });
    g_source_attach(source, nullptr);
    g_source_unref(source);
  }

  void Open(Ui* ui) { ui_ = ui; }
  void Close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    queue_.clear();
    ui_ = nullptr;
  }
  bool Closed() {
    std::lock_guard lock(mu_);
    return closed_;
  }

 private:
  static gboolean Drain(gpointer data) {
    auto& self = *static_cast<std::shared_ptr<UiQueue>*>(data);
    std::deque<Fn> batch;
    {
      std::lock_guard lock(self->mu_);
      batch.swap(self->queue_);
      self->scheduled_ = false;
    }
    for (auto& fn : batch) {
      if (self->ui_ == nullptr) break;
      fn(*self->ui_);
    }
    return G_SOURCE_REMOVE;
  }

  std::mutex mu_;
  std::deque<Fn> queue_;
  bool scheduled_ = false;
  bool closed_ = false;
  Ui* ui_ = nullptr;  // touched on the UI thread only
};

// One folder chooser the calling task waits for.
struct DialogWait {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::string path;
  void Finish(std::string chosen) {
    std::lock_guard lock(mu);
    if (done) return;
    done = true;
    path = std::move(chosen);
    cv.notify_all();
  }
};

// Everything GTK; used on the UI thread only.
struct Ui {
  DesktopOptions* options = nullptr;
  std::shared_ptr<UiQueue> queue;
  Tasks* tasks = nullptr;
  std::shared_ptr<app::Shell> shell;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::unique_ptr<Tray> tray;
  // Bumped whenever a new document replaces the page: replies to calls of an
  // earlier document are dropped.
  uint64_t generation = 0;
  bool quitting = false;
  std::vector<std::shared_ptr<DialogWait>> dialogs;

  void Eval(const std::string& script) {
    if (view == nullptr) return;
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }
  void Show() {
    gtk_widget_show(window);
    gtk_window_present(GTK_WINDOW(window));
  }
  void Restore() {
    gtk_window_deiconify(GTK_WINDOW(window));
    if (gtk_widget_get_visible(window)) gtk_window_present(GTK_WINDOW(window));
  }
  void Quit() {
    if (quitting) return;
    quitting = true;
    gtk_main_quit();
  }
  void RunCall(uint64_t id, std::string method, nlohmann::json args);
  void OpenFolderDialog(const std::string& title, std::shared_ptr<DialogWait> wait);
};

class GtkShell : public app::Shell {
 public:
  explicit GtkShell(std::shared_ptr<UiQueue> queue) : queue_(std::move(queue)) {}

  void EmitEvent(std::string_view name, const nlohmann::json& payload) override {
    std::string script = fmt::format("window.__kivrelBridge && window.__kivrelBridge.emit({}, {});",
                                     ToScriptLiteral(std::string(name)), ToScriptLiteral(payload));
    queue_->Post([script = std::move(script)](Ui& ui) { ui.Eval(script); });
  }
  void ShowWindow() override {
    queue_->Post([](Ui& ui) { ui.Show(); });
  }
  void HideWindow() override {
    queue_->Post([](Ui& ui) { gtk_widget_hide(ui.window); });
  }
  void RestoreWindow() override {
    queue_->Post([](Ui& ui) { ui.Restore(); });
  }
  void Quit() override {
    queue_->Post([](Ui& ui) { ui.Quit(); });
  }

  Result<std::string> OpenDirectoryDialog(std::string_view title) override {
    // The chooser lives on the UI thread; waiting for it there would hang.
    if (g_main_context_is_owner(g_main_context_default())) {
      return Fail("the folder chooser cannot be opened from the UI thread");
    }
    auto wait = std::make_shared<DialogWait>();
    queue_->Post([wait, title = std::string(title)](Ui& ui) { ui.OpenFolderDialog(title, wait); });
    std::unique_lock lock(wait->mu);
    while (!wait->cv.wait_for(lock, std::chrono::milliseconds(200), [&] { return wait->done; })) {
      // The window went away before the user answered: as if cancelled.
      if (queue_->Closed()) return std::string();
    }
    return wait->path;
  }

 private:
  std::shared_ptr<UiQueue> queue_;
};

void Ui::RunCall(uint64_t id, std::string method, nlohmann::json args) {
  auto call = options->call;
  auto q = queue;
  uint64_t gen = generation;
  bool trace = options->trace;
  tasks->Spawn([call, q, gen, id, trace, method = std::move(method), args = std::move(args)] {
    auto started = Clock::now();
    Result<nlohmann::json> result = Fail("no bound methods");
    if (call) result = call(method, args);
    std::string script = fmt::format(
        "window.__kivrelBridge && window.__kivrelBridge.settle({}, {}, {});", id, result ? "true" : "false",
        ToScriptLiteral(result ? *result : nlohmann::json(result.error().message())));
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    Trace(trace, fmt::format("call {} {} {}ms", method, result ? "ok" : "error", ms));
    q->Post([gen, script = std::move(script)](Ui& ui) {
      if (ui.generation == gen) ui.Eval(script);
    });
  });
}

void Ui::OpenFolderDialog(const std::string& title, std::shared_ptr<DialogWait> wait) {
  GtkWidget* dialog =
      gtk_file_chooser_dialog_new(title.c_str(), GTK_WINDOW(window), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                  "_Cancel", GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_create_folders(chooser, FALSE);
  gtk_file_chooser_set_show_hidden(chooser, FALSE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  dialogs.push_back(wait);
  struct Pending {
    Ui* ui;
    std::shared_ptr<DialogWait> wait;
  };
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
        auto* p = static_cast<Pending*>(data);
        std::string path;
        if (response == GTK_RESPONSE_ACCEPT) {
          if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
            path = name;
            g_free(name);
          }
        }
        p->wait->Finish(std::move(path));
        std::erase(p->ui->dialogs, p->wait);
        gtk_widget_destroy(GTK_WIDGET(d));
      }),
      new Pending{this, std::move(wait)},
      [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); }, GConnectFlags{});
  gtk_widget_show(dialog);
}

// --- Web view callbacks -----------------------------------------------------

void OnSchemeRequest(WebKitURISchemeRequest* request, gpointer data) {
  auto* ui = static_cast<Ui*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::string path = webkit_uri_scheme_request_get_path(request);
  const PageFile* file = nullptr;
  if (IsPageURI(uri ? uri : "")) {
    if (!path.empty() && path.front() == '/') path.erase(0, 1);
    if (path.empty()) path = "index.html";
    if (ui->options->findFile) file = ui->options->findFile(path);
  }
  if (file == nullptr) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", uri ? uri : "");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }

  GInputStream* stream = nullptr;
  gint64 size = 0;
  if (path == "index.html") {
    std::string html = WithContentSecurityPolicy(file->data);
    size = static_cast<gint64>(html.size());
    stream = g_memory_input_stream_new_from_data(g_memdup2(html.data(), html.size()), size, g_free);
  } else {
    // The embedded files live as long as the program.
    size = static_cast<gint64>(file->data.size());
    stream = g_memory_input_stream_new_from_data(file->data.data(), size, nullptr);
  }
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  // WebKit wants the bare media type here; with parameters it ignores it.
  std::string contentType(file->contentType.substr(0, file->contentType.find(';')));
  while (!contentType.empty() && contentType.back() == ' ') contentType.pop_back();
  webkit_uri_scheme_response_set_content_type(response, contentType.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy",
                              std::string(kContentSecurityPolicy).c_str());
  soup_message_headers_append(headers, "Content-Type", contentType.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// Only our own page may navigate the view; links elsewhere go to the user's
// browser when the user clicked them.
gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                        gpointer data) {
  auto* ui = static_cast<Ui*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string_view target = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && IsPageURI(target)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  if (IsExternalLink(target) && webkit_navigation_action_is_user_gesture(action)) {
    GError* error = nullptr;
    if (!gtk_show_uri_on_window(GTK_WINDOW(ui->window), uri, GDK_CURRENT_TIME, &error)) g_clear_error(&error);
  }
  Trace(ui->options->trace, fmt::format("navigation-refused {}", target));
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* ui = static_cast<Ui*>(data);
  if (event == WEBKIT_LOAD_COMMITTED) ++ui->generation;
  if (event == WEBKIT_LOAD_FINISHED) {
    const char* uri = webkit_web_view_get_uri(view);
    Trace(ui->options->trace, fmt::format("load-finished {}", uri ? uri : ""));
  }
}

void OnWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data) {
  auto* ui = static_cast<Ui*>(data);
  ++ui->generation;
  Trace(ui->options->trace, "web-process-terminated");
  if (!ui->quitting) webkit_web_view_reload(view);
}

std::string MessageText(WebKitJavascriptResult* result) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return {};
  gchar* text = jsc_value_to_string(value);
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

bool FromOurPage(Ui* ui) {
  const char* uri = ui->view ? webkit_web_view_get_uri(ui->view) : nullptr;
  return uri && IsPageURI(uri);
}

void OnCallMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* ui = static_cast<Ui*>(data);
  if (!FromOurPage(ui)) return;
  nlohmann::json message = nlohmann::json::parse(MessageText(result), nullptr, false);
  if (!message.is_object() || !message.contains("id") || !message["id"].is_number_unsigned()) return;
  uint64_t id = message["id"].get<uint64_t>();
  auto method = message.find("method");
  auto args = message.find("args");
  if (method == message.end() || !method->is_string()) {
    std::string script = fmt::format("window.__kivrelBridge.settle({}, false, \"invalid bridge call\");", id);
    ui->Eval(script);
    return;
  }
  ui->RunCall(id, method->get<std::string>(), args == message.end() ? nlohmann::json::array() : *args);
}

void OnTraceMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* ui = static_cast<Ui*>(data);
  if (!FromOurPage(ui)) return;
  nlohmann::json message = nlohmann::json::parse(MessageText(result), nullptr, false);
  if (!message.is_object()) return;
  // Members as JSON text, whatever their type: nothing here may throw.
  auto member = [&message](const char* key) {
    auto it = message.find(key);
    return it == message.end() ? std::string("null") : ToScriptLiteral(*it);
  };
  std::string kind = member("trace");
  if (kind == "\"first-paint\"") {
    Trace(true, fmt::format("first-paint {}", member("kind")));
  } else if (kind == "\"reply\"") {
    Trace(true, fmt::format("reply {} {} {}", member("id"), member("ok") == "true" ? "ok" : "error",
                            member("value")));
  } else if (kind == "\"text\"") {
    Trace(true, fmt::format("text {}", member("value")));
  } else if (kind == "\"event\"") {
    auto name = message.find("name");
    Trace(true, fmt::format("event {} {}",
                            name != message.end() && name->is_string() ? name->get<std::string>() : "",
                            member("value")));
  }
}

// Test commands, one per line on standard input:
//   call ID METHOD ARGS-JSON   calls the bound method from the page
//   listen NAME                reports every event NAME the page receives
//   text                       reports the page's visible text
//   emit NAME COUNT            sends COUNT events through the shell from a task
void RunTraceCommand(Ui* ui, std::string line);

gboolean OnTraceInput(GIOChannel* channel, GIOCondition condition, gpointer data) {
  auto* ui = static_cast<Ui*>(data);
  if ((condition & G_IO_IN) == 0) return G_SOURCE_REMOVE;
  // Several lines may arrive in one read; the channel buffers them, and the
  // descriptor will not wake us again for those.
  do {
    gchar* raw = nullptr;
    gsize length = 0;
    GIOStatus status = g_io_channel_read_line(channel, &raw, &length, nullptr, nullptr);
    if (status != G_IO_STATUS_NORMAL) {
      g_free(raw);
      return status == G_IO_STATUS_AGAIN ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
    }
    std::string line(raw, length);
    g_free(raw);
    RunTraceCommand(ui, std::move(line));
  } while (g_io_channel_get_buffer_condition(channel) & G_IO_IN);
  return G_SOURCE_CONTINUE;
}

void RunTraceCommand(Ui* ui, std::string line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  auto word = [&line]() {
    size_t space = line.find(' ');
    std::string w = line.substr(0, space);
    line = space == std::string::npos ? "" : line.substr(space + 1);
    return w;
  };
  std::string command = word();
  if (command == "call") {
    std::string id = word(), method = word();
    nlohmann::json args = nlohmann::json::parse(line.empty() ? "[]" : line, nullptr, false);
    if (!args.is_array()) args = nlohmann::json::array();
    ui->Eval(fmt::format("window.__kivrelTrace.call({}, {}, {});", ToScriptLiteral(id),
                         ToScriptLiteral(method), ToScriptLiteral(args)));
  } else if (command == "text") {
    ui->Eval("window.__kivrelTrace.text();");
  } else if (command == "listen") {
    ui->Eval(fmt::format("window.__kivrelTrace.listen({});", ToScriptLiteral(word())));
  } else if (command == "emit") {
    // COUNT events {"n": 0..COUNT-1}, sent one after another from one task.
    std::string name = word();
    int count = std::atoi(word().c_str());
    auto shell = ui->shell;
    ui->tasks->Spawn([shell, name, count] {
      for (int i = 0; i < count; ++i) shell->EmitEvent(name, nlohmann::json{{"n", i}});
    });
  }
}

// --- Window and menu --------------------------------------------------------

gboolean OnDeleteEvent(GtkWidget*, GdkEvent*, gpointer data) {
  auto* ui = static_cast<Ui*>(data);
  if (ui->quitting) return FALSE;
  if (ui->options->beforeClose && ui->options->beforeClose()) {
    Trace(ui->options->trace, "close-refused");
    return TRUE;
  }
  ui->Quit();
  return TRUE;
}

void QuitFromMenu(Ui* ui) {
  // The bound QuitApp stops the background trigger; the shell ends the run
  // itself as well, so the menu quits also before startup has given the
  // application object its shell.
  auto call = ui->options->call;
  auto q = ui->queue;
  ui->tasks->Spawn([call, q] {
    if (call) (void)call("QuitApp", nlohmann::json::array());
    q->Post([](Ui& u) { u.Quit(); });
  });
}

GtkWidget* BuildMenuBar(Ui* ui, GtkAccelGroup* accel) {
  GtkWidget* bar = gtk_menu_bar_new();
  GtkWidget* windowItem = gtk_menu_item_new_with_label("Window");
  GtkWidget* menu = gtk_menu_new();
  gtk_menu_set_accel_group(GTK_MENU(menu), accel);

  GtkWidget* show = gtk_menu_item_new_with_label("Show Window");
  gtk_widget_add_accelerator(show, "activate", accel, GDK_KEY_w,
                             static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK),
                             GTK_ACCEL_VISIBLE);
  g_signal_connect(show, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                     auto* u = static_cast<Ui*>(data);
                     u->Show();
                     u->Restore();
                   }),
                   ui);

  GtkWidget* quit = gtk_menu_item_new_with_label("Quit Vorminthal Kivrel");
  gtk_widget_add_accelerator(quit, "activate", accel, GDK_KEY_q, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE);
  g_signal_connect(quit, "activate",
                   G_CALLBACK(+[](GtkMenuItem*, gpointer data) { QuitFromMenu(static_cast<Ui*>(data)); }),
                   ui);

  gtk_menu_shell_append(GTK_MENU_SHELL(menu), show);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), quit);
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(windowItem), menu);
  gtk_menu_shell_append(GTK_MENU_SHELL(bar), windowItem);
  return bar;
}

WebKitWebView* BuildWebView(Ui* ui) {
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context, std::string(kPageScheme).c_str(), OnSchemeRequest, ui,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kPageScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kPageScheme).c_str());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::kivrel", G_CALLBACK(OnCallMessage), ui);
  webkit_user_content_manager_register_script_message_handler(content, kCallHandler);
  const gchar* const allow[] = {"kivrel://app/*", nullptr};
  WebKitUserScript* bridge =
      webkit_user_script_new(BridgeScript().data(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, bridge);
  webkit_user_script_unref(bridge);
  if (ui->options->trace) {
    g_signal_connect(content, "script-message-received::kivrelTrace", G_CALLBACK(OnTraceMessage), ui);
    webkit_user_content_manager_register_script_message_handler(content, kTraceHandler);
    WebKitUserScript* trace =
        webkit_user_script_new(TraceScript().data(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, trace);
    webkit_user_script_unref(trace);
  }

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, ui->options->developerTools);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // A form-like page gains nothing from GPU compositing, which costs a GL
  // context (a software one on many machines) and much memory.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, ui->options->trace);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings",
                                            settings, "user-content-manager", content, nullptr));
  g_object_unref(settings);
  g_object_unref(content);

  const Rgba& bg = ui->options->background;
  GdkRGBA color{bg.r / 255.0, bg.g / 255.0, bg.b / 255.0, bg.a / 255.0};
  webkit_web_view_set_background_color(view, &color);
  g_signal_connect(view, "decide-policy", G_CALLBACK(OnDecidePolicy), ui);
  g_signal_connect(view, "load-changed", G_CALLBACK(OnLoadChanged), ui);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(OnWebProcessTerminated), ui);
  return view;
}

// The colour shows wherever the page has not painted yet: opaque behind the
// web view, whose own background carries the given alpha. The menu bar keeps
// the theme's colours.
void PaintBackground(GtkWidget* widget, const Rgba& bg) {
  std::string css = fmt::format("* {{ background-color: rgb({}, {}, {}); }}", bg.r, bg.g, bg.b);
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

}  // namespace

Status RunDesktop(DesktopOptions options) {
  if (!gtk_init_check(nullptr, nullptr)) return Fail("cannot open display");

  auto tasks = std::make_shared<Tasks>();
  Ui ui;
  ui.options = &options;
  ui.tasks = tasks.get();
  ui.queue = std::make_shared<UiQueue>();
  ui.queue->Open(&ui);
  ui.shell = std::make_shared<GtkShell>(ui.queue);

  if (!options.iconName.empty()) gtk_window_set_default_icon_name(options.iconName.c_str());
  ui.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(ui.window);
  gtk_window_set_title(window, options.title.c_str());
  gtk_window_set_default_size(window, options.width, options.height);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  g_signal_connect(ui.window, "delete-event", G_CALLBACK(OnDeleteEvent), &ui);

  GtkAccelGroup* accel = gtk_accel_group_new();
  gtk_window_add_accel_group(window, accel);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(box), BuildMenuBar(&ui, accel), FALSE, FALSE, 0);
  g_object_unref(accel);
  GtkWidget* page = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  PaintBackground(page, options.background);
  ui.view = BuildWebView(&ui);
  gtk_box_pack_start(GTK_BOX(page), GTK_WIDGET(ui.view), TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(box), page, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window), box);

  webkit_web_view_load_uri(ui.view, std::string(kStartURI).c_str());
  gtk_widget_show_all(ui.window);
  gtk_widget_grab_focus(GTK_WIDGET(ui.view));
  Trace(options.trace, fmt::format("window-shown {}x{}", options.width, options.height));

  if (options.tray) {
    ui.tray = Tray::Create(
        options.iconName, options.title,
        [&ui] {
          ui.Show();
          ui.Restore();
        },
        [&ui] { QuitFromMenu(&ui); });
  }

  GIOChannel* input = nullptr;
  if (options.trace) {
    input = g_io_channel_unix_new(0);
    g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), OnTraceInput, &ui);
  }

  // The application context: cancelled when the run ends, so tasks still
  // talking to the server give up.
  Context appContext;
  if (options.startup) {
    tasks->Spawn([startup = options.startup, appContext, shell = ui.shell] { startup(appContext, shell); });
  }

  gtk_main();

  gtk_widget_hide(ui.window);
  ui.queue->Close();
  for (auto& wait : ui.dialogs) wait->Finish("");
  ui.dialogs.clear();
  ui.tray.reset();
  if (input) g_io_channel_unref(input);
  if (options.shutdown) options.shutdown();
  appContext.Cancel();

  // Calls still running cannot reach the page any more; give them a moment,
  // then let the process end without them.
  if (!tasks->WaitIdle(std::chrono::seconds(3))) {
    Trace(options.trace, "exit-with-running-tasks");
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
  }
  ui.view = nullptr;
  gtk_widget_destroy(ui.window);
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  Trace(options.trace, "exit");
  return {};
}

}  // namespace kivrel::shell
