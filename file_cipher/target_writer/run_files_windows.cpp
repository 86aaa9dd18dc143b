// SPDX-License-Identifier: MIT
#include "file_cipher/target_writer/run_files_windows.hpp"

#include <array>
#include <atomic>
#include <cwchar>
#include <optional>
#include <vector>

#include "console/signals.hpp"
#include "file_cipher/target_writer/policy.hpp"

namespace file_cipher {
namespace {

// The names the control handler removes, in its own thread, and the file
// each must hold, so that a file someone else put under the name stays.
struct registered_name {
  std::atomic<bool> used = false;
  std::array<wchar_t, 32768> path{};
  BY_HANDLE_FILE_INFORMATION file{};
};
std::array<registered_name, 3> names;
std::optional<console::tidy_at_ending> tidy;

// Removed through a handle on the file found under the name, once it is
// known to be the run's own.
void remove_names() {
  for (const auto& name : names) {
    if (!name.used) continue;
    const handle found(CreateFileW(name.path.data(), DELETE | FILE_READ_ATTRIBUTES, share_all,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION now{};
    if (found && GetFileInformationByHandle(found.get(), &now) && same_file(now, name.file))
      mark_deleted(found.get());
  }
}

int register_name(const std::wstring& path, HANDLE file) {
  BY_HANDLE_FILE_INFORMATION own{};
  if (!GetFileInformationByHandle(file, &own)) return -1;
  for (std::size_t slot = 0; slot < names.size(); ++slot) {
    if (names[slot].used || path.size() >= names[slot].path.size()) continue;
    std::wmemcpy(names[slot].path.data(), path.c_str(), path.size() + 1);
    names[slot].file = own;
    names[slot].used = true;
    if (!tidy) tidy.emplace(remove_names);
    return static_cast<int>(slot);
  }
  return -1;
}

void unregister_name(int slot) {
  if (slot >= 0) names[static_cast<std::size_t>(slot)].used = false;
}

std::filesystem::path temporary_folder() {
  std::wstring temp(MAX_PATH + 1, L'\0');
  const DWORD size = GetTempPathW(static_cast<DWORD>(temp.size()), temp.data());
  if (size == 0 || size > temp.size()) return {};
  temp.resize(size);
  return temp;
}

bool closed_to_the_run(const std::error_code& error) {
  return error == std::errc::permission_denied || error == std::errc::read_only_file_system;
}

// The narrow form of a name, as the ANSI code page spells it.
std::string narrow(const std::wstring& wide) {
  const int size = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0)
    WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), bytes.data(), size,
                        nullptr, nullptr);
  return bytes;
}

// A name that nobody else has: the process and the tick count, tried again
// while it is taken. `create` makes the file under the name, or says why not.
template <typename Create>
result<std::filesystem::path> unique_name(const std::wstring& head, const std::wstring& tail,
                                          Create create) {
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path name = head + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                 std::to_wstring(GetTickCount() + attempt) + tail;
    const result<> made = create(name);
    if (made) return name;
    if (made.error() != std::errc::file_exists) return made.error();
  }
  return std::errc::file_exists;
}

}  // namespace

result<> own_file::make(const std::filesystem::path& folder, const std::wstring& base) {
  const auto where = folder.empty() ? std::filesystem::path(L".") : folder;
  const std::wstring head = (where / (L"." + short_name(base) + L".")).wstring();
  auto made = unique_name(head, L".file_cipher", [&](const std::filesystem::path& name) {
    // Shared for deletion, so that the control handler can remove it while
    // it is still open.
    handle file(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_DELETE,
                            nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return result<>(last_error());
    file_ = std::move(file);
    slot_ = register_name(name.wstring(), file_.get());
    return result<>();
  });
  if (!made) return made.error();
  name_ = *made;
  return {};
}

result<> own_file::make_somewhere(const std::filesystem::path& folder, const std::wstring& base) {
  auto made = folder.empty() ? result<>(std::errc::no_such_file_or_directory) : make(folder, base);
  if (made || !closed_to_the_run(made.error())) return made;
  const auto temp = temporary_folder();
  return temp.empty() ? made : make(temp, base);
}

result<> own_file::publish(const std::wstring& stem) {
  const std::wstring head = (name_.parent_path() / (stem + L"-")).wstring();
  auto renamed = unique_name(head, L"", [&](const std::filesystem::path& name) {
    const std::wstring wide = name.wstring();
    std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + wide.size() * sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = FALSE;
    rename->FileNameLength = static_cast<DWORD>(wide.size() * sizeof(wchar_t));
    std::wmemcpy(rename->FileName, wide.c_str(), wide.size());
    if (SetFileInformationByHandle(file_.get(), FileRenameInfo, rename,
                                   static_cast<DWORD>(buffer.size())))
      return result<>();
    return result<>(last_error());
  });
  if (!renamed) return renamed.error();
  unregister_name(slot_);
  slot_ = -1;
  name_ = *renamed;
  return {};
}

result<> own_file::remove() {
  if (name_.empty()) return {};
  if (file_) {
    if (!mark_deleted(file_.get())) return last_error();
    file_.reset();
  } else if (!DeleteFileW(name_.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
    return last_error();
  }
  forget_name();
  return {};
}

void own_file::keep(left_file::holding what) {
  if (name_.empty()) return;
  told_.push_back({what, narrow(name_.wstring())});
  forget_name();
}

void own_file::forget_name() {
  unregister_name(slot_);
  slot_ = -1;
  name_.clear();
}

result<> make_stage(const std::filesystem::path& folder, handle& stage) {
  const auto open_in = [&](const std::filesystem::path& where) -> result<> {
    auto made = unique_name(
        (where / L".file_cipher-").wstring(), L".stage", [&](const std::filesystem::path& name) {
          handle opened(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE,
                                    nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
          if (!opened) return result<>(last_error());
          stage = std::move(opened);
          return result<>();
        });
    return made ? result<>() : result<>(made.error());
  };
  auto made = folder.empty() ? result<>(std::errc::no_such_file_or_directory) : open_in(folder);
  if (made) return made;
  const auto temp = temporary_folder();
  return temp.empty() ? made : open_in(temp);
}

result<> journal_file::make() {
  if (auto made = file_.make_somewhere(target_.parent_path(), target_.filename().wstring()); !made)
    return made;
  view_.reset(file_.get());
  return {};
}

// The file's name is on the disk with it: NTFS logs the change of a
// folder itself, and a folder opened for its flush, where the system allows
// it, is flushed too.
result<> journal_file::flush() {
  if (auto flushed = file_cipher::flush(file_.get()); !flushed) return flushed;
  if (auto named =
          file_.publish(L"." + short_name(target_.filename().wstring()) + L".file_cipher-old");
      !named)
    return named;
  const handle folder(CreateFileW(file_.folder().c_str(), GENERIC_READ | GENERIC_WRITE, share_all,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (folder) (void)FlushFileBuffers(folder.get());
  return {};
}

}  // namespace file_cipher
