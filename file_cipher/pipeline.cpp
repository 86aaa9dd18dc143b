// SPDX-License-Identifier: MIT
#include "file_cipher/pipeline.hpp"

#include <memory>

namespace file_cipher {

// Every block goes out before the next read, so the sink sees each piece of a slow source as soon
// as it arrives.
transfer transform_source(source_file& source, keystream& stream, const block_sink& sink) {
  // Left uninitialised: only the bytes a read reports are transformed and handed on.
  const auto buffer = std::make_unique_for_overwrite<char[]>(block_size);
  for (;;) {
    const std::ptrdiff_t size = source.read({buffer.get(), block_size});
    if (size < 0) return transfer::read_failed;
    if (size == 0) return transfer::done;
    const std::span<char> block(buffer.get(), static_cast<std::size_t>(size));
    // Taken before apply advances it: the second full block goes out with 524288, a multiple of 8,
    // so its first byte meets key byte 0.
    const std::uint32_t position = stream.position;
    stream.apply(block);
    if (!sink(block, position)) return transfer::write_failed;
  }
}

}  // namespace file_cipher
