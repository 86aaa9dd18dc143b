#include "source.hpp"

#include <filesystem>
#include <system_error>

namespace file_cipher {

bool open_source(std::ifstream& source, const std::string& path) {
  source.open(path, std::ios::in | std::ios::binary);
  if (!source.good()) return false;
  std::error_code ignored;
  return !std::filesystem::is_directory(path, ignored);
}

block_read read_block(std::ifstream& source, std::span<char> buffer) {
  source.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
  const auto size = static_cast<std::size_t>(source.gcount());
  if (source.bad()) return {read_outcome::error, size};
  if (size == 0) return {read_outcome::end, 0};
  return {read_outcome::data, size};
}

}  // namespace file_cipher
