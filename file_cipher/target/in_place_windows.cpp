// SPDX-License-Identifier: MIT
#include "file_cipher/target/in_place_windows.hpp"

#include <memory>

#include "file_cipher/target/in_place.hpp"
#include "file_cipher/target/policy.hpp"
#include "file_cipher/target/system_windows.hpp"

namespace file_cipher {
namespace {

// Set to 1 by the console's control handler, which runs on its own thread, and read through an
// interlocked call; nothing shown ever clears it, so once a break came it stays recorded.
volatile LONG break_held = 0;

// Only Ctrl+C and Ctrl+Break are held: returning TRUE keeps the default handler from ending the
// program, while any other event gets FALSE and passes on to the next handler.
BOOL WINAPI hold_break(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  InterlockedExchange(&break_held, 1);
  return TRUE;
}

// Splits a 64-bit offset into OVERLAPPED's two 32-bit halves, e.g. 0x100000010 gives Offset 0x10
// and OffsetHigh 1; each synchronous read or write then positions itself and the handle's file
// pointer is not relied on.
OVERLAPPED at(std::uint64_t offset) {
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFU);
  where.OffsetHigh = static_cast<DWORD>(offset >> 32U);
  return where;
}

// Borrows the handle it is given and never closes it; whoever holds the handle must keep it open
// while this object is used.
class handle_file : public file_at {
 public:
  explicit handle_file(HANDLE h) : h_(h) {}

  std::error_code read_at(std::uint64_t offset, std::span<char> into, std::size_t& got) override {
    OVERLAPPED where = at(offset);
    DWORD read = 0;
    got = 0;
    // A positioned read at or past the end can fail with ERROR_HANDLE_EOF; that is reported as
    // success with `got` left at 0.
    if (!ReadFile(h_, into.data(), static_cast<DWORD>(into.size()), &read, &where))
      return GetLastError() == ERROR_HANDLE_EOF ? std::error_code{} : last_error();
    got = read;
    return {};
  }

  std::error_code write_at(std::uint64_t offset, std::span<const char> bytes) override {
    // WriteFile may write fewer bytes than asked, so the span and the offset both move on by what
    // was written until nothing is left.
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

  std::error_code truncate(std::uint64_t size) override {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    return SetFileInformationByHandle(h_, FileEndOfFileInfo, &end, sizeof end) != 0
               ? std::error_code{}
               : last_error();
  }

  std::error_code size(std::uint64_t& bytes) override {
    LARGE_INTEGER length{};
    if (!GetFileSizeEx(h_, &length)) return last_error();
    bytes = static_cast<std::uint64_t>(length.QuadPart);
    return {};
  }

  std::error_code reserve(std::uint64_t bytes) override { return reserve_room(h_, bytes); }

  std::error_code flush() override {
    return FlushFileBuffers(h_) != 0 ? std::error_code{} : last_error();
  }

 private:
  HANDLE h_;
};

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

// The old bytes in a file of their own while the copy runs, named beside
// the target (or in the temporary folder) and marked to go when it is
// closed, however the program ends; kept, it loses that mark.
class windows_in_place : public in_place_platform {
 public:
  explicit windows_in_place(const std::filesystem::path& target) : target_(target) {}

  std::error_code make_rollback(std::unique_ptr<file_at>& file) override {
    // The target's folder is tried first; only a refusal for permission or a read-only folder
    // moves the old bytes to the temporary folder, and any other failure is returned as it is.
    auto made = make_in(target_.parent_path());
    if (made == std::errc::permission_denied || made == std::errc::read_only_file_system) {
      std::wstring temp(MAX_PATH + 1, L'\0');
      const DWORD size = GetTempPathW(static_cast<DWORD>(temp.size()), temp.data());
      // GetTempPathW returns the length without the terminator when it fits, or a larger needed
      // size when it does not, so only 1 to MAX_PATH+1 is used.
      if (size > 0 && size <= temp.size()) {
        temp.resize(size);
        made = make_in(temp);
      }
    }
    if (made) return made;
    // The returned file borrows rollback_'s handle, so it is usable only until keep_rollback or
    // drop_rollback closes it.
    file = std::make_unique<handle_file>(rollback_.get());
    return {};
  }

  // The delete mark is cleared before the handle closes, so closing keeps the file; if clearing
  // fails, nullopt is returned and the handle stays open, still marked.
  std::optional<std::string> keep_rollback() override {
    FILE_DISPOSITION_INFO stay{};
    stay.DeleteFile = FALSE;
    if (!SetFileInformationByHandle(rollback_.get(), FileDispositionInfo, &stay, sizeof stay))
      return std::nullopt;
    rollback_.reset();
    return narrow(name_.wstring());
  }

  // Closing the handle removes the file, as make_in marked it for deletion.
  void drop_rollback() override { rollback_.reset(); }

  std::error_code after_write(file_at& /*target*/) override { return {}; }

 private:
  std::error_code make_in(const std::filesystem::path& folder) {
    constexpr unsigned attempts = 100;  // names already taken are tried again
    for (unsigned attempt = 0; attempt < attempts; ++attempt) {
      // An empty folder becomes "." so the name stays relative to the current folder; each attempt
      // adds its count to the tick value, so a taken name is followed by another.
      name_ = (folder.empty() ? std::filesystem::path(L".") : folder) /
              (L"." + short_name(target_.filename().wstring()) + L".file_cipher-old-" +
               std::to_wstring(GetCurrentProcessId()) + L"-" +
               std::to_wstring(GetTickCount() + attempt));
      // DELETE access lets the disposition be changed later; sharing only deletion keeps other
      // openers from reading or writing the old bytes, and CREATE_NEW never opens a file that
      // already exists.
      rollback_.reset(CreateFileW(name_.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                  FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN, nullptr));
      if (rollback_) break;
      // Only a taken name is retried; after 100 taken names, the check below returns the last
      // error.
      if (GetLastError() != ERROR_FILE_EXISTS) return last_error();
    }
    if (!rollback_) return last_error();
    FILE_DISPOSITION_INFO gone{};
    gone.DeleteFile = TRUE;
    // The mark is set after creation, not as a create flag, so keep_rollback can clear it; if
    // setting it fails, the file is closed and removed by name.
    if (!SetFileInformationByHandle(rollback_.get(), FileDispositionInfo, &gone, sizeof gone)) {
      const auto failed = last_error();
      rollback_.reset();
      DeleteFileW(name_.c_str());
      return failed;
    }
    return {};
  }

  std::filesystem::path target_;
  handle rollback_;
  std::filesystem::path name_;
};

}  // namespace

// Installs the handler for the object's lifetime; break_held is not reset, so came() keeps
// reporting a break after the destructor removes the handler.
breaks_held::breaks_held() { SetConsoleCtrlHandler(hold_break, TRUE); }

breaks_held::~breaks_held() { SetConsoleCtrlHandler(hold_break, FALSE); }

bool breaks_held::came() { return InterlockedCompareExchange(&break_held, 0, 0) != 0; }

std::error_code copy_over_target(const std::filesystem::path& real,
                                 const BY_HANDLE_FILE_INFORMATION& asked, HANDLE from,
                                 std::optional<std::string>& old_bytes) {
  handle target(CreateFileW(real.c_str(), GENERIC_READ | GENERIC_WRITE, share_all, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  const bool readable = static_cast<bool>(target);
  // A target the user may write but not read is opened for writing only, and readable=false tells
  // copy_in_place that its old bytes cannot be read.
  if (!readable && GetLastError() == ERROR_ACCESS_DENIED)
    target.reset(CreateFileW(real.c_str(), GENERIC_WRITE, share_all, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!target) return last_error();
  // What was opened by the name is the file asked about.
  BY_HANDLE_FILE_INFORMATION now{};
  if (!GetFileInformationByHandle(target.get(), &now)) return last_error();
  // A name that now leads to another file is reported as no such file, and nothing is written.
  if (!same_file(now, asked)) return std::make_error_code(std::errc::no_such_file_or_directory);
  handle_file staged(from);
  handle_file written(target.get());
  windows_in_place platform(real);
  auto outcome = copy_in_place(staged, written, readable, platform);
  old_bytes = std::move(outcome.old_bytes);
  const bool closed = target.close();
  // A failure to close is reported only when the copy itself succeeded, so the copy's error takes
  // precedence.
  if (!closed && !outcome.error) return last_error();
  return outcome.error;
}

}  // namespace file_cipher
