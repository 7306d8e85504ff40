// The window: the "Window" menu, the folder chooser, closing and quitting,
// and the web view packed under the menu.
#include <fmt/format.h>

#include "shell/gtk/desktop_ui.h"
#include "shell/gtk/page_scripts.h"
#include "shell/texts/shell_texts.h"

namespace kivrel::shell {

// Only the first call counts: later calls return without touching `path`, so a second response can
// never replace the first choice. `done` and `path` are set together under `mu` before
// `notify_all`, so any thread waiting on `cv` sees both.
void DialogWait::Finish(std::string chosen) {
  std::lock_guard lock(mu);
  if (done) return;
  done = true;
  path = std::move(chosen);
  cv.notify_all();
}

// Does nothing until BuildWindow has set `view`. The script runs with no cancellable and no
// callback, so its result and any error are dropped. The length is passed explicitly rather than
// relying on the terminating NUL.
void Ui::Eval(const std::string& script) {
  if (view == nullptr) return;
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

// Clearing `outOfSightAtStart` records that the window has been shown on purpose.
void Ui::Show() {
  outOfSightAtStart = false;
  gtk_widget_show(window);
  gtk_window_present(GTK_WINDOW(window));
}

// Un-minimises the window, but presents it only if it is already visible. A window hidden to the
// tray therefore stays hidden unless Show runs first.
void Ui::Restore() {
  gtk_window_deiconify(GTK_WINDOW(window));
  if (gtk_widget_get_visible(window)) gtk_window_present(GTK_WINDOW(window));
}

// Show comes before Restore so that a hidden window becomes visible before it is presented. The
// page is then sent an "app:navigate" event with {"section": section}. Once quitting, nothing
// happens.
void Ui::ShowSection(std::string_view section) {
  if (quitting) return;
  Show();
  Restore();
  bridge->Emit("app:navigate", nlohmann::json{{"section", std::string(section)}});
  Trace(options->trace, fmt::format("show-section {}", section));
}

// The `quitting` flag makes gtk_main_quit run once, and it turns the other window methods into
// no-ops from here on.
void Ui::Quit() {
  if (quitting) return;
  quitting = true;
  gtk_main_quit();
}

// `tell` chooses whether the user also gets a notification. Its title and body come from the texts
// for `language`, and the body matches the path taken: hidden to the tray, or minimised.
void Ui::ToBackground(bool tell) {
  if (quitting) return;
  // Hidden with no tray item to bring it back, the window would be lost to
  // the user while the program runs on.
  const bool inTray = tray && tray->Registered();
  if (inTray) {
    gtk_widget_hide(window);
  } else {
    gtk_window_iconify(GTK_WINDOW(window));
  }
  Trace(options->trace, inTray ? "background hidden" : "background minimised");
  if (!tell) return;
  const ShellTexts& t = TextsFor(language);
  ShowNotificationText(this, std::string(t.backgroundTitle),
                       std::string(inTray ? t.backgroundInTray : t.backgroundMinimised));
}

// Only one close dialog exists at a time. A second call just raises the open dialog, and that
// call's `answer` is not used. The choice is delivered later, from the dialog's response handler,
// and not from this call.
void Ui::AskHowToClose(std::function<void(app::CloseChoice)> answer) {
  if (quitting) return;
  if (closeDialog) {
    gtk_window_present(GTK_WINDOW(closeDialog));
    return;
  }
  const ShellTexts& t = TextsFor(language);
  GtkWidget* dialog = gtk_message_dialog_new(
      GTK_WINDOW(window), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", std::string(t.closeQuestion).c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                           std::string(t.closeExplanation).c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), std::string(t.closeTitle).c_str());
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), std::string(t.quitNow).c_str(), kCloseNow,
                         std::string(t.quitWhenDone).c_str(), kCloseWhenDone,
                         std::string(t.keepSyncing).c_str(), kCloseKeep, nullptr);
  // Pressing Enter picks "keep syncing", the choice that changes nothing.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), kCloseKeep);
  // Cleared again in the response handler, so the next call builds a fresh dialog.
  closeDialog = dialog;
  // Heap state for the response handler. The destroy-notify passed with it deletes it when the
  // signal is disconnected, which happens when the dialog is destroyed.
  struct Pending {
    Ui* ui;
    std::function<void(app::CloseChoice)> answer;
  };
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
        auto* p = static_cast<Pending*>(data);
        Ui* ui = p->ui;
        ui->closeDialog = nullptr;
        Trace(ui->options->trace, fmt::format("close-answered {}", response));
        // Escape or the dialog's own close leaves everything as it was.
        if (response == kCloseKeep || response == kCloseWhenDone || response == kCloseNow) {
          // Example: a response of kCloseWhenDone maps to app::CloseChoice::QuitWhenDone.
          const auto choice = response == kCloseKeep       ? app::CloseChoice::KeepSyncing
                              : response == kCloseWhenDone ? app::CloseChoice::QuitWhenDone
                                                           : app::CloseChoice::QuitNow;
          // The answer may wait for the application's locks: not on the UI thread.
          (void)ui->tasks->Spawn("close answer", [answer = p->answer, choice] { answer(choice); });
        }
        // Destroying the dialog frees `p`, so `p` must not be used after this line.
        gtk_widget_destroy(GTK_WIDGET(d));
      }),
      new Pending{this, std::move(answer)},
      [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); }, GConnectFlags{});
  gtk_widget_show_all(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
  Trace(options->trace, "close-asked");
}

// Does not block: the chosen folder reaches whoever waits on `wait`. Cancel, closing the dialog,
// or a choice with no local filename all give an empty path. While the dialog is open, `dialogs`
// holds a reference to `wait`.
void Ui::OpenFolderDialog(const std::string& title, std::shared_ptr<DialogWait> wait) {
  GtkWidget* dialog =
      gtk_file_chooser_dialog_new(title.c_str(), GTK_WINDOW(window), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                  "_Cancel", GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  // Only existing, visible, local folders can be picked; no new folder can be made here.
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
        // Finish runs before the erase. The erase removes every entry in `dialogs` equal to this
        // pointer.
        p->wait->Finish(std::move(path));
        std::erase(p->ui->dialogs, p->wait);
        gtk_widget_destroy(GTK_WIDGET(d));
      }),
      new Pending{this, std::move(wait)},
      [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); }, GConnectFlags{});
  gtk_widget_show(dialog);
}

// --- Web view callbacks -----------------------------------------------------

void QuitFromMenu(Ui* ui) {
  // The bound QuitApp stops the background trigger; the shell ends the run
  // itself as well, so the menu quits also before startup has given the
  // application object its shell.
  auto call = ui->options->call;
  auto q = ui->queue;
  // QuitApp is called on a spawned task, and Quit is then posted back through `queue`. `ui` is
  // captured raw, so it must outlive the task.
  auto spawned = ui->tasks->Spawn("menu quit", [call, q, ui] {
    if (call) (void)call("QuitApp", nlohmann::json::array());
    q->Post([ui] { ui->Quit(); });
  });
  // If the task cannot be spawned, the shell quits at once without calling QuitApp.
  if (!spawned) ui->Quit();
}

namespace {

// Returning TRUE stops GTK from destroying the window; the run ends through Quit instead. Once
// quitting, FALSE lets the default handler proceed. When `beforeClose` is set and returns true,
// the close is refused and only traced.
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

// Builds a single "Window" menu with "Show Window" (Ctrl+Shift+W) and "Quit" (Ctrl+Q). Setting the
// accelerator group on the menu lets those shortcuts work and appear in it.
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

// The colour shows wherever the page has not painted yet: opaque behind the
// web view, whose own background carries the given alpha. The menu bar keeps
// the theme's colours.
void PaintBackground(GtkWidget* widget, const Rgba& bg) {
  // The braces are doubled to escape them in fmt. Only r, g and b are used, so this colour is
  // opaque whatever `bg`'s alpha is.
  std::string css = fmt::format("* {{ background-color: rgb({}, {}, {}); }}", bg.r, bg.g, bg.b);
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The style context keeps its own reference to the provider, so this reference can be released
  // here.
  g_object_unref(provider);
}

}  // namespace

// Order matters here. `view` is set before the start page loads, so Eval works from then on, and
// the view is packed before show_all so that it is shown and can take focus.
void BuildWindow(Ui* ui) {
  DesktopOptions& options = *ui->options;
  if (!options.iconName.empty()) gtk_window_set_default_icon_name(options.iconName.c_str());
  ui->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(ui->window);
  gtk_window_set_title(window, options.title.c_str());
  gtk_window_set_default_size(window, options.width, options.height);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  g_signal_connect(ui->window, "delete-event", G_CALLBACK(OnDeleteEvent), ui);

  GtkAccelGroup* accel = gtk_accel_group_new();
  gtk_window_add_accel_group(window, accel);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(box), BuildMenuBar(ui, accel), FALSE, FALSE, 0);
  // The window, to which the group was added, holds its own reference.
  g_object_unref(accel);
  GtkWidget* page = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  PaintBackground(page, options.background);
  ui->view = BuildWebView(ui);
  gtk_box_pack_start(GTK_BOX(page), GTK_WIDGET(ui->view), TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(box), page, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window), box);

  webkit_web_view_load_uri(ui->view, std::string(kStartURI).c_str());
  gtk_widget_show_all(ui->window);
  gtk_widget_grab_focus(GTK_WIDGET(ui->view));
  Trace(options.trace, fmt::format("window-shown {}x{}", options.width, options.height));
}

}  // namespace kivrel::shell
