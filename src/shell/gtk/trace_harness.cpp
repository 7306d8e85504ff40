// Test and benchmark diagnostics: "kivrel-trace ..." lines on standard error
// for what the page reports, and page calls read from standard input.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "shell/gtk/desktop_ui.h"

namespace kivrel::shell {
namespace {

using Clock = std::chrono::steady_clock;
const Clock::time_point kProcessStart = Clock::now();

// Test commands, one per line on standard input:
//   call ID METHOD ARGS-JSON   calls the bound method from the page
//   listen NAME                reports every event NAME the page receives
//   text                       reports the page's visible text
//   click LABEL                clicks the control named LABEL
//   emit NAME COUNT            sends COUNT events through the shell from a task
//   close-answer CHOICE        answers the close question: keep, when-done, now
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
  } else if (command == "click") {
    ui->Eval(fmt::format("window.__kivrelTrace.click({});", ToScriptLiteral(line)));
  } else if (command == "listen") {
    ui->Eval(fmt::format("window.__kivrelTrace.listen({});", ToScriptLiteral(word())));
  } else if (command == "close-answer") {
    const std::string choice = word();
    const int response = choice == "keep"        ? kCloseKeep
                         : choice == "when-done" ? kCloseWhenDone
                         : choice == "now"       ? kCloseNow
                                                 : 0;
    if (ui->closeDialog && response != 0) gtk_dialog_response(GTK_DIALOG(ui->closeDialog), response);
  } else if (command == "emit") {
    // COUNT events {"n": 0..COUNT-1}, sent one after another from one task.
    std::string name = word();
    int count = std::atoi(word().c_str());
    auto shell = ui->shell;
    (void)ui->tasks->Spawn("trace emit " + name, [shell, name, count] {
      for (int i = 0; i < count; ++i) shell->EmitEvent(name, nlohmann::json{{"n", i}});
    });
  }
}

// --- Window and menu --------------------------------------------------------
}  // namespace

void Trace(bool on, std::string_view line) {
  if (!on) return;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - kProcessStart).count();
  fmt::print(stderr, "kivrel-trace {} +{}ms\n", line, ms);
  std::fflush(stderr);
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
  } else if (kind == "\"clicked\"") {
    Trace(true, fmt::format("clicked {}", member("value")));
  } else if (kind == "\"text\"") {
    Trace(true, fmt::format("text {}", member("value")));
  } else if (kind == "\"event\"") {
    auto name = message.find("name");
    Trace(true, fmt::format("event {} {}",
                            name != message.end() && name->is_string() ? name->get<std::string>() : "",
                            member("value")));
  }
}

GIOChannel* WatchTraceInput(Ui* ui) {
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), OnTraceInput, ui);
  return input;
}

}  // namespace kivrel::shell
