// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "console/opened_terminal.hpp"
#include "console/signals_posix.hpp"
#include "file_cipher/target/in_place_posix.hpp"
#include "file_cipher/target/kept_posix.hpp"
#include "file_cipher/target/own_files_posix.hpp"
#include "file_cipher/target/policy.hpp"
#include "file_cipher/target/rename_posix.hpp"
#include "file_cipher/target/standing_posix.hpp"
#include "file_cipher/target/system_posix.hpp"
#include "file_cipher/target/target_file.hpp"

namespace file_cipher {
namespace {

// A write past the file size limit fails with EFBIG instead of ending the
// program, so that it is reported and tidied up like any other failed write.
class file_size_limit_reported {
 public:
  file_size_limit_reported() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    replaced_ = console::handle_if_default(SIGXFSZ, ignore, saved_);
  }
  ~file_size_limit_reported() {
    if (replaced_) sigaction(SIGXFSZ, &saved_, nullptr);
  }
  file_size_limit_reported(const file_size_limit_reported&) = delete;
  file_size_limit_reported& operator=(const file_size_limit_reported&) = delete;

 private:
  struct sigaction saved_ {};
  bool replaced_ = false;
};

mode_t current_umask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

}  // namespace

// The run's pieces, each owning its own state, and the steps of the story
// told in terms of them.
struct target_file::state {
  standing target;
  target_facts facts;
  target_method method = target_method::refuse;
  pending_file new_file;                             // renamed over the target
  descriptor stage;                                  // the staged output of a copy in place
  descriptor output;                                 // a device or a FIFO
  std::optional<console::opened_terminal> terminal;  // a terminal as the target
  mode_t permissions = 0;
  std::optional<std::uint64_t> output_size;  // where the source's size is known
  bool room_held = false;                    // reserved past what is written
  std::optional<file_size_limit_reported> size_limit;
  std::optional<std::string> old_bytes;              // where the target's old bytes were kept
  std::optional<console::ending_signals_held> held;  // during the copy over the target

  [[nodiscard]] int receiver() const {
    if (output) return output.get();
    if (stage) return stage.get();
    return new_file.fd();
  }

  // The folder beside the target where files of the run's own go, if any.
  [[nodiscard]] int own_folder() const { return facts.named ? target.folder() : -1; }

  // The new file beside the target, with what it must keep; where it cannot
  // take the target's place, it holds the staged output instead, with no
  // name to leave behind.
  void make_new_file(bool absent) {
    facts.make_error = new_file.make(target.folder(), target.base());
    if (!facts.make_error && !absent) {
      const int fd = new_file.fd();
      facts.make_error = keep_owner(fd, target.status(), facts.owner_kept);
      if (!facts.make_error && facts.owner_kept)
        facts.make_error =
            keep_attributes(fd, by_descriptor(target.probe()).c_str(), facts.attributes_kept);
      if (!facts.make_error && facts.attributes_kept)
        facts.make_error =
            keep_flags(fd, by_descriptor(target.probe()).c_str(), facts.attributes_kept);
    }
    method = choose_target_method(facts);
    if (method == target_method::in_place && new_file.fd() >= 0) {
      stage = std::move(new_file.handle());
      if (!new_file.forget(true)) method = target_method::fail;
    }
  }

  // Ready for the bytes by the method chosen, with the room they need
  // on the disk.
  target_step get_ready() {
    if (const auto ended = ended_before_writing(method)) return *ended;
    if (method == target_method::in_place) {
      if (!stage && make_own_file(own_folder(), stage)) return target_step::failed;
      return reserved(stage.get(), staged_room());
    }
    if (method == target_method::direct) {
      output.reset(::open(by_descriptor(target.probe()).c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
      if (!output) return target_step::refused;
      terminal = console::opened_terminal::of(output.get());
      return target_step::done;
    }
    return reserved(new_file.fd(), output_size.value_or(0));
  }

  target_step reserved(int fd, std::uint64_t bytes) {
    if (reserve_room(fd, bytes)) return target_step::failed;
    room_held = bytes > 0;
    return target_step::done;
  }

  // What the staged output holds room for: the output, the target's old
  // bytes and the room the target takes beyond what it holds (see
  // room_for_copy_in_place).
  [[nodiscard]] std::uint64_t staged_room() const {
    if (!output_size) return 0;
    const struct stat& old = target.status();
    struct stat staged {};
    const bool same_disk = fstat(stage.get(), &staged) == 0 && staged.st_dev == old.st_dev;
    const old_target as_found{
        static_cast<std::uint64_t>(old.st_size), static_cast<std::uint64_t>(old.st_blocks) * 512,
        faccessat(AT_FDCWD, by_descriptor(target.probe()).c_str(), R_OK, AT_EACCESS) == 0};
    return room_for_copy_in_place(*output_size, as_found, same_disk);
  }

  // The room reserved past what was written goes back to the disk: after
  // a source that shrank, and, for a copy in place, for the old bytes and
  // the target's growth to use.
  [[nodiscard]] bool trimmed(int fd) const { return !room_held || !trim_room(fd); }

  // The staged output `from` over the target, after a last look, without
  // stopping halfway for an ending signal (nor while its old bytes are kept,
  // which may have a name meanwhile). Old bytes kept under a name are told
  // of before a signal may end the run: the signals then wait until the
  // object goes.
  target_step commit_in_place(int from) {
    std::error_code shortage;
    if (!target.leads_to_target(shortage) || !target.unchanged())
      return shortage ? target_step::failed : target_step::changed;
    held.emplace();
    const auto failed = copy_over_target(by_descriptor(target.probe()), from, own_folder(),
                                         target.base(), target.status(), old_bytes);
    if (!old_bytes) held.reset();
    // Memory that ran out during the copy is told as such once the old
    // bytes are back, as it is everywhere else.
    if (failed == std::errc::not_enough_memory && !old_bytes) throw std::bad_alloc();
    return failed ? target_step::failed : target_step::done;
  }

  target_step commit_rename() {
    const int fd = new_file.fd();
    if (!trimmed(fd) || fchmod(fd, permissions) != 0 || fsync(fd) != 0) return target_step::failed;
    if (facts.absent()) return put_new(target, new_file);
    const target_step step = swap_into_place(target, new_file, facts.swapped, old_bytes);
    if (facts.swapped == swap_outcome::not_tried) return step;
    // The system would not swap the files: a file mounted over the name is
    // written in place, any other error leaves the target as it was.
    if (choose_target_method(facts) != target_method::in_place) return target_step::failed;
    const target_step copied = commit_in_place(fd);
    // The target holds the new bytes: a name left behind does not undo that.
    new_file.forget(true);
    return copied;
  }
};

target_file::target_file() : state_(std::make_unique<state>()) {}

target_file::~target_file() = default;

target_state target_file::inspect(const std::filesystem::path& target) {
  auto& s = *state_;
  s.target.look(target, s.facts);
  if (choose_target_method(s.facts) == target_method::refuse) return target_state::refused;
  return s.facts.open_error ? target_state::absent : target_state::exists;
}

target_step target_file::open(unsigned permissions, std::optional<std::uint64_t> size) {
  auto& s = *state_;
  s.size_limit.emplace();
  s.output_size = size;
  const bool absent = s.facts.absent();
  if (absent) {
    s.permissions = static_cast<mode_t>(permissions & 0777U & ~current_umask());
    s.target.find_folder_of_new_name(s.facts);
  } else {
    s.target.look_again(s.facts);
    s.permissions = s.target.status().st_mode & 07777U;
  }
  s.method = choose_target_method(s.facts);
  if (s.method == target_method::rename) s.make_new_file(absent);
  return s.get_ready();
}

bool target_file::write(std::span<const char> block) {
  const auto& s = *state_;
  return s.terminal ? s.terminal->show(block) : write_all(s.receiver(), block);
}

target_step target_file::commit() {
  auto& s = *state_;
  switch (s.method) {
    case target_method::direct:
      return flushed(s.output.get()) && s.output.close() ? target_step::done : target_step::failed;
    case target_method::in_place:
      if (!s.trimmed(s.stage.get())) return target_step::failed;
      return s.commit_in_place(s.stage.get());
    case target_method::rename:
      return s.commit_rename();
    default:
      return target_step::failed;
  }
}

std::optional<std::string> target_file::old_bytes_kept() const { return state_->old_bytes; }

bool target_file::on_terminal() const { return state_->terminal.has_value(); }

}  // namespace file_cipher
