// SPDX-License-Identifier: MIT
#include <windows.h>

#include <optional>

#include "console/opened_terminal.hpp"
#include "file_cipher/target_writer/in_place.hpp"
#include "file_cipher/target_writer/platform.hpp"
#include "file_cipher/target_writer/run_files_windows.hpp"
#include "file_cipher/target_writer/standing_windows.hpp"
#include "file_cipher/target_writer/swap_windows.hpp"
#include "file_cipher/target_writer/system_windows.hpp"

namespace file_cipher {
namespace {

// The attributes a file shows in a folder listing, which a new file takes over.
constexpr DWORD kept_attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

}  // namespace

struct platform::state {
  explicit state(left_files& left) : told(left) {}
  standing target;
  left_files& told;
  own_file new_file{told};
  handle stage;                                     // the staged output of a copy in place
  handle output;                                    // a device or a pipe
  std::optional<console::opened_terminal> console;  // CON, CONOUT$ as the target
  bool absent = false;

  [[nodiscard]] HANDLE receiver() const {
    if (output) return output.get();
    if (stage) return stage.get();
    return new_file.get();
  }

  // ReplaceFileW keeps the target's access list, but not everywhere its
  // attributes: the new file gets them first.
  [[nodiscard]] result<> give_kept_attributes() const {
    const DWORD attributes = target.info().dwFileAttributes & kept_attributes;
    if (attributes == 0) return {};
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = attributes;
    if (SetFileInformationByHandle(new_file.get(), FileBasicInfo, &basic, sizeof basic)) return {};
    return last_error();
  }

  result<> copy_over(HANDLE from) {
    const auto& real = target.real();
    handle written(CreateFileW(real.c_str(), GENERIC_READ | GENERIC_WRITE, share_all, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    const bool readable = static_cast<bool>(written);
    // A file the user may write but not read gives no old bytes to keep.
    if (!readable && GetLastError() == ERROR_ACCESS_DENIED)
      written.reset(CreateFileW(real.c_str(), GENERIC_WRITE, share_all, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!written) return last_error();
    // What was opened by the name is the file asked about.
    if (!target.is_the_file(written.get())) return writer_error::changed;
    handle_file source(from);
    handle_file over(written.get());
    journal_file old(told, real);
    // The target is closed without a look at the result: once flushed, the
    // bytes are on the disk whatever closing says.
    return copy_in_place(source, over, readable ? &old : nullptr,
                         [](file_at& /*target*/) { return result<>(); });
  }
};

platform::platform(left_files& told) : state_(std::make_unique<state>(told)) {}

platform::~platform() = default;

void platform::look(const std::filesystem::path& path, target_facts& facts) {
  state_->target.look(path, facts);
}

void platform::look_again(target_facts& facts) {
  state_->absent = facts.absent();
  state_->target.look_again(facts);
}

// A relative name would make ReplaceFileW fail on some systems, so the new
// file is made beside the full one.
void platform::make_new_file(target_facts& facts, unsigned /*permissions*/) {
  auto& s = *state_;
  const auto& real = s.target.real();
  facts.make_error = s.new_file.make(real.parent_path(), real.filename().wstring()).error();
}

result<> platform::make_stage() {
  return file_cipher::make_stage(state_->target.real().parent_path(), state_->stage);
}

result<> platform::open_stream() {
  auto& s = *state_;
  s.output.reset(CreateFileW(s.target.path().c_str(), GENERIC_WRITE, share_all, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!s.output) return writer_error::refused;
  s.console = console::opened_terminal::of(reinterpret_cast<std::intptr_t>(s.output.get()));
  return {};
}

bool platform::on_terminal() const { return state_->console.has_value(); }

// The old bytes are counted whether or not the target turns out readable.
old_target platform::as_found() const {
  const auto& s = *state_;
  const BY_HANDLE_FILE_INFORMATION& old = s.target.info();
  old_target found;
  found.length = (static_cast<std::uint64_t>(old.nFileSizeHigh) << 32U) | old.nFileSizeLow;
  found.allocated = allocated_size(s.target.probe()).value_or(found.length);
  found.rewritten_in_place = rewrites_in_place(s.target.probe());
  return found;
}

stage_disk platform::where_staged() const {
  BY_HANDLE_FILE_INFORMATION staged{};
  const bool same = GetFileInformationByHandle(state_->stage.get(), &staged) &&
                    staged.dwVolumeSerialNumber == state_->target.info().dwVolumeSerialNumber;
  return {same, cluster_size(state_->stage.get())};
}

result<> platform::reserve(std::uint64_t bytes) { return reserve_room(state_->receiver(), bytes); }

bool platform::write(std::span<const char> block) {
  const auto& s = *state_;
  return s.console ? s.console->show(block) : write_all(s.receiver(), block);
}

result<> platform::trim() { return trim_room(state_->receiver()); }

result<> platform::finish_stream() {
  return state_->output.close() ? result<>() : result<>(last_error());
}

result<> platform::seal_new_file() {
  auto& s = *state_;
  if (!s.absent)
    if (auto given = s.give_kept_attributes(); !given) return given;
  return flush(s.new_file.get());
}

result<> platform::put_new() { return file_cipher::put_new(state_->target, state_->new_file); }

result<> platform::swap_into_place() {
  return file_cipher::swap_into_place(state_->target, state_->new_file);
}

swap_outcome platform::after_failed_swap(const std::error_code& error) {
  if (error.category() == writer_category()) return swap_outcome::not_tried;
  return left_halfway(error) ? swap_outcome::left_halfway : swap_outcome::refused;
}

result<> platform::move_new() { return file_cipher::move_new(state_->target, state_->new_file); }

result<> platform::last_look() const { return state_->target.last_look(false); }

result<> platform::copy_over(bool from_new) {
  auto& s = *state_;
  if (!from_new) return s.copy_over(s.stage.get());
  const handle from(CreateFileW(s.new_file.name().c_str(), GENERIC_READ, FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!from) return last_error();
  return s.copy_over(from.get());
}

void platform::let_go() { state_->new_file.discard(); }

}  // namespace file_cipher
