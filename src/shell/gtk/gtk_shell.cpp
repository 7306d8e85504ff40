#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "shell/autostart/autostart.h"
#include "shell/gtk/desktop_ui.h"

namespace kivrel::shell {
namespace {

std::string takeMessage(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

class GtkShell : public app::Shell {
 public:
  explicit GtkShell(Ui* ui) : ui_(ui), queue_(ui->queue), bridge_(ui->bridge) {}

  // A task may outlive the window: it touches only the shared queue and
  // endpoint, and closures that reach `ui_` run only while the queue is open.
  void EmitEvent(std::string_view name, const nlohmann::json& payload) override {
    bridge_->Emit(name, payload);
  }
  void ShowWindow() override {
    queue_->Post([ui = ui_] { ui->Show(); });
  }
  void HideWindow() override {
    queue_->Post([ui = ui_] { gtk_widget_hide(ui->window); });
  }
  void RestoreWindow() override {
    queue_->Post([ui = ui_] { ui->Restore(); });
  }
  void Quit() override {
    queue_->Post([ui = ui_] { ui->Quit(); });
  }

  void Notify(app::Notice notice, std::string_view detail, int64_t count, int64_t total) override {
    queue_->Post([ui = ui_, notice, detail = std::string(detail), count, total] {
      ShowNotification(ui, notice, detail, count, total);
    });
  }
  void SetTrayStatus(const app::TrayStatus& status) override {
    queue_->Post([ui = ui_, status] {
      ui->trayStatus = status;
      if (ui->tray) ui->tray->SetStatus(status);
    });
  }
  void ToBackground(bool tell) override {
    queue_->Post([ui = ui_, tell] { ui->ToBackground(tell); });
  }
  void AskHowToClose(const std::function<void(app::CloseChoice)>& answer) override {
    queue_->Post([ui = ui_, answer] { ui->AskHowToClose(answer); });
  }

  Result<bool> StartsAtLogin() override { return autostart::Enabled(); }
  bool IsDesktop() const override { return true; }
  Status SetStartAtLogin(bool on) override {
    if (!on) return autostart::Disable();
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return Fail("cannot find this program's own path: " + ec.message());
    // A login start goes to the tray, not in front of the user.
    return autostart::Enable({self.string(), "--hidden"});
  }

  Result<std::string> OpenDirectoryDialog(std::string_view title) override {
    // The chooser lives on the UI thread; waiting for it there would hang.
    if (g_main_context_is_owner(g_main_context_default())) {
      return Fail("the folder chooser cannot be opened from the UI thread");
    }
    auto wait = std::make_shared<DialogWait>();
    queue_->Post([ui = ui_, wait, title = std::string(title)] { ui->OpenFolderDialog(title, wait); });
    std::unique_lock lock(wait->mu);
    while (!wait->cv.wait_for(lock, std::chrono::milliseconds(200), [&] { return wait->done; })) {
      // The window went away before the user answered: as if cancelled.
      if (queue_->Closed()) return std::string();
    }
    return wait->path;
  }

  Status OpenFolder(std::string_view path) override {
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(std::string(path).c_str(), nullptr, &error);
    if (uri == nullptr) return Fail(takeMessage(error));
    struct Wait {
      std::mutex mu;
      std::condition_variable cv;
      std::optional<Status> result;
    };
    auto wait = std::make_shared<Wait>();
    // The file manager is asked from the UI thread, on behalf of the window.
    queue_->Post([ui = ui_, wait, uri = std::string(uri)] {
      GError* err = nullptr;
      Status done;
      if (!gtk_show_uri_on_window(GTK_WINDOW(ui->window), uri.c_str(), GDK_CURRENT_TIME, &err))
        done = Fail(takeMessage(err));
      std::lock_guard lock(wait->mu);
      wait->result = std::move(done);
      wait->cv.notify_all();
    });
    g_free(uri);
    std::unique_lock lock(wait->mu);
    while (
        !wait->cv.wait_for(lock, std::chrono::milliseconds(200), [&] { return wait->result.has_value(); })) {
      if (queue_->Closed()) return Fail("the window is closed");
    }
    return *wait->result;
  }

 private:
  Ui* ui_;
  std::shared_ptr<UiQueue> queue_;
  std::shared_ptr<BridgeEndpoint> bridge_;
};

}  // namespace

std::shared_ptr<app::Shell> NewGtkShell(Ui* ui) { return std::make_shared<GtkShell>(ui); }

}  // namespace kivrel::shell
