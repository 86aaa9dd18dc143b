// SPDX-License-Identifier: MIT
// Runs the file_cipher dialogue in process on fuzzed console bytes, argument
// shape and source bytes, in a private folder, and checks what must always
// hold whatever is typed.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "file_cipher/file_cipher.hpp"
#include "tests/reference.hpp"

namespace {

const std::filesystem::path& folder() {
  static const std::filesystem::path path = [] {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "fuzz_file_cipher_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return std::filesystem::path(pattern);
  }();
  return path;
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << bytes;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// The definition, with the key as the standard extraction reads it from the
// same console bytes.
std::string transform(const std::string& data, std::int64_t key) {
  return reference::repeating_xor(data, static_cast<std::uint64_t>(key), 8);
}

struct outcome {
  int status;
  std::string out;
  std::string err;
};

outcome run(const std::vector<std::string>& args, const std::string& console) {
  std::istringstream in(console);
  std::ostringstream out;
  std::ostringstream err;
  in.tie(&out);
  err.tie(&out);
  err.setf(std::ios::unitbuf);
  const int status = static_cast<int>(file_cipher::run(args, in, out, err));
  return {status, out.str(), err.str()};
}

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const bool display = (data[0] & 1) != 0;
  const bool target_exists = (data[0] & 2) != 0;
  const std::size_t console_size = std::min<std::size_t>(data[1], size - 2);
  const std::string console(reinterpret_cast<const char*>(data + 2), console_size);
  const std::string source(reinterpret_cast<const char*>(data + 2 + console_size),
                           size - 2 - console_size);

  const auto src = folder() / "src";
  const auto dst = folder() / "dst";
  const std::string old_target = "old target";
  write_file(src, source);
  std::filesystem::remove(dst);
  if (target_exists) write_file(dst, old_target);

  std::istringstream typed(console);
  std::int64_t key = 0;
  typed >> key;
  // No digit for the key: the run ends there, nothing touched.
  const bool no_key = typed.fail() && key == 0;
  // Out of range: the nearer limit, and the next answer is read.
  if (!no_key) typed.clear(typed.rdstate() & ~std::ios_base::failbit);

  if (display) {
    const auto result = run({"file_cipher", src.string()}, console);
    if (no_key) {
      check(result.status == 5 && result.err == "\nKlucz musi by\x86 liczb\xA5.");
      return 0;
    }
    check(result.status == 0 && result.err.empty());
    std::uint32_t width = 0;
    typed >> width;
    check(result.out.ends_with(reference::lines(transform(source, key), width)));
    return 0;
  }

  const auto result = run({"file_cipher", src.string(), dst.string()}, console);
  if (no_key) {
    check(result.status == 5 && result.err == "\nKlucz musi by\x86 liczb\xA5.");
    check(target_exists ? read_file(dst) == old_target : !std::filesystem::exists(dst));
    return 0;
  }
  check(result.status == 0 || result.status == 3);
  const bool reported = result.out.find(dst.string() + ".\n") != std::string::npos;
  check(reported == (result.status == 0));
  if (result.status == 3) {
    check(target_exists && read_file(dst) == old_target);
    return 0;
  }
  check(read_file(dst) == transform(source, key));
  // The same key on the result gives the source back.
  const auto back = folder() / "back";
  std::filesystem::remove(back);
  std::ostringstream typed_key;
  typed_key << key << '\n';
  check(run({"file_cipher", dst.string(), back.string()}, typed_key.str()).status == 0);
  check(read_file(back) == source);
  return 0;
}
