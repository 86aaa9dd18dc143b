#include "source.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace file_cipher {

#ifdef _WIN32
namespace {
int open_for_reading(const std::filesystem::path& path) {
  return _wopen(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}
long read_some(int fd, char* data, std::size_t size) {
  return _read(fd, data, static_cast<unsigned>(size));
}
using stat_buffer = struct _stat64;
int stat_of(int fd, stat_buffer* buffer) { return _fstat64(fd, buffer); }
int close_file(int fd) { return _close(fd); }
}  // namespace
#else
namespace {
int open_for_reading(const std::filesystem::path& path) {
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}
long read_some(int fd, char* data, std::size_t size) { return ::read(fd, data, size); }
using stat_buffer = struct stat;
int stat_of(int fd, stat_buffer* buffer) { return ::fstat(fd, buffer); }
int close_file(int fd) { return ::close(fd); }
}  // namespace
#endif

source_file::~source_file() {
  if (fd_ >= 0) close_file(fd_);
}

bool source_file::open(const std::filesystem::path& path) {
  fd_ = open_for_reading(path);
  if (fd_ < 0) return false;
  stat_buffer status{};
  // A directory opens on some systems, but reading it fails on the first block.
  if (stat_of(fd_, &status) != 0 || (status.st_mode & S_IFMT) == S_IFDIR) return false;
  permissions_ = static_cast<unsigned>(status.st_mode) & 0777U;
  if ((status.st_mode & S_IFMT) == S_IFREG) size_ = static_cast<std::uint64_t>(status.st_size);
  return true;
}

// Reading moves the file on: not const, whatever the descriptor allows.
std::ptrdiff_t source_file::read(  // NOLINT(readability-make-member-function-const)
    std::span<char> block) {
  for (;;) {
    const long size = read_some(fd_, block.data(), block.size());
    if (size >= 0 || errno != EINTR) return size;
  }
}

transfer transform_source(source_file& source, keystream& stream, const block_sink& sink) {
  const auto buffer = std::make_unique_for_overwrite<char[]>(block_size);
  for (;;) {
    const std::ptrdiff_t size = source.read({buffer.get(), block_size});
    if (size < 0) return transfer::read_failed;
    if (size == 0) return transfer::done;
    const std::span<char> block(buffer.get(), static_cast<std::size_t>(size));
    const std::uint32_t position = stream.position;
    stream.apply(block);
    if (!sink(block, position)) return transfer::write_failed;
  }
}

}  // namespace file_cipher
