// SPDX-License-Identifier: MIT
#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <memory>
#include <optional>
#include <string>

#include "console/opened_terminal.hpp"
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
  std::optional<console::opened_terminal> console;  // CON, CONOUT$ as the target
  bool handler_installed = false;

  // The system follows links to the end, as it would when opening the file
  // to write it; a folder opens too, to be refused.
  void look_at_name() {
    probe.reset(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (probe) {
      look_at_file();
      return;
    }
    // Only "file not found" and "path not found" mean that nothing is there.
    facts.open_error = last_error();
    const DWORD attributes = GetFileAttributesW(path.c_str());
    facts.dangling_link = facts.open_error == std::errc::no_such_file_or_directory &&
                          attributes != INVALID_FILE_ATTRIBUTES &&
                          (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  }

  // Opening a named pipe, even to look at it, would connect to it and take
  // an instance from its server: whether it exists is asked without that.
  void look_at_pipe() {
    if (!WaitNamedPipeW(path.c_str(), 1) && GetLastError() != ERROR_SEM_TIMEOUT)
      facts.open_error = last_error();
    else
      facts.kind = target_kind::stream;
  }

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

  // After the question, which may have waited for any length of time: what
  // the file is now, and whether the name still leads to it.
  void look_again() {
    facts = {};
    look_at_file();
    facts.asked_about = leads_to_target();
  }

  // The new file beside the target; a relative name would make ReplaceFileW
  // fail on some systems, so it is made beside the full one.
  void make_new_file() {
    if (facts.absent()) real = full_name(path);
    facts.make_error = real.empty() ? last_error() : make_temporary(real);
    method = choose_target_method(facts);
  }

  // Ready for the bytes by the method chosen.
  target_step get_ready() {
    if (const auto ended = ended_before_writing(method)) return *ended;
    if (method == target_method::in_place)
      return make_stage() ? target_step::failed : target_step::done;
    if (method == target_method::direct) {
      output.reset(CreateFileW(path.c_str(), GENERIC_WRITE, share_all, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
      if (!output) return target_step::refused;
      console = console::opened_terminal::of(reinterpret_cast<std::intptr_t>(output.get()));
    }
    return target_step::done;
  }

  // ReplaceFileW keeps the target's access list, but not everywhere its
  // attributes: the new file gets them first.
  [[nodiscard]] bool give_kept_attributes() const {
    if ((info.dwFileAttributes & kept_attributes) == 0) return true;
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = info.dwFileAttributes & kept_attributes;
    return SetFileInformationByHandle(temporary.get(), FileBasicInfo, &basic, sizeof basic) != 0;
  }

  target_step commit_rename() {
    const bool absent = facts.absent();
    if ((!absent && !give_kept_attributes()) || !FlushFileBuffers(temporary.get()))
      return target_step::failed;
    const bool closed = temporary.close();
    if (absent) {
      // Nothing stood under the name: nothing that appears there meanwhile
      // is replaced.
      if (!closed || !MoveFileExW(temporary_path.c_str(), real.c_str(), MOVEFILE_WRITE_THROUGH))
        return target_step::failed;
    } else {
      if (!still_the_file() || !leads_to_target()) return target_step::changed;
      if (!closed) return target_step::failed;
      if (!ReplaceFileW(real.c_str(), temporary_path.c_str(), nullptr,
                        REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr))
        return after_failed_swap();
    }
    forget_temporary(false);
    return target_step::done;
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
    // What was opened by the name is the file asked about.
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
    s.look_at_pipe();
  } else {
    s.look_at_name();
  }
  if (choose_target_method(s.facts) == target_method::refuse) return target_state::refused;
  return s.facts.open_error ? target_state::absent : target_state::exists;
}

target_step target_file::open(unsigned /*permissions*/) {
  auto& s = *state_;
  if (!s.facts.absent() && s.facts.kind != target_kind::stream) s.look_again();
  s.method = choose_target_method(s.facts);
  if (s.method == target_method::rename) s.make_new_file();
  return s.get_ready();
}

bool target_file::write(std::span<const char> block) {
  const auto& s = *state_;
  return s.console ? s.console->show(block) : write_all(s.receiver(), block);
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
      return s.commit_rename();
    default:
      return target_step::failed;
  }
}

// The copy over a target on Windows keeps no old bytes of its own.
std::optional<std::string> target_file::old_bytes_kept() const { return std::nullopt; }

bool target_file::on_terminal() const { return state_->console.has_value(); }

}  // namespace file_cipher
