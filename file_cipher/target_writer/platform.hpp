// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "file_cipher/target_writer/left_file.hpp"
#include "file_cipher/target_writer/policy.hpp"
#include "file_cipher/target_writer/result.hpp"

namespace file_cipher {

// What the system does for the target writer's story (target_file.cpp), one
// call a step, on Linux and on Windows alike: the story decides, this acts.
// It owns, through its platform's run files, every file the run makes, and
// tells in `told` every one left under a name that the user must know of.
class platform {
 public:
  explicit platform(left_files& told);
  ~platform();
  platform(const platform&) = delete;
  platform& operator=(const platform&) = delete;

  // What stands under `path`, without writing anything.
  void look(const std::filesystem::path& path, target_facts& facts);
  // After the question: what stands there now and whether the name still
  // leads to it; for a name with nothing under it, where the new file goes.
  void look_again(target_facts& facts);

  // The new file beside the target, with what it must keep of it; the
  // facts learn whether it could be made and keep what the target is.
  void make_new_file(target_facts& facts, unsigned permissions);
  // The staged output of a copy in place: the new file where one was made
  // (then without a name), else a file of the run's own.
  result<> make_stage();
  // A device, FIFO, pipe, terminal or console, opened to take the bytes.
  result<> open_stream();
  [[nodiscard]] bool on_terminal() const;

  // The target as a copy in place finds it, and the disk its staged output
  // is on, for the room it needs.
  [[nodiscard]] old_target as_found() const;
  [[nodiscard]] stage_disk where_staged() const;

  // The file that takes the bytes: room for `bytes` before the first, each
  // block, and the room reserved past its end given back.
  result<> reserve(std::uint64_t bytes);
  bool write(std::span<const char> block);
  result<> trim();

  // The stream's bytes delivered.
  result<> finish_stream();
  // The new file finished: its mode and attributes, on the disk.
  result<> seal_new_file();
  // Nothing stood under the name: the new file takes it, never over a file
  // that appeared meanwhile.
  result<> put_new();
  // The new file takes the target's place after a last look.
  result<> swap_into_place();
  // How a failed swap left things.
  [[nodiscard]] static swap_outcome after_failed_swap(const std::error_code& error);
  // The old target already went in a swap that failed halfway: the new
  // file takes the name.
  result<> move_new();
  // Just before a copy in place: the target is still the file asked about,
  // as it was then.
  [[nodiscard]] result<> last_look() const;
  // The staged output, or the new file (`from_new`), copied over the
  // target, its old bytes kept meanwhile.
  result<> copy_over(bool from_new);
  // Every file of the run's own still under a name goes; one that cannot is
  // told.
  void let_go();

 private:
  struct state;
  std::unique_ptr<state> state_;
};

}  // namespace file_cipher
