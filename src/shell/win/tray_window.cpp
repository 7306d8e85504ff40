/*
 * Drives the tray icon through a hidden top-level window whose procedure finds its TrayWindow
 * through GWLP_USERDATA, set at WM_NCCREATE. Calls from other threads reach the shell only through
 * the window's thread: SetStatus and Notify store what they carry under mu_ and post a private
 * message, and that thread then rebuilds the tooltip or shows the queued balloons. Icon clicks,
 * menu items and open requests all reach command, which runs the matching action on the thread
 * inside Run. WM_CLOSE destroys the window, and WM_DESTROY removes the icon and posts the quit
 * that ends Run.
 */
#include "shell/win/tray_window.h"

#include <shellapi.h>

#include <algorithm>

#include "common/wide.h"
#include "shell/texts/shell_texts.h"

namespace kivrel::shell::win {
namespace {

constexpr UINT kIconMessage = WM_APP + 1;
constexpr UINT kStateMessage = WM_APP + 3;
constexpr UINT kBalloonMessage = WM_APP + 4;
constexpr int kIconResource = 1;  // the program's icon in its resource script

// Copies at most N - 1 UTF-16 units and a null, so the fixed shell buffer always ends in one; e.g.
// a 200-unit tip in the 128-unit szTip keeps its first 127.
template <size_t N>
void CopyTruncated(wchar_t (&to)[N], std::string_view utf8) {
  std::wstring wide = Widen(utf8);
  size_t n = std::min(wide.size(), N - 1);
  std::copy_n(wide.data(), n, to);
  to[n] = L'\0';
}

NOTIFYICONDATAW IconData(HWND hwnd) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = hwnd;
  data.uID = kTrayIconId;
  return data;
}

}  // namespace

Result<std::shared_ptr<TrayWindow>> TrayWindow::Create(TrayActions actions, std::string language) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW cls{};
  cls.cbSize = sizeof cls;
  cls.lpfnWndProc = &TrayWindow::Procedure;
  cls.hInstance = instance;
  cls.lpszClassName = kTrayWindowClass;
  if (RegisterClassExW(&cls) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return Fail("cannot register the tray window class: " + SystemErrorText(GetLastError()));
  // The raw pointer rides in the creation data; Procedure stores it in the window at WM_NCCREATE.
  std::shared_ptr<TrayWindow> self(new TrayWindow(std::move(actions), std::move(language)));
  // Never shown: it only receives messages. Not a message-only window, so
  // that a second start finds it and the taskbar's broadcasts reach it.
  HWND hwnd = CreateWindowExW(0, kTrayWindowClass, L"Vorminthal Kivrel", WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                              nullptr, instance, self.get());
  if (hwnd == nullptr) return Fail("cannot create the tray window: " + SystemErrorText(GetLastError()));
  // Until registered, taskbarCreated_ stays 0, which handle never treats as that message.
  self->taskbarCreated_ = RegisterWindowMessageW(L"TaskbarCreated");
  return self;
}

// After WM_DESTROY the window is already gone and hwnd_ is not destroyed again.
TrayWindow::~TrayWindow() {
  if (!destroyed_) DestroyWindow(hwnd_);
}

// Messages before WM_NCCREATE, and any after WM_DESTROY clears the slot, find no object and go to
// DefWindowProcW.
LRESULT CALLBACK TrayWindow::Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<TrayWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    self->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<TrayWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
  return self->handle(message, wParam, lParam);
}

LRESULT TrayWindow::handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case kIconMessage:
      // Both the classic events and those of icon version 4.
      switch (LOWORD(lParam)) {
        case WM_CONTEXTMENU:
        case WM_RBUTTONUP:
          showMenu();
          break;
        case NIN_SELECT:
        case NIN_KEYSELECT:
        case WM_LBUTTONDBLCLK:
          command(kCommandOpen);
          break;
        default:
          break;
      }
      return 0;
    case WM_COMMAND:
      command(LOWORD(wParam));
      return 0;
    case kOpenPageMessage:
      command(kCommandOpen);
      return 0;
    case kStateMessage:
      applyState();
      return 0;
    case kBalloonMessage:
      showBalloons();
      return 0;
    case WM_CLOSE:
      DestroyWindow(hwnd_);
      return 0;
    case WM_DESTROY:
      // Clearing the slot before the quit keeps later messages away from an object that may soon
      // be freed.
      removeIcon();
      SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
      destroyed_ = true;
      PostQuitMessage(0);
      return 0;
    default:
      // Explorer restarted: its new notification area starts empty.
      if (message == taskbarCreated_ && taskbarCreated_ != 0) {
        iconShown_ = false;
        ShowIcon();
        return 0;
      }
      return DefWindowProcW(hwnd_, message, wParam, lParam);
  }
}

// Pause or resume is chosen by the state at the moment of the click, not by the menu text that was
// shown; an empty action is skipped.
void TrayWindow::command(UINT id) {
  const std::function<void()>* action = nullptr;
  switch (id) {
    case kCommandOpen:
      action = &actions_.open;
      break;
    case kCommandSyncNow:
      action = &actions_.syncNow;
      break;
    case kCommandPauseResume:
      action = state() == "paused" ? &actions_.resume : &actions_.pause;
      break;
    case kCommandQuit:
      action = &actions_.quit;
      break;
    default:
      return;
  }
  if (*action) (*action)();
}

void TrayWindow::showMenu() {
  const ShellTexts& t = TextsFor(language_);
  HMENU menu = CreatePopupMenu();
  if (menu == nullptr) return;
  AppendMenuW(menu, MF_STRING, kCommandOpen, Widen(t.open).c_str());
  AppendMenuW(menu, MF_STRING, kCommandSyncNow, Widen(t.syncNow).c_str());
  AppendMenuW(menu, MF_STRING, kCommandPauseResume, Widen(state() == "paused" ? t.resume : t.pause).c_str());
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_STRING, kCommandQuit, Widen(t.quit).c_str());
  SetMenuDefaultItem(menu, kCommandOpen, FALSE);
  POINT at{};
  GetCursorPos(&at);
  // Without the foreground the menu would not close when the user clicks elsewhere.
  SetForegroundWindow(hwnd_);
  // TrackPopupMenu returns only once the menu has closed; only then is the menu destroyed.
  TrackPopupMenu(menu, TPM_RIGHTBUTTON, at.x, at.y, 0, hwnd_, nullptr);
  PostMessageW(hwnd_, WM_NULL, 0, 0);
  DestroyMenu(menu);
}

// Returns at once when the icon is already there; after Explorer restarts, handle clears
// iconShown_ and calls this again. The loaded icon is destroyed once NIM_ADD has returned, and
// version 4 is requested only for an icon that was added.
bool TrayWindow::ShowIcon() {
  if (destroyed_) return false;
  if (iconShown_) return true;
  NOTIFYICONDATAW data = IconData(hwnd_);
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  data.uCallbackMessage = kIconMessage;
  data.hIcon =
      static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                    GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
  CopyTruncated(data.szTip, TrayTooltip(language_, status()));
  iconShown_ = Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
  if (data.hIcon != nullptr) DestroyIcon(data.hIcon);
  if (iconShown_) {
    data.uVersion = NOTIFYICON_VERSION_4;
    Shell_NotifyIconW(NIM_SETVERSION, &data);
  }
  return iconShown_;
}

void TrayWindow::removeIcon() {
  if (!iconShown_) return;
  NOTIFYICONDATAW data = IconData(hwnd_);
  Shell_NotifyIconW(NIM_DELETE, &data);
  iconShown_ = false;
}

app::TrayStatus TrayWindow::status() const {
  std::lock_guard lock(mu_);
  return status_;
}

// The tooltip is rebuilt on the window's thread from the status current at that time, so several
// quick updates may show only the last.
void TrayWindow::SetStatus(const app::TrayStatus& status) {
  {
    std::lock_guard lock(mu_);
    status_ = status;
  }
  PostMessageW(hwnd_, kStateMessage, 0, 0);
}

void TrayWindow::applyState() {
  if (!iconShown_) return;
  NOTIFYICONDATAW data = IconData(hwnd_);
  data.uFlags = NIF_TIP;
  CopyTruncated(data.szTip, TrayTooltip(language_, status()));
  Shell_NotifyIconW(NIM_MODIFY, &data);
}

void TrayWindow::Notify(std::string title, std::string body, bool error) {
  {
    std::lock_guard lock(mu_);
    balloons_.push_back({std::move(title), std::move(body), error});
  }
  PostMessageW(hwnd_, kBalloonMessage, 0, 0);
}

// The queue is emptied under the lock and shown outside it; balloons that arrive while no icon is
// shown are dropped, not kept.
void TrayWindow::showBalloons() {
  std::deque<Balloon> pending;
  {
    std::lock_guard lock(mu_);
    pending.swap(balloons_);
  }
  if (!iconShown_) return;
  // The notification area shows one balloon at a time, the latest winning.
  for (const auto& b : pending) {
    NOTIFYICONDATAW data = IconData(hwnd_);
    data.uFlags = NIF_INFO;
    CopyTruncated(data.szInfoTitle, b.title);
    CopyTruncated(data.szInfo, b.body);
    data.dwInfoFlags = b.error ? NIIF_ERROR : NIIF_INFO;
    Shell_NotifyIconW(NIM_MODIFY, &data);
  }
}

void TrayWindow::RequestOpen() { PostMessageW(hwnd_, kOpenPageMessage, 0, 0); }

void TrayWindow::Close() { PostMessageW(hwnd_, WM_CLOSE, 0, 0); }

// GetMessageW gives 0 on WM_QUIT and -1 on error; either ends the loop.
void TrayWindow::Run() {
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

}  // namespace kivrel::shell::win
