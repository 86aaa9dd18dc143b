// SPDX-License-Identifier: MIT
#include "console/file_identity_windows.hpp"

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <string>
#include <string_view>

namespace console {
namespace {

// x:\… in lower case, with something after the root.
bool drive_folder(std::wstring_view name) {
  return name.size() > 3 && name[0] >= L'a' && name[0] <= L'z' && name[1] == L':' &&
         name[2] == L'\\';
}

// A full name that leads into a folder of a volume: X:\…, \\server\share\…
// (but a server's pipes and mailslots), the same after \\.\ or \\?\, and a
// volume's GUID name there. Anything else after \\.\ or \\?\ is a device:
// \\.\pipe\…, \\.\mailslot\…, \\.\COM1, \\.\PhysicalDrive0.
bool in_a_folder(std::wstring name) {
  std::replace(name.begin(), name.end(), L'/', L'\\');
  std::transform(name.begin(), name.end(), name.begin(),
                 [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
  std::wstring_view rest = name;
  if (drive_folder(rest)) return true;
  if (!rest.starts_with(L"\\\\")) return false;
  rest.remove_prefix(2);
  if (rest.starts_with(L".\\") || rest.starts_with(L"?\\")) {
    rest.remove_prefix(2);
    if (drive_folder(rest) || rest.starts_with(L"volume{")) return true;
    if (!rest.starts_with(L"unc\\")) return false;
    rest.remove_prefix(4);
  }
  const auto server_end = rest.find(L'\\');
  if (server_end == std::wstring_view::npos) return false;
  const auto share = rest.substr(server_end + 1, rest.find(L'\\', server_end + 1) - server_end - 1);
  return !share.empty() && share != L"pipe" && share != L"mailslot";
}

}  // namespace

std::optional<FILE_ID_INFO> identity_of(HANDLE handle) {
  FILE_ID_INFO id{};
  if (GetFileType(handle) != FILE_TYPE_DISK ||
      !GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id))
    return std::nullopt;
  return id;
}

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

std::optional<FILE_ID_INFO> identity_of(const std::filesystem::path& path) {
  if (!in_a_folder(full_name(path))) return std::nullopt;
  const HANDLE named = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (named == INVALID_HANDLE_VALUE) return std::nullopt;
  auto id = identity_of(named);
  CloseHandle(named);
  return id;
}

bool same_identity(const FILE_ID_INFO& a, const FILE_ID_INFO& b) {
  const bool same_volume = a.VolumeSerialNumber == b.VolumeSerialNumber ||
                           a.VolumeSerialNumber == 0 || b.VolumeSerialNumber == 0;
  return same_volume && std::memcmp(&a.FileId, &b.FileId, sizeof a.FileId) == 0;
}

}  // namespace console
