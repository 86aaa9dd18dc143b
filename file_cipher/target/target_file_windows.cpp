// SPDX-License-Identifier: MIT
#include <windows.h>

#include <memory>
#include <optional>
#include <string>

#include "console/opened_terminal.hpp"
#include "file_cipher/target/in_place_windows.hpp"
#include "file_cipher/target/own_files_windows.hpp"
#include "file_cipher/target/policy.hpp"
#include "file_cipher/target/standing_windows.hpp"
#include "file_cipher/target/system_windows.hpp"
#include "file_cipher/target/target_file.hpp"

namespace file_cipher {
namespace {

// The attributes a file shows in a folder listing, which a new file takes over.
constexpr DWORD kept_attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

}  // namespace

// The run's pieces, each owning its own state, and the steps of the story
// told in terms of them.
struct target_file::state {
  standing target;
  target_facts facts;
  target_method method = target_method::refuse;
  pending_file new_file;  // renamed over the target
  handle stage;           // the staged output of a target written in place
  handle output;          // a device or a pipe
  std::optional<console::opened_terminal> console;  // CON, CONOUT$ as the target
  std::optional<std::string> old_bytes;             // where the target's old bytes were kept
  std::optional<breaks_held> held;                  // during the copy over the target
  std::optional<std::uint64_t> output_size;         // where the source's size is known
  bool room_held = false;                           // reserved past what is written

  [[nodiscard]] HANDLE receiver() const {
    if (output) return output.get();
    if (stage) return stage.get();
    return new_file.get();
  }

  // The new file beside the target; a relative name would make ReplaceFileW
  // fail on some systems, so it is made beside the full one.
  void make_new_file() {
    if (facts.absent()) target.name_new(facts);
    if (!facts.make_error) facts.make_error = new_file.make(target.real());
    method = choose_target_method(facts);
  }

  // Ready for the bytes by the method chosen, with the room they need
  // on the disk.
  target_step get_ready() {
    if (const auto ended = ended_before_writing(method)) return *ended;
    if (method == target_method::in_place) {
      if (make_stage(target.real().parent_path(), stage)) return target_step::failed;
      return reserved(stage.get(), staged_room());
    }
    if (method == target_method::direct) {
      output.reset(CreateFileW(target.path().c_str(), GENERIC_WRITE, share_all, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
      if (!output) return target_step::refused;
      console = console::opened_terminal::of(reinterpret_cast<std::intptr_t>(output.get()));
      return target_step::done;
    }
    return reserved(new_file.get(), output_size.value_or(0));
  }

  target_step reserved(HANDLE h, std::uint64_t bytes) {
    if (reserve_room(h, bytes)) return target_step::failed;
    room_held = bytes > 0;
    return target_step::done;
  }

  // What the staged output holds room for: the output, the target's old
  // bytes and the room the target takes beyond what it holds (see
  // room_for_copy_in_place). The old bytes are counted whether or not the
  // target turns out readable.
  [[nodiscard]] std::uint64_t staged_room() const {
    if (!output_size) return 0;
    const BY_HANDLE_FILE_INFORMATION& old = target.info();
    old_target as_found;
    as_found.length = (static_cast<std::uint64_t>(old.nFileSizeHigh) << 32U) | old.nFileSizeLow;
    as_found.allocated = allocated_size(target.probe()).value_or(as_found.length);
    BY_HANDLE_FILE_INFORMATION staged{};
    const bool same_disk = GetFileInformationByHandle(stage.get(), &staged) &&
                           staged.dwVolumeSerialNumber == old.dwVolumeSerialNumber;
    return room_for_copy_in_place(*output_size, as_found, same_disk);
  }

  // The room reserved past what was written goes back to the disk: after
  // a source that shrank, and, for a copy in place, for the old bytes and
  // the target's growth to use.
  [[nodiscard]] bool trimmed(HANDLE h) const { return !room_held || !trim_room(h); }

  // A Ctrl+C or Ctrl+Break held back during the copy over the target ends
  // the program now, as the default handler would have ended it.
  void end_if_broken() {
    held.reset();
    if (!breaks_held::came()) return;
    new_file.forget(true);
    ExitProcess(STATUS_CONTROL_C_EXIT);
  }

  // The staged output `from` over the target, after a last look, without
  // stopping halfway for Ctrl+C or Ctrl+Break (nor while its old bytes are
  // kept under a name that must be told first).
  target_step commit_in_place(HANDLE from) {
    if (!target.leads_to_target()) return target_step::changed;
    held.emplace();
    const auto failed = copy_over_target(target.real(), target.info(), from, old_bytes);
    if (!old_bytes) end_if_broken();
    return failed ? target_step::failed : target_step::done;
  }

  // ReplaceFileW keeps the target's access list, but not everywhere its
  // attributes: the new file gets them first.
  [[nodiscard]] bool give_kept_attributes() const {
    const DWORD attributes = target.info().dwFileAttributes & kept_attributes;
    if (attributes == 0) return true;
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = attributes;
    return SetFileInformationByHandle(new_file.get(), FileBasicInfo, &basic, sizeof basic) != 0;
  }

  target_step commit_rename() {
    const bool absent = facts.absent();
    if (!trimmed(new_file.get()) || (!absent && !give_kept_attributes()) ||
        !FlushFileBuffers(new_file.get()))
      return target_step::failed;
    const bool closed = new_file.close();
    if (absent) {
      // Nothing stood under the name: nothing that appears there meanwhile
      // is replaced.
      if (!closed ||
          !MoveFileExW(new_file.name().c_str(), target.real().c_str(), MOVEFILE_WRITE_THROUGH))
        return target_step::failed;
    } else {
      if (!target.still_the_file() || !target.leads_to_target()) return target_step::changed;
      if (!closed) return target_step::failed;
      if (!ReplaceFileW(target.real().c_str(), new_file.name().c_str(), nullptr,
                        REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr))
        return after_failed_swap();
    }
    new_file.forget(false);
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
      case target_method::move_new: {
        // The new file is all that is left of the target: it is never removed.
        const bool moved = MoveFileExW(new_file.name().c_str(), target.real().c_str(),
                                       MOVEFILE_WRITE_THROUGH) != 0;
        new_file.forget(false);
        return moved ? target_step::done : target_step::failed;
      }
      case target_method::in_place: {
        // Copied over the target instead: a rename would drop its access list.
        handle from(CreateFileW(new_file.name().c_str(), GENERIC_READ, FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!from) return target_step::failed;
        const target_step copied = commit_in_place(from.get());
        from.reset();
        if (copied == target_step::done) new_file.forget(true);
        return copied;
      }
      default:
        return target_step::failed;
    }
  }
};

target_file::target_file() : state_(std::make_unique<state>()) {}

target_file::~target_file() {
  auto& s = *state_;
  // Old bytes kept under a name have been told of: a Ctrl+C that waited
  // for that ends the program now.
  if (s.held) s.end_if_broken();
  s.new_file.forget(true);
}

target_state target_file::inspect(const std::filesystem::path& target) {
  auto& s = *state_;
  s.target.look(target, s.facts);
  if (choose_target_method(s.facts) == target_method::refuse) return target_state::refused;
  return s.facts.open_error ? target_state::absent : target_state::exists;
}

target_step target_file::open(unsigned /*permissions*/, std::optional<std::uint64_t> size) {
  auto& s = *state_;
  s.output_size = size;
  if (!s.facts.absent() && s.facts.kind != target_kind::stream) s.target.look_again(s.facts);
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
      if (!s.trimmed(s.stage.get())) return target_step::failed;
      return s.commit_in_place(s.stage.get());
    case target_method::rename:
      return s.commit_rename();
    default:
      return target_step::failed;
  }
}

std::optional<std::string> target_file::old_bytes_kept() const { return state_->old_bytes; }

bool target_file::on_terminal() const { return state_->console.has_value(); }

}  // namespace file_cipher
