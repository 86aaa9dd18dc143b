// SPDX-License-Identifier: MIT
#include "file_cipher/target_writer/standing_linux.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace file_cipher {

// Opens the name only to find the file, following links. When the open fails with ENOENT but lstat
// still finds the name itself, the name is a link whose end is missing: that is a dangling link,
// not an empty place.
void standing::look(const std::filesystem::path& path, target_facts& facts) {
  path_ = path;
  probe_.reset(::open(path.c_str(), O_PATH | O_CLOEXEC));
  if (!probe_) {
    facts.open_error = last_error();
    struct stat link {};
    // errno here is still the one open left, since last_error only reads it.
    facts.dangling_link = errno == ENOENT && lstat(path.c_str(), &link) == 0;
    return;
  }
  look_at_file(facts);
}

// A target first found absent only gets the folder its new file will go into. Otherwise every fact
// is read again from the open descriptor. asked_about holds only while the name still leads to the
// same device and inode.
void standing::look_again(target_facts& facts) {
  if (facts.absent()) {
    find_folder_of_new_name(facts);
    return;
  }
  // Cleared first so that no error or flag from the first look survives.
  facts = {};
  look_at_file(facts);
  const auto leads = leads_to(status_);
  facts.asked_about = leads && *leads;
  if (!leads) facts.open_error = leads.error();
}

// What the opened file is now.
void standing::look_at_file(target_facts& facts) {
  if (fstat(probe_.get(), &status_) != 0) {
    facts.open_error = last_error();
    return;
  }
  const mode_t type = status_.st_mode & S_IFMT;
  // Anything neither regular nor a folder (FIFO, device, socket) is written as a stream.
  facts.kind = type == S_IFREG   ? target_kind::regular
               : type == S_IFDIR ? target_kind::directory
                                 : target_kind::stream;
  facts.links = status_.st_nlink;
  // A socket cannot be opened for writing at all; an append-only or
  // immutable file cannot be replaced or rewritten.
  facts.writable = type != S_IFSOCK && access(by_descriptor(probe_.get()).c_str(), W_OK) == 0 &&
                   !has_attribute(probe_.get(), STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE);
  if (facts.kind == target_kind::regular) {
    find_real_name(facts);
    facts.through_magic_link = through_magic_link(path_.c_str());
  }
}

// The folder and name the file really has, from the kernel's link to it.
// A file deleted or moved out of reach is still written through that link.
void standing::find_real_name(target_facts& facts) {
  const auto real = real_name_of(probe_.get());
  if (!real) {
    facts.locate_error = real.error();
    facts.named = false;
    return;
  }
  // For example, "/home/u/a.txt" gives the folder "/home/u" and the base "a.txt".
  const std::filesystem::path real_path(*real);
  folder_.reset(::open(real_path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder_) facts.locate_error = last_error();
  base_ = real_path.filename();
  // The base must still name, without following a link, the same device and inode as the opened
  // file.
  facts.named = folder_ && still_named();
  facts.folder_append_only = folder_ && has_attribute(folder_.get(), STATX_ATTR_APPEND);
}

std::filesystem::path standing::named_folder() const {
  // A bare name such as "a.txt" has an empty parent and so lives in "."; "d/a.txt" gives "d".
  return path_.parent_path().empty() ? std::filesystem::path(".") : path_.parent_path();
}

void standing::find_folder_of_new_name(target_facts& facts) {
  folder_.reset(::open(named_folder().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  base_ = path_.filename();
  if (!folder_) {
    facts.make_error = last_error();
  } else if (base_.empty() || base_ == "." || base_ == "..") {
    facts.make_error = std::make_error_code(std::errc::no_such_file_or_directory);
  } else {
    facts.folder_append_only = has_attribute(folder_.get(), STATX_ATTR_APPEND);
  }
}

bool standing::still_named() const {
  struct stat now {};
  return fstatat(folder_.get(), base_.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
         same_file(now, status_);
}

bool standing::is_target_as_asked(const struct stat& other) const {
  return same_file(other, status_) && other.st_mode == status_.st_mode &&
         other.st_uid == status_.st_uid && other.st_gid == status_.st_gid &&
         other.st_nlink == status_.st_nlink && other.st_size == status_.st_size &&
         other.st_mtim.tv_sec == status_.st_mtim.tv_sec &&
         other.st_mtim.tv_nsec == status_.st_mtim.tv_nsec;
}

result<> standing::last_look(bool own_name) const {
  const auto leads = leads_to(status_);
  if (!leads) return leads.error();
  struct stat now {};
  // The change time also moves when the mode, owner, links, access list or extended attributes
  // change, even where every other field compares equal. A failed fstat counts as a change.
  const bool unchanged = fstat(probe_.get(), &now) == 0 && is_target_as_asked(now) &&
                         now.st_ctim.tv_sec == status_.st_ctim.tv_sec &&
                         now.st_ctim.tv_nsec == status_.st_ctim.tv_nsec;
  if (!*leads || (own_name && !still_named()) || !unchanged) return writer_error::changed;
  return {};
}

result<bool> standing::leads_to(const struct stat& file) const {
  const descriptor again(::open(path_.c_str(), O_PATH | O_CLOEXEC));
  // Only running out of descriptors or memory is an error. Any other failure to open (ENOENT,
  // ELOOP, EACCES) means the name does not lead to the file.
  if (!again && (errno == EMFILE || errno == ENFILE || errno == ENOMEM)) return last_error();
  struct stat now {};
  return again && fstat(again.get(), &now) == 0 && same_file(now, file);
}

result<> standing::folder_still_named() const {
  struct stat named {};
  struct stat opened {};
  if (fstat(folder_.get(), &opened) != 0) return last_error();
  // stat follows links, as the name would when the file is made. A folder gone or no longer a
  // folder is a change; other failures are reported as they are.
  if (stat(named_folder().c_str(), &named) != 0)
    return errno == ENOENT || errno == ENOTDIR ? result<>(writer_error::changed)
                                               : result<>(last_error());
  if (!same_file(named, opened)) return writer_error::changed;
  return {};
}

}  // namespace file_cipher
