#include "cp852.hpp"

#include <gtest/gtest.h>

namespace file_cipher {
namespace {

// Expected bytes from the code page 852 table, written out in hex.
TEST(Cp852, PolishLettersAndAsciiConvertAtCompileTime) {
  static constexpr auto lower = cp852(u8"ąćęłńóśźż");
  static constexpr auto upper = cp852(u8"ĄĆĘŁŃÓŚŹŻ");
  static constexpr auto ascii = cp852(u8"+/-(TM) \n");
  EXPECT_EQ(lower.view(), "\xA5\x86\xA9\x88\xE4\xA2\x98\xAB\xBE");
  EXPECT_EQ(upper.view(), "\xA4\x8F\xA8\x9D\xE3\xE0\x97\x8D\xBD");
  EXPECT_EQ(ascii.view(), "+/-(TM) \n");
}

}  // namespace
}  // namespace file_cipher
