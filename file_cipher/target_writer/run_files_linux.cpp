// SPDX-License-Identifier: MIT
#include "file_cipher/target_writer/run_files_linux.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "console/signals.hpp"

namespace file_cipher {
namespace {

// The names an ending signal removes: full names through the folder's
// descriptor, so that they hold where the folder is renamed, and the file
// each must hold, so that a file someone else put under the name stays.
struct registered_name {
  std::atomic<bool> used = false;
  std::array<char, 320> path{};
  dev_t device = 0;
  ino_t inode = 0;
};
std::array<registered_name, 4> names;
// Made while a name is registered, in space of its own: registering a name
// allocates nothing, and the program's statics never remove it.
alignas(console::tidy_at_ending) unsigned char tidy_space[sizeof(console::tidy_at_ending)];
console::tidy_at_ending* tidy = nullptr;
int in_use = 0;

// Only async-signal-safe calls here.
void remove_names() {
  for (const auto& name : names) {
    struct stat now {};
    if (name.used && fstatat(AT_FDCWD, name.path.data(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        now.st_dev == name.device && now.st_ino == name.inode)
      unlink(name.path.data());
  }
}

// Called with the ending signals held, right after the name was made for
// the file open as `fd`: nothing allocated.
int register_name(const std::string& path, int fd) {
  struct stat own {};
  if (fstat(fd, &own) != 0) return -1;
  for (std::size_t slot = 0; slot < names.size(); ++slot) {
    if (names[slot].used || path.size() >= names[slot].path.size()) continue;
    std::memcpy(names[slot].path.data(), path.c_str(), path.size() + 1);
    names[slot].device = own.st_dev;
    names[slot].inode = own.st_ino;
    names[slot].used = true;
    if (in_use++ == 0) tidy = new (tidy_space) console::tidy_at_ending(remove_names);
    return static_cast<int>(slot);
  }
  return -1;
}

void unregister_name(int slot) {
  if (slot < 0) return;
  names[static_cast<std::size_t>(slot)].used = false;
  if (--in_use == 0) {
    tidy->~tidy_at_ending();
    tidy = nullptr;
  }
}

// Six letters that make a name unique, another choice each time.
class unique_letters {
 public:
  unique_letters() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    seed_ = static_cast<unsigned long long>(now.tv_nsec) ^
            (static_cast<unsigned long long>(getpid()) << 32U);
  }
  std::string next() {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string chosen;
    for (int i = 0; i < 6; ++i) {
      seed_ = seed_ * 6364136223846793005ULL + 1442695040888963407ULL;
      chosen += letters[(seed_ >> 33U) % (sizeof letters - 1)];
    }
    return chosen;
  }

 private:
  unsigned long long seed_ = 0;
};

// Where the run's files may not go at all, and the next place is tried.
bool closed_to_the_run(const std::error_code& error) {
  return error == std::errc::permission_denied || error == std::errc::operation_not_permitted ||
         error == std::errc::read_only_file_system;
}

}  // namespace

result<> own_file::make(int folder, const std::string& stem) {
  folder_ = folder;
  stem_ = stem;
  fd_.reset(openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (fd_) return {};
  // Any error but these says the file system can make such a file, and
  // could not make this one.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return last_error();
  if (has_attribute(folder, STATX_ATTR_APPEND)) return std::errc::operation_not_permitted;
  return name_with(stem_, false, [&](const char* name) -> result<> {
    fd_.reset(openat(folder, name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd_) return last_error();
    return {};
  });
}

result<> own_file::make_somewhere(int folder, const std::string& stem) {
  result<> made = std::errc::no_such_file_or_directory;
  if (folder >= 0) {
    made = make(folder, stem);
    if (made || !closed_to_the_run(made.error())) return made;
  }
  const char* tmpdir = std::getenv("TMPDIR");
  for (const char* elsewhere : {tmpdir, "/tmp"}) {
    if (elsewhere == nullptr || *elsewhere == '\0') continue;
    own_folder_.reset(::open(elsewhere, O_PATH | O_DIRECTORY | O_CLOEXEC));
    made = own_folder_ ? make(own_folder_.get(), stem) : result<>(last_error());
    if (made) return made;
  }
  return made;
}

result<own_file::naming> own_file::name_as(const char* name) {
  // Through the kernel's link to the open file, spelt without allocating
  // (publishing runs with the ending signals held): the name is given to
  // the run's own file, whatever someone has put under its temporary name.
  std::array<char, 32> self{"/proc/self/fd/"};
  *std::to_chars(self.data() + 14, self.data() + self.size() - 1, fd_.get()).ptr = '\0';
  if (linkat(AT_FDCWD, self.data(), folder_, name, AT_SYMLINK_FOLLOW) == 0)
    return named() ? naming::beside_old : naming::only_name;
  // A file system without hard links (vfat) has no file without a name
  // either: the temporary name is renamed, while it still holds the run's
  // file.
  if (!named() || (errno != EPERM && errno != EOPNOTSUPP)) return last_error();
  const auto own = holds(folder_, name_, fd_.get());
  if (!own) return own.error();
  if (!*own) return writer_error::changed;
  if (renameat2(folder_, name_.c_str(), folder_, name, RENAME_NOREPLACE) != 0) return last_error();
  return naming::only_name;
}

result<> own_file::give_name() {
  return name_with(stem_, false, [&](const char* name) -> result<> {
    if (const auto placed = name_as(name); !placed) return placed.error();
    return {};
  });
}

result<> own_file::publish(const std::string& stem) {
  const std::string old_name = name_;
  const int old_slot = slot_;
  auto how = naming::only_name;
  auto renamed = name_with(stem, true, [&](const char* name) -> result<> {
    const auto placed = name_as(name);
    if (!placed) return placed.error();
    how = *placed;
    return {};
  });
  if (!renamed) return renamed;
  unregister_name(old_slot);
  if (how == naming::beside_old) {
    // The temporary name holds the same bytes: where it cannot go, it is
    // told (a name that holds another party's file by now is theirs).
    const auto removed = remove_if_same(folder_, old_name, fd_.get());
    if (!removed && removed.error() != std::errc::file_exists &&
        removed.error() != std::errc::no_such_file_or_directory)
      tell(left_file::holding::own_file, old_name);
  }
  return {};
}

result<> own_file::take_name(const std::string& name) {
  const auto how = name_as(name.c_str());
  if (!how) return how.error();
  // The file has the target's name: a temporary name that stays is told.
  if (*how == naming::only_name)
    forget_name();
  else
    discard();
  return {};
}

result<> own_file::remove() {
  if (!named()) return {};
  auto removed = remove_if_same(folder_, name_, fd_.get());
  if (removed || removed.error() == std::errc::no_such_file_or_directory) {
    forget_name();
    return {};
  }
  return removed;
}

void own_file::discard(left_file::holding what) {
  const auto removed = remove();
  if (removed) return;
  if (removed.error() == std::errc::file_exists)
    forget_name();
  else
    keep(what);
}

void own_file::keep(left_file::holding what) {
  if (!named()) return;
  tell(what, name_);
  forget_name();
}

void own_file::tell(left_file::holding what, const std::string& name) {
  const auto where = real_name_of(folder_);
  told_.push_back({what, (where ? *where : by_descriptor(folder_)) + "/" + name});
}

void own_file::forget_name() {
  unregister_name(slot_);
  slot_ = -1;
  name_.clear();
}

result<> journal_file::make() {
  // Its lasting name could never be removed from an append-only folder.
  const int folder = folder_ >= 0 && has_attribute(folder_, STATX_ATTR_APPEND) ? -1 : folder_;
  if (auto made = file_.make_somewhere(folder, stem_); !made) return made;
  view_.reset(file_.fd());
  return {};
}

result<> journal_file::flush() {
  if (auto flushed = file_cipher::flush(file_.fd()); !flushed) return flushed;
  if (auto named = file_.publish(stem_ + "-old"); !named) return named;
  return flush_folder(file_.folder());
}

// Gives the file a name from `stem` that nobody else has, tried again with
// other letters while the name is taken. `create` makes the file under the
// name it is given, or says why not. A name that does not last is known to
// the ending signals' handler: they wait between the making and the
// registering, and nothing is allocated there, so that the name is never
// made without being known to whoever removes it.
template <typename Create>
result<> own_file::name_with(const std::string& stem, bool lasting, Create create) {
  unique_letters letters;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = stem + "-" + letters.next();
    const std::string path = by_descriptor(folder_) + "/" + candidate;
    const console::ending_signals_held held;
    const auto made = create(candidate.c_str());
    if (made) {
      slot_ = lasting ? -1 : register_name(path, fd_.get());
      name_ = std::move(candidate);
      return {};
    }
    if (made.error() != std::errc::file_exists) return made;
  }
  return std::errc::file_exists;
}

}  // namespace file_cipher
