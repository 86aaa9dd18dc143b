// SPDX-License-Identifier: MIT
#include "file_cipher/target/in_place_posix.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "file_cipher/target/in_place.hpp"
#include "file_cipher/target/kept_posix.hpp"
#include "file_cipher/target/own_files_posix.hpp"
#include "file_cipher/target/policy.hpp"
#include "file_cipher/target/system_posix.hpp"

namespace file_cipher {
namespace {

class fd_file final : public file_at {
 public:
  explicit fd_file(int fd) : fd_(fd) {}
  [[nodiscard]] int fd() const { return fd_; }

  std::error_code read_at(std::uint64_t offset, std::span<char> into, std::size_t& got) override {
    for (;;) {
      const ssize_t read = pread(fd_, into.data(), into.size(), static_cast<off_t>(offset));
      if (read < 0 && errno == EINTR) continue;
      if (read < 0) return last_error();
      got = static_cast<std::size_t>(read);
      return {};
    }
  }

  std::error_code write_at(std::uint64_t offset, std::span<const char> bytes) override {
    while (!bytes.empty()) {
      const ssize_t written = pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) return last_error();
      bytes = bytes.subspan(static_cast<std::size_t>(written));
      offset += static_cast<std::uint64_t>(written);
    }
    return {};
  }

  std::error_code truncate(std::uint64_t size) override {
    return ftruncate(fd_, static_cast<off_t>(size)) == 0 ? std::error_code{} : last_error();
  }

  std::error_code size(std::uint64_t& bytes) override {
    struct stat status {};
    if (fstat(fd_, &status) != 0) return last_error();
    bytes = static_cast<std::uint64_t>(status.st_size);
    return {};
  }

  std::error_code reserve(std::uint64_t bytes) override { return reserve_room(fd_, bytes); }

  std::error_code flush() override { return fsync(fd_) == 0 ? std::error_code{} : last_error(); }

 private:
  int fd_;
};

// The old bytes in a file of their own while the copy runs: without a name,
// or, where the file system cannot make such a file, under a name that goes
// when the copy is done.
class posix_in_place final : public in_place_platform {
 public:
  posix_in_place(int folder, std::string base, const struct stat& asked)
      : folder_(folder), base_(std::move(base)), asked_(asked) {}
  // A rollback file made by name goes with the object, also when memory
  // runs out on the way, unless it was kept.
  ~posix_in_place() override {
    if (!kept_) remove_name();
  }
  posix_in_place(const posix_in_place&) = delete;
  posix_in_place& operator=(const posix_in_place&) = delete;

  std::error_code make_rollback(std::unique_ptr<file_at>& file) override {
    if (const auto failed = make_own_file(folder_, rollback_, &where_, &name_)) return failed;
    // Its folder held open: a name the old bytes must keep goes there even
    // where the folder is renamed meanwhile.
    where_folder_.reset(::open(where_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    file = std::make_unique<fd_file>(rollback_.get());
    return {};
  }

  // Where putting the old bytes back failed too (a full copy-on-write file
  // system, a disk that fails every write), they are the only copy left:
  // the file that holds them gets a name in its folder instead of going.
  // A file made by name keeps that name where a second one cannot be given.
  // Where no name can be given there either (the disk that failed the copy
  // fails this too), they are copied to where temporary files go.
  std::optional<std::string> keep_rollback() override {
    if (auto linked = link_rollback()) return linked;
    if (!name_.empty()) {
      kept_ = true;
      return where_ + name_.substr(name_.rfind('/'));
    }
    return copy_rollback_elsewhere();
  }

  void drop_rollback() override { remove_name(); }

  std::error_code after_write(file_at& target) override {
    return restore_mode(static_cast<fd_file&>(target).fd(), asked_);
  }

 private:
  void remove_name() {
    if (!name_.empty()) (void)unlink(name_.c_str());
    name_.clear();
  }

  std::optional<std::string> link_rollback() {
    const std::string from = name_.empty() ? by_descriptor(rollback_.get()) : name_;
    const int folder = where_folder_ ? where_folder_.get() : AT_FDCWD;
    const std::string head = where_folder_ ? std::string() : where_ + "/";
    unique_letters letters;
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string name = head + temporary_name(base_) + "-old-" + letters.next();
      if (linkat(AT_FDCWD, from.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        drop_rollback();
        kept_ = true;
        if (!where_folder_) return name;
        const std::string self = by_descriptor(where_folder_.get());
        return real_name_of(self).value_or(where_) + "/" + name;
      }
      if (errno != EEXIST) break;
    }
    return std::nullopt;
  }

  // A copy of the old bytes in a named file of its own in $TMPDIR or /tmp,
  // flushed to the disk.
  std::optional<std::string> copy_rollback_elsewhere() {
    const char* tmpdir = std::getenv("TMPDIR");
    for (const std::string& folder :
         {std::string(tmpdir != nullptr ? tmpdir : ""), std::string("/tmp")}) {
      if (folder.empty()) continue;
      std::string name = folder + "/" + temporary_name(base_) + "-old-XXXXXX";
      descriptor copy(mkostemp(name.data(), O_CLOEXEC));
      if (!copy) continue;
      fd_file from(rollback_.get());
      std::uint64_t offset = 0;
      std::array<char, std::size_t{64} * 1024> block{};
      std::size_t got = 0;
      bool copied = false;
      while (!from.read_at(offset, block, got)) {
        if (got == 0) {
          copied = fsync(copy.get()) == 0;
          break;
        }
        if (!write_all(copy.get(), {block.data(), got})) break;
        offset += got;
      }
      if (copied) {
        kept_ = true;
        return name;
      }
      (void)unlink(name.c_str());
    }
    return std::nullopt;
  }

  int folder_;
  std::string base_;
  struct stat asked_;
  descriptor rollback_;
  std::string where_;
  descriptor where_folder_;
  std::string name_;
  bool kept_ = false;
};

}  // namespace

std::error_code copy_over_target(const std::string& self, int from, int folder,
                                 const std::string& base, const struct stat& asked,
                                 std::optional<std::string>& old_bytes) {
  descriptor target(::open(self.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  const bool readable = static_cast<bool>(target);
  if (!readable && errno == EACCES)
    target.reset(::open(self.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
  if (!target) return last_error();
  fd_file staged(from);
  fd_file written(target.get());
  posix_in_place platform(folder, base, asked);
  auto outcome = copy_in_place(staged, written, readable, platform);
  old_bytes = std::move(outcome.old_bytes);
  // The target is closed without a look at the result: once flushed, the
  // bytes are on the disk whatever closing says.
  return outcome.error;
}

}  // namespace file_cipher
