// SPDX-License-Identifier: MIT
#include "console/cp852.hpp"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

namespace console {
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

// glibc's iconv is the independent reference for every byte of the table.
TEST(Cp852, TableAgreesWithIconv) {
  iconv_t converter = iconv_open("UTF-32LE", "CP852");
  ASSERT_NE(converter, reinterpret_cast<iconv_t>(-1));
  for (int byte = 0x80; byte <= 0xFF; ++byte) {
    char in = static_cast<char>(byte);
    char32_t out = 0;
    char* in_ptr = &in;
    char* out_ptr = reinterpret_cast<char*>(&out);
    std::size_t in_left = 1;
    std::size_t out_left = sizeof out;
    ASSERT_NE(iconv(converter, &in_ptr, &in_left, &out_ptr, &out_left),
              static_cast<std::size_t>(-1));
    EXPECT_EQ(from_cp852(static_cast<unsigned char>(byte)), out) << "byte " << byte;
  }
  iconv_close(converter);
}

}  // namespace
}  // namespace console
