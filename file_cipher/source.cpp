#include "source.hpp"

#include <filesystem>
#include <system_error>
#include <vector>

namespace file_cipher {

bool open_source(std::ifstream& source, const std::string& path) {
  source.open(path, std::ios::in | std::ios::binary);
  if (!source.good()) return false;
  std::error_code ignored;
  return !std::filesystem::is_directory(path, ignored);
}

transfer transform_source(std::ifstream& source, keystream& stream, const block_sink& sink) {
  std::vector<char> buffer(block_size);
  for (;;) {
    // read() fills the whole block but at the end of the file; a failed
    // read sets badbit, the end of the file only eofbit and failbit.
    source.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto size = static_cast<std::size_t>(source.gcount());
    if (source.bad()) return transfer::read_failed;
    if (size == 0) return transfer::done;
    const std::span<char> block(buffer.data(), size);
    const std::uint32_t position = stream.position;
    stream.apply(block);
    if (!sink(block, position)) return transfer::write_failed;
  }
}

}  // namespace file_cipher
