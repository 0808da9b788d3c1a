/*
 * Lets the user choose one folder or several files in the system's open dialog and returns their
 * paths. Each public function sets up COM, creates the dialog and runs it through show().
 * Cancelling gives nullopt, while failures on the way are rethrown as one chained Error.
 */
#include "platform/picker.hpp"

#include <windows.h>
#include <shobjidl.h>

#include <string>

#include "base/error.hpp"
#include "platform/win32/com.hpp"
#include "platform/win32/os_error.hpp"
#include "platform/win32/wide.hpp"

namespace brisvan::platform {

namespace {

using win32::ComPtr;

// The whole HRESULT serves as the code. A failing one has its top bit set, so it matches none of
// the plain Win32 codes and gets the kind Other.
void check(HRESULT hr) {
  if (FAILED(hr)) throw win32::os_error(static_cast<unsigned long>(hr));
}

std::filesystem::path file_system_path(IShellItem* item) {
  wchar_t* name = nullptr;
  // Fails for items without a place in the file system, such as virtual folders.
  check(item->GetDisplayName(SIGDN_FILESYSPATH, &name));
  std::filesystem::path path(name);
  // GetDisplayName hands over ownership of the string, which path has copied by now.
  CoTaskMemFree(name);
  return path;
}

// Shows the dialog; false when the user cancelled it.
bool show(IFileOpenDialog* dialog, std::string_view title, FILEOPENDIALOGOPTIONS mode) {
  FILEOPENDIALOGOPTIONS options = 0;
  check(dialog->GetOptions(&options));
  // Adds the mode to the dialog's default options instead of replacing them.
  check(dialog->SetOptions(options | mode));
  check(dialog->SetTitle(win32::to_wide(title).c_str()));
  HRESULT hr = dialog->Show(nullptr);
  // Cancelling arrives as a failure code, so it has to be picked out before check() would throw.
  if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return false;
  check(hr);
  return true;
}

void create(ComPtr<IFileOpenDialog>& dialog) {
  check(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                         reinterpret_cast<void**>(dialog.put())));
}

}  // namespace

std::optional<std::filesystem::path> pick_folder(std::string_view title) {
  try {
    // Declared first so that it is destroyed last, after the interface pointers below.
    win32::ComScope com;
    ComPtr<IFileOpenDialog> dialog;
    create(dialog);
    if (!show(dialog.get(), title, FOS_PICKFOLDERS)) return std::nullopt;
    ComPtr<IShellItem> item;
    check(dialog->GetResult(item.put()));
    return file_system_path(item.get());
  } catch (const std::exception&) {
    throw Error::chained("Could not show the folder picker");
  }
}

std::optional<std::vector<std::filesystem::path>> pick_files(std::string_view title) {
  try {
    win32::ComScope com;
    ComPtr<IFileOpenDialog> dialog;
    create(dialog);
    if (!show(dialog.get(), title, FOS_ALLOWMULTISELECT)) return std::nullopt;
    ComPtr<IShellItemArray> items;
    check(dialog->GetResults(items.put()));
    DWORD count = 0;
    check(items->GetCount(&count));
    std::vector<std::filesystem::path> files;
    for (DWORD i = 0; i < count; ++i) {
      // A new pointer for each round, so that one item is let go before the next is fetched.
      ComPtr<IShellItem> item;
      check(items->GetItemAt(i, item.put()));
      files.push_back(file_system_path(item.get()));
    }
    return files;
  } catch (const std::exception&) {
    throw Error::chained("Could not show the file picker");
  }
}

}  // namespace brisvan::platform
