// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <optional>

#include "console/opened_terminal.hpp"
#include "console/signals_posix.hpp"
#include "file_cipher/target_writer/in_place.hpp"
#include "file_cipher/target_writer/kept_linux.hpp"
#include "file_cipher/target_writer/platform.hpp"
#include "file_cipher/target_writer/run_files_linux.hpp"
#include "file_cipher/target_writer/standing_linux.hpp"
#include "file_cipher/target_writer/swap_linux.hpp"
#include "file_cipher/target_writer/system_linux.hpp"

namespace file_cipher {
namespace {

// A write past the file size limit fails with EFBIG instead of ending the
// program, so that it is reported and tidied up like any other failed write.
class file_size_limit_reported {
 public:
  // Ignoring SIGXFSZ makes an oversized write return EFBIG; replaced_ records whether
  // handle_if_default installed the ignore, saving the old action in saved_.
  file_size_limit_reported() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    replaced_ = console::handle_if_default(SIGXFSZ, ignore, saved_);
  }
  // The old action goes back only where this object replaced it, so a handler set elsewhere is
  // left alone.
  ~file_size_limit_reported() {
    if (replaced_) sigaction(SIGXFSZ, &saved_, nullptr);
  }
  file_size_limit_reported(const file_size_limit_reported&) = delete;
  file_size_limit_reported& operator=(const file_size_limit_reported&) = delete;

 private:
  struct sigaction saved_ {};
  bool replaced_ = false;
};

// The mask can only be read by setting it, so it is set to 0 and at once put back.
mode_t current_umask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

}  // namespace

// Members are built in declaration order: told must come before new_file and stage, which take it;
// size_limit, first, stays in force until the others are destroyed.
struct platform::state {
  explicit state(left_files& left) : told(left) {}
  file_size_limit_reported size_limit;
  standing target;
  left_files& told;
  own_file new_file{told};
  own_file stage{told};
  bool staged_in_new_file = false;
  descriptor output;  // a device or a FIFO
  std::optional<console::opened_terminal> terminal;
  mode_t permissions = 0;
  bool named = true;  // the target is under its own name in its folder

  // A stream takes the bytes first; otherwise the new file does when the stage is the new file
  // itself or no stage was made; otherwise the stage does.
  [[nodiscard]] int receiver() const {
    if (output) return output.get();
    if (staged_in_new_file || stage.fd() < 0) return new_file.fd();
    return stage.fd();
  }
  [[nodiscard]] int staged() const { return staged_in_new_file ? new_file.fd() : stage.fd(); }
  // Where the run's files may go beside the target.
  [[nodiscard]] int own_folder() const { return named ? target.folder() : -1; }

  // Owner, then attributes, then flags: the first one the file system will not keep ends the steps
  // with its fact false. The flags' answer is also stored in attributes_kept. The target is
  // reached by its descriptor link, so a rename meanwhile cannot send the lookups to another file.
  result<> keep_what_target_is(target_facts& facts) const {
    const int fd = new_file.fd();
    const auto owner = keep_owner(fd, target.status());
    if (!owner) return owner.error();
    facts.owner_kept = *owner;
    if (!facts.owner_kept) return {};
    const auto attributes = keep_attributes(fd, by_descriptor(target.probe()).c_str());
    if (!attributes) return attributes.error();
    facts.attributes_kept = *attributes;
    if (!facts.attributes_kept) return {};
    const auto flags = keep_flags(fd, by_descriptor(target.probe()).c_str());
    if (!flags) return flags.error();
    facts.attributes_kept = *flags;
    return {};
  }

  // Only a target opened for reading has its old bytes journalled; opened write-only,
  // copy_in_place gets no journal. After the copy, restore_mode puts back set-ID bits the write
  // took, measured against the status first seen.
  result<> copy_over(int from) {
    descriptor written(
        ::open(by_descriptor(target.probe()).c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    const bool readable = static_cast<bool>(written);
    // A file the user may write but not read gives no old bytes to keep.
    if (!readable && errno == EACCES)
      written.reset(::open(by_descriptor(target.probe()).c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
    if (!written) return last_error();
    fd_file source(from);
    fd_file over(written.get());
    journal_file old(told, own_folder(), temporary_name(target.base()));
    // The target is closed without a look at the result: once flushed, the
    // bytes are on the disk whatever closing says.
    return copy_in_place(source, over, readable ? &old : nullptr, [&](file_at& /*target*/) {
      return restore_mode(written.get(), target.status());
    });
  }
};

platform::platform(left_files& told) : state_(std::make_unique<state>(told)) {}

platform::~platform() = default;

void platform::look(const std::filesystem::path& path, target_facts& facts) {
  state_->target.look(path, facts);
}

void platform::look_again(target_facts& facts) {
  state_->target.look_again(facts);
  state_->named = facts.named;
}

// A new name gets the asked permissions under the umask (0666 with umask 022 gives 0644); an
// existing target keeps its own mode, set-ID and sticky bits included. Only an existing target has
// owner, attributes and flags to keep.
void platform::make_new_file(target_facts& facts, unsigned permissions) {
  auto& s = *state_;
  s.permissions = facts.absent() ? static_cast<mode_t>(permissions & 0777U & ~current_umask())
                                 : static_cast<mode_t>(s.target.status().st_mode & 07777U);
  auto made = s.new_file.make(s.target.folder(), temporary_name(s.target.base()));
  if (made && !facts.absent()) made = s.keep_what_target_is(facts);
  facts.make_error = made.error();
}

// A new file already made becomes the stage, losing its name; otherwise a run file is made, in the
// target's folder only while the target is still named there, and then unlinked.
result<> platform::make_stage() {
  auto& s = *state_;
  if (s.new_file.fd() >= 0) {
    s.staged_in_new_file = true;
    return s.new_file.remove();
  }
  if (auto made = s.stage.make_somewhere(s.own_folder(), temporary_name(s.target.base())); !made)
    return made;
  return s.stage.remove();
}

// A stream that cannot be opened for writing is refused, not failed.
result<> platform::open_stream() {
  auto& s = *state_;
  s.output.reset(::open(by_descriptor(s.target.probe()).c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
  if (!s.output) return writer_error::refused;
  s.terminal = console::opened_terminal::of(s.output.get());
  return {};
}

bool platform::on_terminal() const { return state_->terminal.has_value(); }

// st_blocks counts 512-byte units: 8 blocks give 4096 bytes held. Readability is checked with the
// effective ids.
old_target platform::as_found() const {
  const auto& s = *state_;
  const struct stat& old = s.target.status();
  return {static_cast<std::uint64_t>(old.st_size), static_cast<std::uint64_t>(old.st_blocks) * 512,
          faccessat(AT_FDCWD, by_descriptor(s.target.probe()).c_str(), R_OK, AT_EACCESS) == 0,
          rewrites_in_place(s.target.probe())};
}

// The staged output counts as on the target's disk only when its device matches the target's.
stage_disk platform::where_staged() const {
  struct stat staged {};
  const bool same =
      fstat(state_->staged(), &staged) == 0 && staged.st_dev == state_->target.status().st_dev;
  return {same, block_size(state_->staged())};
}

result<> platform::reserve(std::uint64_t bytes) { return reserve_room(state_->receiver(), bytes); }

// A terminal shows the block rather than taking raw bytes.
bool platform::write(std::span<const char> block) {
  const auto& s = *state_;
  return s.terminal ? s.terminal->show(block) : write_all(s.receiver(), block);
}

result<> platform::trim() { return trim_room(state_->receiver()); }

// The stream is flushed before it is closed; a failure of either is reported.
result<> platform::finish_stream() {
  auto& s = *state_;
  if (auto flushed = flush(s.output.get()); !flushed) return flushed;
  return s.output.close() ? result<>() : result<>(last_error());
}

// The mode is set here, after keep_owner's fchown, which can clear set-user-ID and set-group-ID.
result<> platform::seal_new_file() {
  const int fd = state_->new_file.fd();
  if (fchmod(fd, state_->permissions) != 0) return last_error();
  return flush(fd);
}

result<> platform::put_new() { return file_cipher::put_new(state_->target, state_->new_file); }

result<> platform::swap_into_place() {
  return file_cipher::swap_into_place(state_->target, state_->new_file);
}

// EBUSY (a file mounted over the name) and EXDEV leave nothing changed, so the target is written
// in place; a writer error means no swap was tried.
swap_outcome platform::after_failed_swap(const std::error_code& error) {
  if (error == std::errc::device_or_resource_busy || error == std::errc::cross_device_link)
    return swap_outcome::refused;
  return error.category() == writer_category() ? swap_outcome::not_tried : swap_outcome::failed;
}

// Linux's swap never leaves the old target gone without the new file in
// its place.
// NOLINTNEXTLINE(readability-convert-member-functions-to-static)
result<> platform::move_new() { return std::errc::io_error; }

result<> platform::last_look() const { return state_->target.last_look(false); }

// The copy reads from the new file or from the staged output, whichever from_new picks.
result<> platform::copy_over(bool from_new) {
  return state_->copy_over(from_new ? state_->new_file.fd() : state_->staged());
}

// Both run files are discarded; the left files are listed in told.
void platform::let_go() {
  state_->new_file.discard();
  state_->stage.discard();
}

}  // namespace file_cipher
