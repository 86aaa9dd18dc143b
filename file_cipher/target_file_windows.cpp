#include "target_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#include <share.h>
#include <windows.h>
#else
#include <unistd.h>

#include <iterator>

#include "signals.hpp"
#endif

namespace file_cipher {
namespace {

// A link to a link is followed to the end, as opening it would; a dangling
// link gives the name of the file that the link would open.
std::filesystem::path follow_links(std::filesystem::path path) {
  for (int depth = 0; depth < 40; ++depth) {
    std::error_code failed;
    if (!std::filesystem::is_symlink(path, failed)) break;
    const auto link = std::filesystem::read_symlink(path, failed);
    if (failed) break;
    path = link.is_absolute() ? link : path.parent_path() / link;
  }
  return path;
}

// The new file's name shows what it is and whose it is; the name of the
// target is cut short where it would make the name too long.
std::filesystem::path temporary_pattern(const std::filesystem::path& target) {
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  auto name = target.filename().native();
  if (name.size() > 200) name.resize(200);
  return folder / (decltype(name)(1, '.') + name + decltype(name)(1, '.'));
}

}  // namespace

#ifdef _WIN32

// ---- Windows: the new file is renamed over the target by ReplaceFileW, or
// moved into place with write-through when no target exists.

namespace {

// The new file while it is written, where the console's control handler
// (its own thread) can remove it: Ctrl+C, Ctrl+Break, closing the window.
std::wstring pending_name;
volatile LONG pending = 0;

BOOL WINAPI remove_on_break(DWORD /*event*/) {
  if (InterlockedCompareExchange(&pending, 0, 0) != 0) DeleteFileW(pending_name.c_str());
  return FALSE;  // the next handler, the default one, ends the program
}

bool is_plain_file(const std::filesystem::path& path) {
  HANDLE handle =
      CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool plain = GetFileType(handle) == FILE_TYPE_DISK &&
                     GetFileInformationByHandle(handle, &info) && info.nNumberOfLinks == 1;
  CloseHandle(handle);
  return plain;
}

bool exists_now(const std::filesystem::path& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

target_state inspect_target(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return target_state::absent;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return target_state::directory;
  return target_state::exists;
}

target_file::~target_file() {
  if (fd_ >= 0) _close(fd_);
  if (!temporary_.empty()) {
    DeleteFileW(temporary_.c_str());
    InterlockedExchange(&pending, 0);
    SetConsoleCtrlHandler(remove_on_break, FALSE);
  }
}

bool target_file::open(const std::filesystem::path& target, unsigned /*permissions*/) {
  path_ = follow_links(target);
  const DWORD attributes = GetFileAttributesW(path_.c_str());
  const bool existed = attributes != INVALID_FILE_ATTRIBUTES;
  if (existed && (attributes & FILE_ATTRIBUTE_READONLY) != 0) return false;
  if (!existed || is_plain_file(path_)) {
    const auto pattern = temporary_pattern(path_).native();
    SetConsoleCtrlHandler(remove_on_break, TRUE);
    for (unsigned attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
      pending_name = pattern + std::to_wstring(GetCurrentProcessId()) + L"-" +
                     std::to_wstring(GetTickCount() + attempt) + L".file_cipher";
      // Shared for deletion, so that the control handler can remove it
      // while it is still open.
      HANDLE handle = CreateFileW(pending_name.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (handle == INVALID_HANDLE_VALUE) {
        if (GetLastError() != ERROR_FILE_EXISTS) break;
        continue;
      }
      InterlockedExchange(&pending, 1);
      fd_ = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
      temporary_ = pending_name;
      if (fd_ < 0) return false;
    }
    if (fd_ >= 0) return true;
    SetConsoleCtrlHandler(remove_on_break, FALSE);
  }
  fd_ = _wopen(path_.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
               _S_IREAD | _S_IWRITE);
  return fd_ >= 0;
}

bool target_file::write(std::span<const char> block) {
  while (!block.empty()) {
    const unsigned piece = static_cast<unsigned>(std::min<std::size_t>(block.size(), 1U << 30));
    const int written = _write(fd_, block.data(), piece);
    if (written < 0) return false;
    block = block.subspan(static_cast<std::size_t>(written));
  }
  return true;
}

bool target_file::commit() {
  const bool on_disk = GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(fd_))) == FILE_TYPE_DISK;
  bool written = !on_disk || _commit(fd_) == 0;
  written = _close(fd_) == 0 && written;
  fd_ = -1;
  if (temporary_.empty()) return written;
  // ReplaceFileW keeps the target's attributes and security; where it
  // cannot act (some file systems, Wine), a rename that replaces does.
  written = written && ((exists_now(path_) &&
                         ReplaceFileW(path_.c_str(), temporary_.c_str(), nullptr,
                                      REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != 0) ||
                        MoveFileExW(temporary_.c_str(), path_.c_str(),
                                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0);
  if (written) {
    InterlockedExchange(&pending, 0);
    SetConsoleCtrlHandler(remove_on_break, FALSE);
    temporary_.clear();
  }
  return written;
}

#else

// ---- POSIX: the new file is renamed over the target by rename(2), and the
// folder synced after it.

namespace {

// The new file while it is written, where a signal handler can remove it.
char pending_name[4096];
volatile std::sig_atomic_t pending = 0;
constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction saved_actions[std::size(ending_signals)];
bool handled[std::size(ending_signals)];

// Only async-signal-safe calls here.
void remove_and_end(int signal_number) {
  if (pending != 0) unlink(pending_name);
  console::end_by_default(signal_number);
}

void remove_on_signals() {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = remove_and_end;
  for (std::size_t i = 0; i < std::size(ending_signals); ++i)
    handled[i] = console::handle_if_default(ending_signals[i], action, saved_actions[i]);
}

void forget_on_signals() {
  pending = 0;
  for (std::size_t i = 0; i < std::size(ending_signals); ++i)
    if (handled[i]) sigaction(ending_signals[i], &saved_actions[i], nullptr);
}

mode_t current_umask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

// The new file gets the target's owner, or the target is written in place:
// a file that someone else owns must stay theirs. The group is kept where
// the process may set it.
bool keep_owner(int fd, const struct stat& target, unsigned& permissions) {
  if (target.st_uid != geteuid()) return fchown(fd, target.st_uid, target.st_gid) == 0;
  if (target.st_gid != getegid() && fchown(fd, static_cast<uid_t>(-1), target.st_gid) != 0)
    permissions &= ~static_cast<unsigned>(S_ISGID);
  return true;
}

void sync_folder(const std::filesystem::path& file) {
  const auto folder = file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // Some file systems cannot sync a folder; the rename stands all the same.
  (void)fsync(fd);
  close(fd);
}

}  // namespace

target_state inspect_target(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return target_state::absent;
  return S_ISDIR(status.st_mode) ? target_state::directory : target_state::exists;
}

target_file::~target_file() {
  if (fd_ >= 0) close(fd_);
  if (!temporary_.empty()) {
    unlink(temporary_.c_str());
    forget_on_signals();
  }
}

bool target_file::open(const std::filesystem::path& target, unsigned permissions) {
  path_ = follow_links(target);
  struct stat status {};
  const bool existed = ::stat(path_.c_str(), &status) == 0;
  // Replacing a file that may not be written would go round its permissions.
  if (existed && access(path_.c_str(), W_OK) != 0) return false;
  if (!existed || (S_ISREG(status.st_mode) && status.st_nlink == 1)) {
    permissions_ = existed ? status.st_mode & 07777U : permissions & 0777U & ~current_umask();
    const std::string pattern = temporary_pattern(path_).native() + "file_cipher-XXXXXX";
    if (pattern.size() < sizeof pending_name) {
      remove_on_signals();
      std::memcpy(pending_name, pattern.c_str(), pattern.size() + 1);
      pending = 1;
      fd_ = mkostemp(pending_name, O_CLOEXEC);
      if (fd_ >= 0) {
        temporary_ = pending_name;
        if (!existed || keep_owner(fd_, status, permissions_)) return true;
        close(fd_);
        fd_ = -1;
        unlink(temporary_.c_str());
        temporary_.clear();
      }
      forget_on_signals();
    }
  }
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
               existed ? 0666U : permissions & 0777U);
  return fd_ >= 0;
}

// Writing changes the file: not const, whatever the descriptor allows.
bool target_file::write(  // NOLINT(readability-make-member-function-const)
    std::span<const char> block) {
  while (!block.empty()) {
    const ssize_t written = ::write(fd_, block.data(), block.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    block = block.subspan(static_cast<std::size_t>(written));
  }
  return true;
}

bool target_file::commit() {
  struct stat status {};
  const bool regular = fstat(fd_, &status) == 0 && S_ISREG(status.st_mode);
  bool written = temporary_.empty() || fchmod(fd_, permissions_) == 0;
  // A device or a FIFO has no disk to flush to.
  written = written && (!regular || fsync(fd_) == 0);
  written = close(fd_) == 0 && written;
  fd_ = -1;
  if (temporary_.empty()) return written;
  if (!written || std::rename(temporary_.c_str(), path_.c_str()) != 0) return false;
  forget_on_signals();
  temporary_.clear();
  sync_folder(path_);
  return true;
}

#endif

}  // namespace file_cipher
