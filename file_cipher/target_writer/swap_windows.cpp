// SPDX-License-Identifier: MIT
#include "file_cipher/target_writer/swap_windows.hpp"

namespace file_cipher {

result<> put_new(const standing& target, own_file& file) {
  // The file is closed before it moves. Without MOVEFILE_REPLACE_EXISTING the move fails when a
  // file already holds the name.
  if (!file.close() ||
      !MoveFileExW(file.name().c_str(), target.real().c_str(), MOVEFILE_WRITE_THROUGH))
    return last_error();
  file.forget_name();
  return {};
}

result<> swap_into_place(const standing& target, own_file& file) {
  if (auto looked = target.last_look(true); !looked) return looked;
  if (!file.close()) return last_error();
  // The last look comes before the close, while the new file is still open. No backup name is
  // given.
  if (!ReplaceFileW(target.real().c_str(), file.name().c_str(), nullptr,
                    REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr))
    return last_error();
  file.forget_name();
  return {};
}

bool left_halfway(const std::error_code& error) {
  return error.category() == std::system_category() &&
         (error.value() == ERROR_UNABLE_TO_MOVE_REPLACEMENT ||
          error.value() == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2);
}

result<> move_new(const standing& target, own_file& file) {
  // The error is taken before forget_name, which could overwrite it. The name is forgotten even on
  // failure, so the new file is never removed.
  const bool moved =
      MoveFileExW(file.name().c_str(), target.real().c_str(), MOVEFILE_WRITE_THROUGH) != 0;
  const auto failed = last_error();
  file.forget_name();
  return moved ? result<>() : result<>(failed);
}

}  // namespace file_cipher
