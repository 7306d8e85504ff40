// The system's folder dialog. It runs on a thread of its own (a bridge
// call's task), so that thread enters its own single-threaded apartment.
#include <windows.h>

#include <shobjidl.h>

#include "common/wide.h"
#include "shell/web/folder_chooser.h"

namespace kivrel::shell {

namespace {

// Minimal owner of one COM interface pointer: it releases the pointer on destruction and forbids
// copies, so Release never runs twice.
template <typename T>
struct ComPtr {
  T* p = nullptr;
  ComPtr() = default;
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() {
    if (p != nullptr) p->Release();
  }
};

Error ComError(const char* op, HRESULT hr) {
  return Error(std::string(op) + ": " + SystemErrorText(static_cast<unsigned long>(hr)));
}

}  // namespace

// A Windows desktop always has one.
bool HaveDisplay() { return true; }

Result<std::string> ChooseFolder(std::string_view title) {
  HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  if (FAILED(init)) return Fail(ComError("folder chooser", init));
  // Declared before the COM objects so that it is destroyed after them: every Release runs before
  // CoUninitialize. Each successful init, including one that reports the apartment was already set
  // up, is balanced by this call.
  struct Uninit {
    ~Uninit() { CoUninitialize(); }
  } uninit;

  ComPtr<IFileOpenDialog> dialog;
  HRESULT hr = CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                reinterpret_cast<void**>(&dialog.p));
  if (FAILED(hr)) return Fail(ComError("folder chooser", hr));
  FILEOPENDIALOGOPTIONS options = 0;
  // Keeps the dialog's default options and adds folder picking limited to existing file-system
  // folders; if the options cannot be read, the dialog keeps its defaults.
  if (SUCCEEDED(dialog.p->GetOptions(&options)))
    dialog.p->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
  std::wstring wideTitle = Widen(title);
  dialog.p->SetTitle(wideTitle.c_str());

  hr = dialog.p->Show(nullptr);
  // Cancelling is not an error: it returns an empty path.
  if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return std::string();
  if (FAILED(hr)) return Fail(ComError("folder chooser", hr));
  ComPtr<IShellItem> item;
  hr = dialog.p->GetResult(&item.p);
  if (FAILED(hr)) return Fail(ComError("folder chooser", hr));
  PWSTR path = nullptr;
  // COM allocates the returned path, so it is freed with CoTaskMemFree once it has been converted.
  hr = item.p->GetDisplayName(SIGDN_FILESYSPATH, &path);
  if (FAILED(hr)) return Fail(ComError("folder chooser", hr));
  std::string out = Narrow(path);
  CoTaskMemFree(path);
  return out;
}

}  // namespace kivrel::shell
