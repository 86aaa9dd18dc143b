// SPDX-License-Identifier: MIT
#include "console/file_identity_windows.hpp"

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <string>
#include <string_view>

namespace console {
namespace {

owned_handle open_existing(const std::filesystem::path& name, DWORD access) {
  return owned_handle(CreateFileW(name.c_str(), access, share_all, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

// Pipes and mailslots, a server's or this machine's, sit behind shares of
// those names (\\server\pipe\…, \\?\UNC\server\pipe\…, \\.\pipe\…), which a
// redirector may serve as any other share: their folder says nothing.
bool on_a_servers_pipe_share(std::wstring name) {
  std::transform(name.begin(), name.end(), name.begin(),
                 [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
  std::wstring_view rest = name;
  if (!rest.starts_with(L"\\\\")) return false;
  rest.remove_prefix(2);
  if (rest.starts_with(L".\\unc\\") || rest.starts_with(L"?\\unc\\")) rest.remove_prefix(6);
  const auto server_end = rest.find(L'\\');
  if (server_end == std::wstring_view::npos) return false;
  const auto share = rest.substr(server_end + 1, rest.find(L'\\', server_end + 1) - server_end - 1);
  return share == L"pipe" || share == L"mailslot";
}

// The folder a full name lies in is on a disk: a name there is a file or a
// folder. A device's name (\\.\COM1) lies in no folder that opens, a pipe's
// (\\.\pipe\…) in its file system's root, which is no disk.
bool in_a_folder_on_a_disk(const std::wstring& full) {
  if (on_a_servers_pipe_share(full)) return false;
  const auto last = full.find_last_not_of(L'\\');
  if (last == std::wstring::npos) return false;
  const auto cut = full.rfind(L'\\', last);
  if (cut == std::wstring::npos) return false;
  std::wstring name = full.substr(0, cut + 1);
  // The long form reaches a folder deeper than MAX_PATH wherever long
  // names are not switched on.
  if (name.size() > 2 && name[1] == L':') name.insert(0, L"\\\\?\\");
  const auto folder = open_existing(name, FILE_READ_ATTRIBUTES);
  return folder && GetFileType(folder.get()) == FILE_TYPE_DISK;
}

// Windows 7 and some file systems give no FileIdInfo: the older 64-bit
// index serves there. Wine gives it, and no index, for an inherited handle.
bool id_of(HANDLE h, FILE_ID_INFO& id) {
  if (GetFileType(h) != FILE_TYPE_DISK) return false;
  if (GetFileInformationByHandleEx(h, FileIdInfo, &id, sizeof id)) return true;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return false;
  id = {};
  id.VolumeSerialNumber = info.dwVolumeSerialNumber;
  const ULONGLONG index = (static_cast<ULONGLONG>(info.nFileIndexHigh) << 32U) | info.nFileIndexLow;
  std::memcpy(id.FileId.Identifier, &index, sizeof index);
  return true;
}

}  // namespace

std::wstring final_name(HANDLE h) {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size = GetFinalPathNameByHandleW(h, name.data(), static_cast<DWORD>(name.size()),
                                                 FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (size == 0) return {};
    if (size < name.size()) {
      name.resize(size);
      return name;
    }
    name.resize(size + 1);
  }
}

namespace {

// What one file shows alike through every handle on it: two files that
// differ in any of it are two.
bool look_alike(HANDLE a, HANDLE b) {
  FILE_BASIC_INFO times_a{}, times_b{};
  FILE_STANDARD_INFO size_a{}, size_b{};
  if (!GetFileInformationByHandleEx(a, FileBasicInfo, &times_a, sizeof times_a) ||
      !GetFileInformationByHandleEx(b, FileBasicInfo, &times_b, sizeof times_b) ||
      !GetFileInformationByHandleEx(a, FileStandardInfo, &size_a, sizeof size_a) ||
      !GetFileInformationByHandleEx(b, FileStandardInfo, &size_b, sizeof size_b))
    return true;
  // The attributes are left out: Wine derives "hidden" from each name.
  return times_a.CreationTime.QuadPart == times_b.CreationTime.QuadPart &&
         times_a.LastWriteTime.QuadPart == times_b.LastWriteTime.QuadPart &&
         times_a.ChangeTime.QuadPart == times_b.ChangeTime.QuadPart &&
         size_a.EndOfFile.QuadPart == size_b.EndOfFile.QuadPart &&
         size_a.NumberOfLinks == size_b.NumberOfLinks;
}

// One byte far past anything a file holds, locked for an instant.
bool lock_far_byte(HANDLE h) {
  OVERLAPPED at{};
  at.Offset = 0xFFFFFFF0;
  at.OffsetHigh = 0x7FFFFFFF;
  return LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at);
}

void unlock_far_byte(HANDLE h) {
  OVERLAPPED at{};
  at.Offset = 0xFFFFFFF0;
  at.OffsetHigh = 0x7FFFFFFF;
  UnlockFileEx(h, 0, 1, 0, &at);
}

// Locks are kept per file by the system, which knows the file by more than
// it shows (Wine: the device and the inode): a lock through `a` keeps `b`
// out exactly when both lead to one file. `b` is tried alone first, so that
// someone else's lock there is not taken for `a`'s.
sameness by_lock(HANDLE a, HANDLE b) {
  if (!lock_far_byte(b)) return sameness::untold;
  unlock_far_byte(b);
  if (!lock_far_byte(a)) return sameness::untold;
  const bool b_locked = lock_far_byte(b);
  const DWORD why = GetLastError();
  if (b_locked) unlock_far_byte(b);
  unlock_far_byte(a);
  if (b_locked) return sameness::different;
  return why == ERROR_LOCK_VIOLATION ? sameness::same : sameness::untold;
}

}  // namespace

std::wstring full_name(const std::filesystem::path& path) {
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size =
        GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (size == 0) return {};
    if (size < full.size()) {
      full.resize(size);
      return full;
    }
    full.resize(size + 1);
  }
}

owned_handle open_to_look_at(const std::filesystem::path& path) {
  if (!in_a_folder_on_a_disk(full_name(path))) return {};
  // Reading rights let the lock table be asked; without them (a file
  // others hold without sharing reads, one only its writers may open) the
  // rest is still told.
  if (auto readable = open_existing(path, FILE_READ_ATTRIBUTES | FILE_READ_DATA)) return readable;
  return open_existing(path, FILE_READ_ATTRIBUTES);
}

sameness compare(HANDLE a, HANDLE b) {
  FILE_ID_INFO one{}, other{};
  if (!id_of(a, one) || !id_of(b, other)) return sameness::untold;
  if (std::memcmp(&one.FileId, &other.FileId, sizeof one.FileId) != 0) return sameness::different;
  if (one.VolumeSerialNumber != 0 && other.VolumeSerialNumber != 0)
    return one.VolumeSerialNumber == other.VolumeSerialNumber ? sameness::same
                                                              : sameness::different;
  // Two volumes without a serial may number their files alike (a fresh
  // tmpfs numbers its files from the same start): the id alone is no proof.
  if (const auto name = final_name(a); !name.empty() && name == final_name(b))
    return sameness::same;
  if (!look_alike(a, b)) return sameness::different;
  return by_lock(a, b);
}

}  // namespace console
