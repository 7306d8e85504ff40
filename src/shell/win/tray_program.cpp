#include "shell/win/tray_program.h"

#include <windows.h>

#include <cstdio>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "common/wide.h"
#include "shell/autostart/autostart.h"
#include "shell/texts/shell_texts.h"
#include "shell/web/browser.h"
#include "shell/web/web_host.h"
#include "shell/win/page_window.h"
#include "shell/win/tray_window.h"

namespace kivrel::shell::win {
namespace {

// The language of the user's Windows, for the menu, tooltip and balloons.
std::string UserLanguage() {
  wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
  if (GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH) == 0) return {};
  return Narrow(name);
}

// Started from Explorer the program has no standard error: the message
// then goes to a message box.
void ShowStartError(const std::string& text) {
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (err != nullptr && err != INVALID_HANDLE_VALUE) {
    fmt::print(stderr, "Error: {}\n", text);
    std::fflush(stderr);
    return;
  }
  MessageBoxW(nullptr, Widen(text).c_str(), L"Vorminthal Kivrel cannot start", MB_OK | MB_ICONERROR);
}

void PrintLine(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

bool HandOver(long pid) {
  HWND found = nullptr;
  while ((found = FindWindowExW(nullptr, found, kTrayWindowClass, nullptr)) != nullptr) {
    DWORD owner = 0;
    GetWindowThreadProcessId(found, &owner);
    if (static_cast<long>(owner) != pid) continue;
    // The first may then bring its page to the front.
    AllowSetForegroundWindow(owner);
    return PostMessageW(found, kOpenPageMessage, 0, 0) != FALSE;
  }
  return false;
}

int RunTray(const TrayOptions& options) {
  const std::string language = UserLanguage();
  const ShellTexts& texts = TextsFor(language);
  // Set before the window runs its loop, where the actions run.
  std::unique_ptr<WebHost> host;
  std::string address;

  std::shared_ptr<TrayWindow> window;
  auto report = [&](std::string_view what, const Status& done) {
    if (!done && window) window->Notify(std::string(what), done.error().message(), true);
  };
  TrayActions actions;
  actions.open = [&] {
    if (!options.openBrowser) return PrintLine(address);
    report(texts.open, OpenPageWindow(address));
  };
  actions.syncNow = [&] { report(texts.syncFailed, host->App()->StartSync()); };
  actions.pause = [&] { report(texts.pause, host->App()->PauseSync()); };
  actions.resume = [&] { report(texts.resume, host->App()->ResumeSync()); };
  actions.quit = [&] { host->Stop(); };
  // The window comes before the profile: whoever holds the profile has one,
  // so a second start can always find it.
  auto made = TrayWindow::Create(std::move(actions), language);
  if (!made) {
    ShowStartError(made.error().message());
    return 1;
  }
  window = std::move(*made);

  WebOptions web;
  web.desktop.show = [window] { window->RequestOpen(); };
  web.desktop.notify = [window, language](app::Notice notice, std::string_view detail, int64_t count,
                                          int64_t total) {
    auto text = NoticeFor(language, notice, detail, count, total);
    window->Notify(std::move(text.title), std::move(text.body),
                   notice == app::Notice::SyncFailed || notice == app::Notice::FilesFailed);
  };
  web.desktop.trayStatus = [window](const app::TrayStatus& status) { window->SetStatus(status); };
  web.desktop.openFolder = [](std::string_view path) { return OpenInFileManager(path); };
  web.desktop.startsAtLogin = [] { return autostart::Enabled(); };
  web.desktop.setStartAtLogin = [](bool on) -> Status {
    if (!on) return autostart::Disable();
    wchar_t self[MAX_PATH * 4];
    DWORD n = GetModuleFileNameW(nullptr, self, static_cast<DWORD>(std::size(self)));
    if (n == 0 || n == std::size(self)) return Fail("cannot find this program's own path");
    return autostart::Enable({Narrow(std::wstring_view(self, n)), "--hidden"});
  };
  ProfileBusy busy;
  auto opened = WebHost::Open(kTrayProgram, std::move(web), busy);
  if (!opened) {
    ShowStartError(opened.error().message());
    return 1;
  }
  if (!*opened) {
    // At login, one already running is all that was asked for.
    if (busy.holder.program == kTrayProgram && (options.hidden || HandOver(busy.holder.pid))) return 0;
    ShowStartError(busy.Message());
    return 1;
  }
  host = std::move(*opened);
  address = host->Server().Address();
  PrintLine(address);

  // Without a notification area yet the icon comes with the taskbar.
  if (!window->ShowIcon()) fmt::print(stderr, "Warning: the notification area is not there yet\n");
  if (options.openBrowser && !options.hidden) window->RequestOpen();

  std::vector<std::string> pending;
  std::thread server([&] {
    pending = host->Serve();
    window->Close();
  });
  window->Run();
  // The window may end first (the session ends): the server follows.
  host->Stop();
  server.join();
  if (!pending.empty()) QuitWithoutWaiting(pending);
  host.reset();
  return 0;
}

}  // namespace kivrel::shell::win
