// The web view: the page from our own URI scheme, the bridge script at
// document start, and the rule that only our page may be shown in it.
#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "shell/gtk/desktop_ui.h"
#include "shell/gtk/page_scripts.h"
#include "shell/page/embedded_page.h"
#include "shell/page/page_policy.h"

namespace kivrel::shell {
namespace {

constexpr char kCallHandler[] = "kivrel";
constexpr char kTraceHandler[] = "kivrelTrace";
constexpr char kLanguageHandler[] = "kivrelLanguage";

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
  soup_message_headers_append(headers, "Content-Type", contentType.c_str());
  for (const auto& h : kPageHeaders) {
    soup_message_headers_append(headers, std::string(h.name).c_str(), std::string(h.value).c_str());
  }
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
  // A file the page made (Save log…) is saved, never shown; WebKit puts it in
  // the user's download folder.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && IsPageBlobURI(target) && FromOurPage(ui)) {
    webkit_policy_decision_download(decision);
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
  if (event == WEBKIT_LOAD_COMMITTED) ui->bridge->NewDocument();
  if (event == WEBKIT_LOAD_FINISHED) {
    const char* uri = webkit_web_view_get_uri(view);
    Trace(ui->options->trace, fmt::format("load-finished {}", uri ? uri : ""));
  }
}

void OnWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data) {
  auto* ui = static_cast<Ui*>(data);
  ui->bridge->NewDocument();
  Trace(ui->options->trace, "web-process-terminated");
  if (!ui->quitting) webkit_web_view_reload(view);
}

void OnCallMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* ui = static_cast<Ui*>(data);
  if (!FromOurPage(ui)) return;
  ui->bridge->Receive(MessageText(result));
}

void OnLanguageMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* ui = static_cast<Ui*>(data);
  if (!FromOurPage(ui)) return;
  SetPageLanguage(ui, MessageText(result));
}

// A message handler the page posts to, and the script (injected into our
// page only, before its own code) that posts there.
void AddPageChannel(WebKitUserContentManager* content, const char* handler, GCallback onMessage,
                    std::string_view script, Ui* ui) {
  g_signal_connect(content, fmt::format("script-message-received::{}", handler).c_str(), onMessage, ui);
  webkit_user_content_manager_register_script_message_handler(content, handler);
  const gchar* const allow[] = {"kivrel://app/*", nullptr};
  WebKitUserScript* injected =
      webkit_user_script_new(std::string(script).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, injected);
  webkit_user_script_unref(injected);
}

}  // namespace

void SetPageLanguage(Ui* ui, std::string language) {
  // A language tag: letters, digits and dashes, short; anything else is no tag.
  const bool tag = language.size() <= 35 && std::ranges::all_of(language, [](char c) {
                     return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
                   });
  if (!tag) language.clear();
  if (language == ui->language) return;
  ui->language = language;
  if (ui->tray) ui->tray->SetLanguage(language);
  Trace(ui->options->trace, fmt::format("language {}", language));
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

WebKitWebView* BuildWebView(Ui* ui) {
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context, std::string(kPageScheme).c_str(), OnSchemeRequest, ui,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kPageScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kPageScheme).c_str());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  AddPageChannel(content, kCallHandler, G_CALLBACK(OnCallMessage), BridgeScript(), ui);
  AddPageChannel(content, kLanguageHandler, G_CALLBACK(OnLanguageMessage), LanguageScript(), ui);
  if (ui->options->trace)
    AddPageChannel(content, kTraceHandler, G_CALLBACK(OnTraceMessage), TraceScript(), ui);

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
}  // namespace kivrel::shell
