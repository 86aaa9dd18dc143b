// SPDX-License-Identifier: MIT
#include "file_cipher/target_writer/target_file.hpp"

#include <optional>

#include "console/signals.hpp"
#include "file_cipher/target_writer/platform.hpp"

namespace file_cipher {
namespace {

// The one place where the writer's results become the steps it reports.
target_step step_of(const result<>& outcome) {
  if (outcome) return target_step::done;
  if (outcome.error() == writer_error::refused) return target_step::refused;
  if (outcome.error() == writer_error::changed) return target_step::changed;
  return target_step::failed;
}

}  // namespace

// The story of a run: the facts, the method they choose, and the platform
// that carries it out.
struct target_file::state {
  left_files told;  // before the platform, whose files tell of themselves
  platform place{told};
  target_facts facts;
  target_method method = target_method::refuse;
  std::optional<std::uint64_t> output_size;  // where the source's size is known
  bool room_held = false;                    // reserved past what is written
  // During the copy in place, and until whatever it left under a name is
  // told; it goes before the platform's files do.
  std::optional<console::ending_signals_held> held;

  // Ready for the bytes by the method chosen, with the room they need on
  // the disk.
  result<> get_ready() {
    if (auto goes = goes_on_to_write(method); !goes) return goes;
    switch (method) {
      case target_method::in_place:
        if (auto made = place.make_stage(); !made) return made;
        return reserved(staged_room());
      case target_method::direct:
        return place.open_stream();
      default:
        return reserved(output_size.value_or(0));
    }
  }

  result<> reserved(std::uint64_t bytes) {
    if (auto room = place.reserve(bytes); !room) return room;
    room_held = bytes > 0;
    return {};
  }

  // The room reserved past what was written goes back to the disk: after a
  // source that shrank, and, for a copy in place, for the old bytes and the
  // target's growth to use.
  [[nodiscard]] bool trimmed() { return !room_held || place.trim(); }

  // What the staged output holds room for (see room_for_copy_in_place).
  [[nodiscard]] std::uint64_t staged_room() const {
    if (!output_size) return 0;
    return room_for_copy_in_place(*output_size, place.as_found(), place.where_staged());
  }

  // After a last look, the staged output, or the new file (`from_new`),
  // over the target, not stopped halfway by an ending signal, nor before
  // what it left under a name is told of: the signals then wait until the
  // object goes.
  result<> copy_over_target(bool from_new) {
    if (auto looked = place.last_look(); !looked) return looked;
    held.emplace();
    auto copied = place.copy_over(from_new);
    if (told.empty()) held.reset();
    // The target holds the new bytes: a name the new file had goes.
    if (copied && from_new) place.let_go();
    return copied;
  }

  result<> commit_new_file() {
    if (auto sealed = place.seal_new_file(); !sealed) return sealed;
    if (facts.absent()) return place.put_new();
    const auto swapped = place.swap_into_place();
    if (swapped) return swapped;
    facts.swapped = platform::after_failed_swap(swapped.error());
    // Where the system would not swap the files and changed nothing (on
    // Linux a file mounted over the name; on Windows any replacement that
    // failed whole), the new file is copied over the target instead; where
    // the old target is already gone, the new file takes its name.
    switch (choose_target_method(facts)) {
      case target_method::in_place:
        return copy_over_target(true);
      case target_method::move_new:
        return place.move_new();
      default:
        return swapped;
    }
  }
};

target_file::target_file() : state_(std::make_unique<state>()) {}

target_file::~target_file() = default;

target_state target_file::inspect(const std::filesystem::path& target) {
  auto& s = *state_;
  s.place.look(target, s.facts);
  if (choose_target_method(s.facts) == target_method::refuse) return target_state::refused;
  return s.facts.open_error ? target_state::absent : target_state::exists;
}

target_step target_file::open(unsigned permissions, std::optional<std::uint64_t> size) {
  auto& s = *state_;
  s.output_size = size;
  s.place.look_again(s.facts);
  s.method = choose_target_method(s.facts);
  if (s.method == target_method::rename) {
    s.place.make_new_file(s.facts, permissions);
    s.method = choose_target_method(s.facts);
  }
  return step_of(s.get_ready());
}

bool target_file::write(std::span<const char> block) { return state_->place.write(block); }

target_step target_file::commit() {
  auto& s = *state_;
  switch (s.method) {
    case target_method::direct:
      return step_of(s.place.finish_stream());
    case target_method::in_place:
      if (!s.trimmed()) return target_step::failed;
      return step_of(s.copy_over_target(false));
    case target_method::rename:
      if (!s.trimmed()) return target_step::failed;
      return step_of(s.commit_new_file());
    default:
      return target_step::failed;
  }
}

const left_files& target_file::tidy_up() {
  state_->place.let_go();
  return state_->told;
}

bool target_file::on_terminal() const { return state_->place.on_terminal(); }

const std::error_category& writer_category() {
  static const struct : std::error_category {
    [[nodiscard]] const char* name() const noexcept override { return "target writer"; }
    [[nodiscard]] std::string message(int value) const override {
      return value == static_cast<int>(writer_error::refused) ? "refused" : "changed";
    }
  } category;
  return category;
}

}  // namespace file_cipher
