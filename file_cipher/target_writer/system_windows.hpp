// SPDX-License-Identifier: MIT
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <system_error>

#include "console/file_identity_windows.hpp"
#include "file_cipher/target_writer/file_at.hpp"
#include "file_cipher/target_writer/result.hpp"

// The Windows calls the target writer makes, each a few lines.
namespace file_cipher {

// The errors the writer asks about by name, as the portable codes; any other
// stays the system's own.
std::error_code last_error();

using handle = console::owned_handle;
using console::final_name;
using console::share_all;

// Marks the file open as `h` to be deleted as its last handle closes.
bool mark_deleted(HANDLE h);

bool write_all(HANDLE h, std::span<const char> block);

// Room on the disk for the file's first `size` bytes, its length left as it
// is: one call, nothing written. Where the system cannot set room aside for
// a file (Wine), the volume's free space is compared instead, which holds
// nothing back but still refuses what cannot fit; where neither can be
// told, the file is written as it comes and this is no error.
result<> reserve_room(HANDLE h, std::uint64_t size);

// Nothing reserved past the file's end any more.
result<> trim_room(HANDLE h);

// On the disk, or a failure.
result<> flush(HANDLE h);

// The room the file holds on the disk, less than its length where it has
// holes; nothing where that cannot be told.
std::optional<std::uint64_t> allocated_size(HANDLE h);

// The volume's cluster, in which it gives a file room: 1 where it cannot be
// told.
std::uint64_t cluster_size(HANDLE h);

// The volume writes new bytes over a file into the clusters that held the
// old ones.
bool rewrites_in_place(HANDLE h);

bool same_file(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b);

// The full name of `path` as given, in the form that lifts the length limit.
std::filesystem::path long_full_name(const std::filesystem::path& path);

// A name in the named pipes' file system: \\.\pipe\… or \\?\pipe\….
bool names_a_pipe(const std::filesystem::path& path);

// A handle's file as the copy in place reads and writes it.
class handle_file final : public file_at {
 public:
  explicit handle_file(HANDLE h) : h_(h) {}
  void reset(HANDLE h) { h_ = h; }
  result<std::size_t> read_at(std::uint64_t offset, std::span<char> into) override;
  result<> write_at(std::uint64_t offset, std::span<const char> bytes) override;
  result<> truncate(std::uint64_t size) override;
  result<std::uint64_t> size() override;
  result<> reserve(std::uint64_t bytes) override { return reserve_room(h_, bytes); }
  result<> flush() override { return file_cipher::flush(h_); }

 private:
  HANDLE h_;
};

}  // namespace file_cipher
