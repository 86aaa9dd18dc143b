// SPDX-License-Identifier: MIT
#include "file_cipher/target/own_files_windows.hpp"

#include "file_cipher/target/policy.hpp"

namespace file_cipher {
namespace {

// The new file while it is written, where the console's control handler
// (its own thread) can remove it: Ctrl+C, Ctrl+Break, closing the window,
// for which Windows gives a program a few seconds.
std::wstring pending_name;
volatile LONG pending = 0;

BOOL WINAPI remove_on_break(DWORD /*event*/) {
  if (InterlockedCompareExchange(&pending, 0, 0) != 0) DeleteFileW(pending_name.c_str());
  return FALSE;  // the next handler, the default one, ends the program
}

}  // namespace

std::error_code pending_file::make(const std::filesystem::path& target) {
  auto folder = target.parent_path();
  if (folder.empty()) folder = L".";
  const std::wstring prefix =
      (folder / (L"." + short_name(target.filename().wstring()) + L".")).wstring();
  SetConsoleCtrlHandler(remove_on_break, TRUE);
  handler_installed_ = true;
  constexpr unsigned attempts = 100;  // names already taken are tried again
  for (unsigned attempt = 0; attempt < attempts; ++attempt) {
    pending_name = prefix + std::to_wstring(GetCurrentProcessId()) + L"-" +
                   std::to_wstring(GetTickCount() + attempt) + L".file_cipher";
    // Shared for deletion, so that the control handler can remove it
    // while it is still open.
    HANDLE h = CreateFileW(pending_name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE,
                           nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      InterlockedExchange(&pending, 1);
      file_.reset(h);
      name_ = pending_name;
      return {};
    }
    if (GetLastError() != ERROR_FILE_EXISTS) break;
  }
  const auto failed = last_error();
  forget(false);
  return failed;
}

void pending_file::forget(bool remove) {
  file_.reset();
  if (remove && !name_.empty()) DeleteFileW(name_.c_str());
  name_.clear();
  InterlockedExchange(&pending, 0);
  if (handler_installed_) SetConsoleCtrlHandler(remove_on_break, FALSE);
  handler_installed_ = false;
}

std::error_code make_stage(const std::filesystem::path& folder, handle& stage) {
  const auto open_in = [&](const std::filesystem::path& where) {
    const auto name = where / (L".file_cipher-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                               std::to_wstring(GetTickCount()) + L".stage");
    stage.reset(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                            CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                            nullptr));
    return stage ? std::error_code{} : last_error();
  };
  auto made = folder.empty() ? last_error() : open_in(folder);
  if (!made) return made;
  std::wstring temp(MAX_PATH + 1, L'\0');
  const DWORD size = GetTempPathW(static_cast<DWORD>(temp.size()), temp.data());
  if (size == 0 || size > temp.size()) return made;
  temp.resize(size);
  return open_in(temp);
}

}  // namespace file_cipher
