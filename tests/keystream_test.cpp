// SPDX-License-Identifier: MIT
#include "file_cipher/keystream.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/reference.hpp"

namespace file_cipher {
namespace {

// The byte-at-a-time definition, from byte number `position` on.
std::string reference_xor(const std::string& data, std::int64_t key, std::uint32_t position) {
  // The signed key reaches the reference as its 64-bit two's-complement pattern, so -1 gives eight
  // 0xFF key bytes and INT64_MIN leaves only the top key byte nonzero; width 8 makes the key
  // repeat every eight bytes.
  return reference::repeating_xor(data, static_cast<std::uint64_t>(key), 8, position);
}

std::string sample(std::size_t size) {
  std::string data(size, '\0');
  // Bytes follow (i * 131 + 7) mod 251, e.g. 7, 138, 18 for i = 0, 1, 2, so the data is not a run
  // of one value and a wrong key byte at any offset shows.
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + 7) % 251);
  return data;
}

TEST(Keystream, BlocksAgreeWithTheByteDefinitionAtEveryOffset) {
  const std::int64_t keys[] = {0, 1, -1, 0x0123456789ABCDEF, INT64_MIN};
  for (const auto key : keys) {
    // Sixteen starts put each key byte first twice, and the sizes sit on both sides of the 8- and
    // 64-byte boundaries.
    for (std::uint32_t start = 0; start < 16; ++start) {
      for (const std::size_t size : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 63u, 64u, 65u, 1000u}) {
        SCOPED_TRACE(testing::Message() << "key " << key << " start " << start << " size " << size);
        const std::string data = sample(size);
        std::string block = data;
        keystream stream{key, start};
        stream.apply(block);
        EXPECT_EQ(block, reference_xor(data, key, start));
        EXPECT_EQ(stream.position, start + size);
      }
    }
  }
}

// Splitting the stream into blocks of any sizes gives the same bytes as one
// pass over the whole.
TEST(Keystream, BlockBoundariesDoNotMatter) {
  const std::int64_t key = 0x0123456789ABCDEF;
  const std::string data = sample(5000);
  for (const std::size_t step : {1u, 3u, 8u, 13u, 64u, 999u}) {
    SCOPED_TRACE(step);
    std::string whole = data;
    keystream stream{key, 0};
    for (std::size_t at = 0; at < whole.size(); at += step)
      stream.apply(std::span<char>(whole).subspan(at, std::min(step, whole.size() - at)));
    EXPECT_EQ(whole, reference_xor(data, key, 0));
  }
}

TEST(Keystream, CounterWrapsModulo2To32) {
  const std::int64_t key = 0x0123456789ABCDEF;
  const std::string data = sample(40);
  for (std::uint32_t before_wrap = 1; before_wrap <= 20; ++before_wrap) {
    SCOPED_TRACE(before_wrap);
    // Unsigned subtraction puts the start before_wrap counts below 2^32, e.g. 3 gives 4294967293,
    // whose key byte is number 5.
    const std::uint32_t start = 0u - before_wrap;
    std::string block = data;
    keystream stream{key, start};
    stream.apply(block);
    // 2^32 is a multiple of 8: the key bytes continue as if nothing wrapped.
    EXPECT_EQ(block, reference_xor(data, key, start % 8));
    // The position wraps too: 4294967293 plus 40 bytes ends at 37.
    EXPECT_EQ(stream.position, static_cast<std::uint32_t>(start + data.size()));
  }
}

TEST(Keystream, AppliedTwiceGivesTheInputBack) {
  const std::string data = sample(777);
  std::string block = data;
  keystream{-123456789, 5}.apply(block);
  // One pass must change the data, so the round trip below is not a pass that leaves bytes alone.
  EXPECT_NE(block, data);
  keystream{-123456789, 5}.apply(block);
  EXPECT_EQ(block, data);
}

}  // namespace
}  // namespace file_cipher
