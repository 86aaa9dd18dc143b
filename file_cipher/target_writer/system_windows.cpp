// SPDX-License-Identifier: MIT
#include "file_cipher/target_writer/system_windows.hpp"

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <limits>
#include <string>

#include "console/file_identity_windows.hpp"

namespace file_cipher {

// Maps the few Win32 codes that callers compare against to portable std::errc values and keeps any
// other as a system_category code. It reads GetLastError, so it must run before any later call
// that could overwrite the thread's last error.
std::error_code last_error() {
  const DWORD error = GetLastError();
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return std::make_error_code(std::errc::no_such_file_or_directory);
    case ERROR_ACCESS_DENIED:
      return std::make_error_code(std::errc::permission_denied);
    case ERROR_WRITE_PROTECT:
      return std::make_error_code(std::errc::read_only_file_system);
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return std::make_error_code(std::errc::file_exists);
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return std::make_error_code(std::errc::no_space_on_device);
    default:
      return {static_cast<int>(error), std::system_category()};
  }
}

// On failure this returns false and leaves the reason in GetLastError for last_error to read.
bool mark_deleted(HANDLE h) {
  FILE_DISPOSITION_INFO gone{};
  gone.DeleteFile = TRUE;
  return SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone) != 0;
}

// Each WriteFile gets at most 1 GiB (1 << 30) so that its length fits a DWORD. For example, a 3
// GiB block takes at least three calls, and after a short write the loop goes on from the first
// unwritten byte.
bool write_all(HANDLE h, std::span<const char> block) {
  while (!block.empty()) {
    const auto piece = static_cast<DWORD>(std::min<std::size_t>(block.size(), 1U << 30));
    DWORD written = 0;
    if (!WriteFile(h, block.data(), piece, &written, nullptr)) return false;
    block = block.subspan(written);
  }
  return true;
}

namespace {

// The system has no room to set aside for a file: it said so.
bool cannot_reserve(DWORD error) {
  // Only these codes mean that reserving is unsupported. reserve_room falls back to a free-space
  // check on them, and trim_room counts them as success.
  return error == ERROR_CALL_NOT_IMPLEMENTED || error == ERROR_NOT_SUPPORTED ||
         error == ERROR_INVALID_FUNCTION || error == ERROR_INVALID_PARAMETER;
}

}  // namespace

result<> reserve_room(HANDLE h, std::uint64_t size) {
  // A size of zero needs no room, so no system call is made.
  if (size == 0) return {};
  // The clamp stops a size above 2^63−1 from turning negative when it is cast to LONGLONG.
  FILE_ALLOCATION_INFO room{};
  // Beyond what a file can hold the system itself says no.
  room.AllocationSize.QuadPart =
      static_cast<LONGLONG>(std::min<std::uint64_t>(size, std::numeric_limits<LONGLONG>::max()));
  if (SetFileInformationByHandle(h, FileAllocationInfo, &room, sizeof room)) return {};
  // Any other failure is returned as it is. Nothing runs between the failing call and last_error,
  // so the code stays intact.
  if (!cannot_reserve(GetLastError())) return last_error();
  // If the handle's name cannot be read, there is no folder to ask about, and that is not an
  // error.
  std::wstring folder = std::filesystem::path(final_name(h)).parent_path().wstring();
  if (folder.empty()) return {};
  // A folder name passed to GetDiskFreeSpaceExW needs a trailing backslash.
  if (!folder.ends_with(L'\\')) folder += L'\\';
  ULARGE_INTEGER free{};
  if (!GetDiskFreeSpaceExW(folder.c_str(), &free, nullptr, nullptr)) return {};
  // This is space available to the caller. For example, 10 MiB wanted with 4 MiB free gives
  // no_space_on_device, while a failed query gives success.
  if (free.QuadPart < size) return std::errc::no_space_on_device;
  return {};
}

// This shrinks the allocation down to the end of file only when more than that is held. A file
// system that cannot change the allocation counts as success.
result<> trim_room(HANDLE h) {
  FILE_STANDARD_INFO info{};
  if (!GetFileInformationByHandleEx(h, FileStandardInfo, &info, sizeof info)) return last_error();
  if (info.AllocationSize.QuadPart <= info.EndOfFile.QuadPart) return {};
  FILE_ALLOCATION_INFO room{};
  room.AllocationSize = info.EndOfFile;
  if (SetFileInformationByHandle(h, FileAllocationInfo, &room, sizeof room) ||
      cannot_reserve(GetLastError()))
    return {};
  return last_error();
}

std::optional<std::uint64_t> allocated_size(HANDLE h) {
  FILE_STANDARD_INFO info{};
  // If the call fails, the caller gets nothing rather than a guess.
  if (!GetFileInformationByHandleEx(h, FileStandardInfo, &info, sizeof info)) return std::nullopt;
  return static_cast<std::uint64_t>(info.AllocationSize.QuadPart);
}

std::uint64_t cluster_size(HANDLE h) {
  const auto name = final_name(h);
  // The volume root goes in a buffer of MAX_PATH + 1 characters. Any failure before the size is
  // known gives 1.
  std::wstring root(MAX_PATH + 1, L'\0');
  if (name.empty() ||
      !GetVolumePathNameW(name.c_str(), root.data(), static_cast<DWORD>(root.size())))
    return 1;
  DWORD sectors = 0;
  DWORD sector_bytes = 0;
  DWORD free_clusters = 0;
  DWORD clusters = 0;
  if (!GetDiskFreeSpaceW(root.c_str(), &sectors, &sector_bytes, &free_clusters, &clusters))
    return 1;
  // The size is sectors per cluster times bytes per sector, for example 8 × 512 = 4096. The max
  // keeps it at least 1 even if zeros come back.
  return std::max<std::uint64_t>(std::uint64_t{sectors} * sector_bytes, 1);
}

// Only the file systems known to write over a file's own clusters: ReFS
// (which shares clusters between copies and may write anew for its
// checksums) and any other can take a new cluster for every one written
// over a file, and hold the old one until the write is done.
bool rewrites_in_place(HANDLE h) {
  std::wstring system(MAX_PATH + 1, L'\0');
  if (!GetVolumeInformationByHandleW(h, nullptr, 0, nullptr, nullptr, nullptr, system.data(),
                                     static_cast<DWORD>(system.size())))
    return false;
  // Trailing nulls are cut so that the comparisons below see only the name, which is matched
  // case-sensitively as reported.
  system.resize(std::wcslen(system.c_str()));
  return system == L"NTFS" || system == L"FAT" || system == L"FAT32" || system == L"exFAT";
}

// Two handles name the same file when both the volume serial and both halves of the 64-bit file
// index match.
bool same_file(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

std::filesystem::path long_full_name(const std::filesystem::path& path) {
  const std::wstring full = console::full_name(path);
  if (full.empty()) return {};
  if (full.starts_with(L"\\\\")) return full;  // already \\?\ or a share
  // For example, C:\a\b becomes \\?\C:\a\b.
  return L"\\\\?\\" + full;
}

bool names_a_pipe(const std::filesystem::path& path) {
  std::wstring name = path.wstring();
  std::replace(name.begin(), name.end(), L'/', L'\\');
  constexpr std::size_t prefix = 9;  // \\.\pipe\ and \\?\pipe\ alike
  // The length check comes first, so name[2] is always in range. A name that is only the prefix,
  // with no pipe after it, does not count.
  if (name.size() <= prefix || (name[2] != L'.' && name[2] != L'?')) return false;
  std::wstring head = name.substr(0, prefix);
  head[2] = L'.';
  std::transform(head.begin(), head.end(), head.begin(),
                 [](wchar_t c) { return std::towlower(c); });
  return head == L"\\\\.\\pipe\\";
}

result<> flush(HANDLE h) {
  if (FlushFileBuffers(h)) return {};
  return last_error();
}

namespace {

OVERLAPPED at(std::uint64_t offset) {
  // The 64-bit offset is split into low and high DWORDs. For example, 0x100000010 gives Offset
  // 0x10 and OffsetHigh 1.
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFU);
  where.OffsetHigh = static_cast<DWORD>(offset >> 32U);
  return where;
}

}  // namespace

result<std::size_t> handle_file::read_at(std::uint64_t offset, std::span<char> into) {
  OVERLAPPED where = at(offset);
  DWORD read = 0;
  if (ReadFile(h_, into.data(), static_cast<DWORD>(into.size()), &read, &where)) return read;
  // A read at or past the end reports ERROR_HANDLE_EOF, which becomes zero bytes read rather than
  // an error.
  if (GetLastError() == ERROR_HANDLE_EOF) return std::size_t{0};
  return last_error();
}

result<> handle_file::write_at(std::uint64_t offset, std::span<const char> bytes) {
  // Each pass moves both the offset and the span forward by the bytes actually written, so a short
  // write resumes where it stopped.
  while (!bytes.empty()) {
    OVERLAPPED where = at(offset);
    DWORD written = 0;
    if (!WriteFile(h_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, &where))
      return last_error();
    bytes = bytes.subspan(written);
    offset += written;
  }
  return {};
}

result<> handle_file::truncate(std::uint64_t size) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  // Setting the end of file can also lengthen the file as well as shorten it.
  if (SetFileInformationByHandle(h_, FileEndOfFileInfo, &end, sizeof end)) return {};
  return last_error();
}

result<std::uint64_t> handle_file::size() {
  LARGE_INTEGER length{};
  if (!GetFileSizeEx(h_, &length)) return last_error();
  return static_cast<std::uint64_t>(length.QuadPart);
}

}  // namespace file_cipher
