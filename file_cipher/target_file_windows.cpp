// SPDX-License-Identifier: MIT
#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <memory>
#include <string>

#include "console/charset.hpp"
#include "console/screen.hpp"
#include "file_cipher/pipeline.hpp"
#include "file_cipher/target_file.hpp"
#include "file_cipher/target_policy.hpp"

namespace file_cipher {
namespace {

// The errors the decision knows by name, as the portable codes; any other
// stays the system's own.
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
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return std::make_error_code(std::errc::no_space_on_device);
    default:
      return {static_cast<int>(error), std::system_category()};
  }
}

// A handle that closes itself.
class handle {
 public:
  handle() = default;
  explicit handle(HANDLE h) : h_(h) {}
  ~handle() { reset(); }
  handle(handle&& other) noexcept : h_(other.release()) {}
  handle& operator=(handle&& other) noexcept {
    reset(other.release());
    return *this;
  }
  handle(const handle&) = delete;
  handle& operator=(const handle&) = delete;

  [[nodiscard]] HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return h;
  }
  void reset(HANDLE h = INVALID_HANDLE_VALUE) {
    if (*this) CloseHandle(h_);
    h_ = h;
  }
  bool close() { return CloseHandle(release()) != 0; }

 private:
  HANDLE h_ = INVALID_HANDLE_VALUE;
};

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool write_all(HANDLE h, std::span<const char> block) {
  while (!block.empty()) {
    const auto piece = static_cast<DWORD>(std::min<std::size_t>(block.size(), 1U << 30));
    DWORD written = 0;
    if (!WriteFile(h, block.data(), piece, &written, nullptr)) return false;
    block = block.subspan(written);
  }
  return true;
}

// Data as a console shows it.
bool show_on_console(HANDLE console, std::span<const char> block) {
  return console::write_console(
      console, console::shown({block.data(), block.size()}, console::encoding::cp852,
                              console::encoding::utf8, console::role::data));
}

// The new file while it is written, where the console's control handler
// (its own thread) can remove it: Ctrl+C, Ctrl+Break, closing the window,
// for which Windows gives a program a few seconds.
std::wstring pending_name;
volatile LONG pending = 0;

BOOL WINAPI remove_on_break(DWORD /*event*/) {
  if (InterlockedCompareExchange(&pending, 0, 0) != 0) DeleteFileW(pending_name.c_str());
  return FALSE;  // the next handler, the default one, ends the program
}

// Ctrl+C and Ctrl+Break during the copy over a target wait until it is
// done; then the program ends as the default handler would have ended it.
volatile LONG break_held = 0;

BOOL WINAPI hold_break(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  InterlockedExchange(&break_held, 1);
  return TRUE;
}

bool same_file(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

// A long target name is cut short in the new file's name, to keep that
// within limits, never between the two halves of a character.
std::wstring short_name(std::wstring name) {
  constexpr std::size_t longest = 200;  // leaves room for the rest within 255
  if (name.size() > longest) {
    std::size_t cut = longest;
    if (name[cut] >= 0xDC00 && name[cut] <= 0xDFFF) --cut;
    name.resize(cut);
  }
  return name;
}

// The target's own name for the file it is, resolved by the system.
std::filesystem::path final_name(HANDLE h) {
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

// A name in the named pipes' file system: \\.\pipe\… or \\?\pipe\….
bool names_a_pipe(const std::filesystem::path& path) {
  std::wstring name = path.wstring();
  std::replace(name.begin(), name.end(), L'/', L'\\');
  constexpr std::size_t prefix = 9;  // \\.\pipe\ and \\?\pipe\ alike
  if (name.size() <= prefix || (name[2] != L'.' && name[2] != L'?')) return false;
  std::wstring head = name.substr(0, prefix);
  head[2] = L'.';
  std::transform(head.begin(), head.end(), head.begin(),
                 [](wchar_t c) { return std::towlower(c); });
  return head == L"\\\\.\\pipe\\";
}

// The full name of `path` as given, in the form that lifts the length limit.
std::filesystem::path full_name(const std::filesystem::path& path) {
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size =
        GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (size == 0) return {};
    if (size < full.size()) {
      full.resize(size);
      break;
    }
    full.resize(size + 1);
  }
  if (full.starts_with(L"\\\\")) return full;  // already \\?\ or a share
  return L"\\\\?\\" + full;
}

// The attributes a file shows in a folder listing, which a new file takes over.
constexpr DWORD kept_attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

}  // namespace

struct target_file::state {
  std::filesystem::path path;  // as the command line gave it
  handle probe;                // the target opened for nothing but finding it
  BY_HANDLE_FILE_INFORMATION info{};
  target_facts facts;
  std::filesystem::path real;  // the file the name leads to, in full
  target_method method = target_method::refuse;
  handle temporary;  // the new file, renamed over the target
  std::wstring temporary_path;
  handle stage;   // the staged output of a target written in place
  handle output;  // a device or a pipe
  // A console as the target (CON, CONOUT$): it is shown the data as display
  // mode shows it, never a control byte but the line feed.
  bool console = false;
  bool handler_installed = false;

  // What the opened file is: looked at again after the question, which may
  // have waited for any length of time.
  void look_at_file() {
    if (GetFileType(probe.get()) != FILE_TYPE_DISK) {
      facts.kind = target_kind::stream;
      return;
    }
    if (!GetFileInformationByHandle(probe.get(), &info)) {
      facts.open_error = last_error();
      return;
    }
    facts.kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? target_kind::directory
                                                                         : target_kind::regular;
    facts.links = info.nNumberOfLinks;
    // Where the system gives no final name (a long name in a deep folder),
    // the name as given, in full.
    real = final_name(probe.get());
    if (real.empty()) real = full_name(path);
    facts.named = !real.empty();
    if (facts.kind == target_kind::regular) {
      // Read-only, or an access list that denies writing.
      const handle writable(CreateFileW(facts.named ? real.c_str() : path.c_str(), GENERIC_WRITE,
                                        share_all, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                        nullptr));
      facts.writable = writable && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0;
    }
  }

  // The name as given still leads to the file that was asked about.
  [[nodiscard]] bool leads_to_target() const {
    const handle now(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION found{};
    return now && GetFileInformationByHandle(now.get(), &found) && same_file(found, info);
  }

  [[nodiscard]] HANDLE receiver() const {
    if (output) return output.get();
    if (stage) return stage.get();
    return temporary.get();
  }

  std::error_code make_temporary(const std::filesystem::path& beside) {
    auto folder = beside.parent_path();
    if (folder.empty()) folder = L".";
    const std::wstring prefix =
        (folder / (L"." + short_name(beside.filename().wstring()) + L".")).wstring();
    SetConsoleCtrlHandler(remove_on_break, TRUE);
    handler_installed = true;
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
        temporary.reset(h);
        temporary_path = pending_name;
        return {};
      }
      if (GetLastError() != ERROR_FILE_EXISTS) break;
    }
    const auto failed = last_error();
    forget_temporary(false);
    return failed;
  }

  void forget_temporary(bool remove) {
    temporary.reset();
    if (remove && !temporary_path.empty()) DeleteFileW(temporary_path.c_str());
    temporary_path.clear();
    InterlockedExchange(&pending, 0);
    if (handler_installed) SetConsoleCtrlHandler(remove_on_break, FALSE);
    handler_installed = false;
  }

  // A file of its own for the staged output, which the system removes when
  // it is closed, however the program ends.
  std::error_code make_stage() {
    const auto open_in = [&](const std::filesystem::path& folder) {
      const auto name = folder / (L".file_cipher-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                  std::to_wstring(GetTickCount()) + L".stage");
      stage.reset(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE,
                              nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
      return stage ? std::error_code{} : last_error();
    };
    auto made = real.empty() ? last_error() : open_in(real.parent_path());
    if (!made) return made;
    std::wstring temp(MAX_PATH + 1, L'\0');
    const DWORD size = GetTempPathW(static_cast<DWORD>(temp.size()), temp.data());
    if (size == 0 || size > temp.size()) return made;
    temp.resize(size);
    return open_in(temp);
  }

  // The name still leads to the file that was asked about.
  [[nodiscard]] bool still_the_file() const {
    const handle now(CreateFileW(real.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION found{};
    return now && GetFileInformationByHandle(now.get(), &found) && same_file(found, info);
  }

  // ReplaceFileW failed. Without a backup name, its documented outcomes are:
  // the new file could not take the name after the old target was already
  // gone (..._MOVE_REPLACEMENT, ..._2), or nothing changed (any other).
  target_step after_failed_swap() {
    const DWORD error = GetLastError();
    facts.swapped =
        error == ERROR_UNABLE_TO_MOVE_REPLACEMENT || error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2
            ? swap_outcome::left_halfway
            : swap_outcome::refused;
    switch (choose_target_method(facts)) {
      case target_method::move_new:
        // The new file is all that is left of the target: it is never removed.
        if (!MoveFileExW(temporary_path.c_str(), real.c_str(), MOVEFILE_WRITE_THROUGH)) {
          InterlockedExchange(&pending, 0);
          temporary_path.clear();
          return target_step::failed;
        }
        break;
      case target_method::in_place: {
        // Copied over the target instead: a rename would drop its access list.
        handle from(CreateFileW(temporary_path.c_str(), GENERIC_READ, FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!from || copy_over(from.get())) return target_step::failed;
        from.reset();
        forget_temporary(true);
        return target_step::done;
      }
      default:
        return target_step::failed;
    }
    forget_temporary(false);
    return target_step::done;
  }

  // The staged output copied over the target itself, then flushed.
  std::error_code copy_over(HANDLE from) {
    handle target(CreateFileW(real.c_str(), GENERIC_WRITE, share_all, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!target) return last_error();
    // The name still leads to the file that was asked about.
    BY_HANDLE_FILE_INFORMATION now{};
    if (!GetFileInformationByHandle(target.get(), &now)) return last_error();
    if (!same_file(now, info)) return std::make_error_code(std::errc::no_such_file_or_directory);
    SetConsoleCtrlHandler(hold_break, TRUE);
    const auto buffer = std::make_unique_for_overwrite<char[]>(block_size);
    LARGE_INTEGER start{};
    bool copied = SetFilePointerEx(from, start, nullptr, FILE_BEGIN) != 0;
    for (DWORD size = 0; copied;) {
      copied = ReadFile(from, buffer.get(), static_cast<DWORD>(block_size), &size, nullptr) != 0;
      if (!copied || size == 0) break;
      copied = write_all(target.get(), {buffer.get(), size});
    }
    copied = copied && SetEndOfFile(target.get()) && FlushFileBuffers(target.get());
    const auto result = copied ? std::error_code{} : last_error();
    const bool closed = target.close();
    SetConsoleCtrlHandler(hold_break, FALSE);
    if (InterlockedCompareExchange(&break_held, 0, 0) != 0) {
      forget_temporary(true);
      ExitProcess(STATUS_CONTROL_C_EXIT);
    }
    if (!closed && !result) return last_error();
    return result;
  }
};

target_file::target_file() : state_(std::make_unique<state>()) {}

target_file::~target_file() { state_->forget_temporary(true); }

target_state target_file::inspect(const std::filesystem::path& target) {
  auto& s = *state_;
  s.path = target;
  if (names_a_pipe(target)) {
    // Opening a named pipe, even to look at it, would connect to it and take
    // an instance from its server: its existence is asked without that.
    if (!WaitNamedPipeW(target.c_str(), 1) && GetLastError() != ERROR_SEM_TIMEOUT)
      s.facts.open_error = last_error();
    else
      s.facts.kind = target_kind::stream;
    if (choose_target_method(s.facts) == target_method::refuse) return target_state::refused;
    return s.facts.open_error ? target_state::absent : target_state::exists;
  }
  // The system follows links to the end, as it would when opening the file
  // to write it; a folder opens too, to be refused.
  s.probe.reset(CreateFileW(target.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!s.probe) {
    // Only "file not found" and "path not found" mean that nothing is there.
    s.facts.open_error = last_error();
    const DWORD attributes = GetFileAttributesW(target.c_str());
    s.facts.dangling_link = s.facts.open_error == std::errc::no_such_file_or_directory &&
                            attributes != INVALID_FILE_ATTRIBUTES &&
                            (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  } else {
    s.look_at_file();
  }
  if (choose_target_method(s.facts) == target_method::refuse) return target_state::refused;
  return s.facts.open_error ? target_state::absent : target_state::exists;
}

target_step target_file::open(unsigned /*permissions*/) {
  auto& s = *state_;
  const bool absent = s.facts.absent();
  if (!absent && s.facts.kind != target_kind::stream) {
    s.facts = {};
    s.look_at_file();
    s.facts.asked_about = s.leads_to_target();
  }
  s.method = choose_target_method(s.facts);
  if (s.method == target_method::rename) {
    // A relative name would make ReplaceFileW fail on some systems: the full one.
    if (absent) s.real = full_name(s.path);
    s.facts.make_error = s.real.empty() ? last_error() : s.make_temporary(s.real);
    s.method = choose_target_method(s.facts);
  }
  switch (s.method) {
    case target_method::refuse:
      return target_step::refused;
    case target_method::changed:
      return target_step::changed;
    case target_method::fail:
    case target_method::move_new:
      return target_step::failed;
    case target_method::rename:
      return target_step::done;
    case target_method::in_place:
      return s.make_stage() ? target_step::failed : target_step::done;
    case target_method::direct:
      s.output.reset(CreateFileW(s.path.c_str(), GENERIC_WRITE, share_all, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
      if (s.output) {
        // Asking for the console's mode needs read access, which CON opened
        // for writing lacks; writing nothing succeeds on a console alone.
        DWORD written = 0;
        s.console = GetFileType(s.output.get()) == FILE_TYPE_CHAR &&
                    WriteConsoleW(s.output.get(), L"", 0, &written, nullptr) != 0;
        return target_step::done;
      }
      return target_step::refused;
  }
  return target_step::failed;
}

bool target_file::write(std::span<const char> block) {
  const auto& s = *state_;
  if (s.console ? show_on_console(s.output.get(), block) : write_all(s.receiver(), block))
    return true;
  return false;
}

target_step target_file::commit() {
  auto& s = *state_;
  switch (s.method) {
    case target_method::direct:
      return s.output.close() ? target_step::done : target_step::failed;
    case target_method::in_place:
      if (!s.leads_to_target()) return target_step::changed;
      return s.copy_over(s.stage.get()) ? target_step::failed : target_step::done;
    case target_method::rename:
      break;
    default:
      return target_step::failed;
  }

  const bool absent = s.facts.absent();
  if (!absent && (s.info.dwFileAttributes & kept_attributes) != 0) {
    // ReplaceFileW keeps the target's access list, but not everywhere its
    // attributes: the new file gets them first.
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = s.info.dwFileAttributes & kept_attributes;
    if (!SetFileInformationByHandle(s.temporary.get(), FileBasicInfo, &basic, sizeof basic)) {
      return target_step::failed;
    }
  }
  if (!FlushFileBuffers(s.temporary.get())) {
    return target_step::failed;
  }
  if (absent) {
    // Nothing stood under the name: nothing that appears there meanwhile is
    // replaced.
    if (!s.temporary.close() ||
        !MoveFileExW(s.temporary_path.c_str(), s.real.c_str(), MOVEFILE_WRITE_THROUGH)) {
      return target_step::failed;
    }
  } else {
    const bool closed = s.temporary.close();
    if (!s.still_the_file() || !s.leads_to_target()) return target_step::changed;
    if (!closed) {
      return target_step::failed;
    }
    if (!ReplaceFileW(s.real.c_str(), s.temporary_path.c_str(), nullptr,
                      REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr))
      return s.after_failed_swap();
  }
  s.forget_temporary(false);
  return target_step::done;
}

}  // namespace file_cipher
