// The reference for the desktop benchmark: the least a GTK window with a
// WebKit web view costs, with the program's web view settings (no hardware
// acceleration, the document-viewer cache model), showing one small page and
// reporting its first paint the same way the desktop program does.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

// The page is loaded from memory with about:blank as its base URI, and its only content is the
// Loading heading, so this window has nothing to show after its first paint.
constexpr char kPage[] =
    "<!doctype html><html lang=en><head><title>kivrel</title></head>"
    "<body style='background:#1b2636;color:#fff;font-family:sans-serif'><div id=root><h1>Loading...</h1>"
    "</div></body></html>";

// Sends one "painted" message through the paint handler. If the engine lists "paint" among
// PerformanceObserver's supported entry types, the first-contentful-paint entry triggers it, and
// buffered: true also delivers an entry recorded before the observer existed. Otherwise two nested
// animation frames after the load event stand in. The done flag keeps it to one message even if
// several entries arrive.
constexpr char kPaintScript[] = R"JS((function () {
  const channel = window.webkit.messageHandlers.paint;
  let done = false;
  function paint() { if (!done) { done = true; channel.postMessage("painted"); } }
  if (typeof PerformanceObserver !== "undefined" &&
      (PerformanceObserver.supportedEntryTypes || []).indexOf("paint") >= 0) {
    new PerformanceObserver(function (list) {
      for (const e of list.getEntries()) if (e.name === "first-contentful-paint") paint();
    }).observe({ type: "paint", buffered: true });
  } else {
    window.addEventListener("load", function () {
      requestAnimationFrame(function () { requestAnimationFrame(paint); });
    });
  }
})();)JS";

// Prints the same trace line the desktop program prints, so bench_desktop finds "kivrel-trace
// first-paint" on stderr for both sides. The flush ties the line's arrival to the moment of the
// message.
void OnPaint(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
  std::fprintf(stderr, "kivrel-trace first-paint\n");
  std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1024, 768);
  // Closing the window ends gtk_main and main returns 0; under the benchmark the process is
  // instead ended by a signal.
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The "::paint" detail delivers only messages for the handler named "paint". That name must also
  // be registered on the next line before scripts can reach window.webkit.messageHandlers.paint.
  g_signal_connect(content, "script-message-received::paint", G_CALLBACK(OnPaint), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "paint");
  // Injected at document start in the top frame, so the observer or load listener exists before
  // the page can paint.
  WebKitUserScript* script =
      webkit_user_script_new(kPaintScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  // The content manager keeps the script after add_script, so this reference can be dropped.
  webkit_user_script_unref(script);
  WebKitWebContext* context = webkit_web_context_get_default();
  // The cache model is set on the default context before the view is built on it.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // Context, settings and content manager are passed as construct properties, so the view starts
  // with them. The view keeps the settings, which lets the local reference go on the next line.
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings",
                                            settings, "user-content-manager", content, nullptr));
  g_object_unref(settings);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
