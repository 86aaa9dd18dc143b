#include <gtest/gtest.h>

#include "dialogue_case.hpp"
#include "texts.hpp"

namespace e2e {
namespace {

class DisplayMode : public program_test {
 protected:
  void SetUp() override { load(E2E_FILE_CIPHER); }
};

// Key 0 shows the source as it is, so the lines are easy to read.
dialogue_case display(std::string name, const std::string& source, const std::string& typed,
                      const std::string& shown) {
  return {std::move(name),
          {"src"},
          {{"src", source}},
          "0\n" + typed,
          texts::key_dialogue + texts::width_prompt + shown,
          "",
          0,
          {{"src", source}}};
}

TEST_F(DisplayMode, LineBreaks) {
  const std::string letters = "abcdefghijklmnopqrstuvwxy";  // 25 bytes
  const std::vector<dialogue_case> cases = {
      display("width 10 on 25 bytes: lines of 9, 10 and 6", letters, "10\n",
              "abcdefghi\njklmnopqrs\ntuvwxy"),
      display("width 1: a break before every byte", "abc", "1\n", "\na\nb\nc"),
      display("width above the size", letters, "26\n", letters),
      display("width equal to the size: the last byte on a line of its own", letters, "25\n",
              "abcdefghijklmnopqrstuvwx\ny"),
      display("minus one", letters, "-1\n", letters),
      display("minus four is 4294967292", letters, "-4\n", letters),
      display("width 0", letters, "0\n", letters),
      display("width not a number", letters, "abc\n", letters),
      display("width too large: clamped", letters, "99999999999\n", letters),
      display("no input for the width", letters, "", letters),
      display("empty source", "", "3\n", ""),
      display("a line feed in the content does not reset the count", "ab\ncdefg", "4\n",
              "ab\n\ncdef\ng"),
      {"key not a number: key 0 and no width",
       {"src"},
       {{"src", letters}},
       "x\n5\n",
       texts::key_dialogue + texts::width_prompt + letters,
       "",
       0,
       {}},
      {"transformed bytes become a line feed",
       {"src"},
       {{"src", "\x0b\x01"}},
       "1\n2\n",
       texts::key_dialogue + texts::width_prompt + "\n\n\x01",
       "",
       0,
       {}},
      {"missing source after the key",
       {"missing"},
       {},
       "5\n",
       texts::key_dialogue,
       texts::source_open_error,
       2,
       {}},
  };
  for (const auto& c : cases) check_dialogue(subject(), c);
}

TEST_F(DisplayMode, TransformsWithTheKeyAcrossBlocks) {
  const std::string data = sample_bytes(700000);
  const std::string shown = repeating_xor(data, 0x0123456789ABCDEFull, 8);
  std::string expected;
  for (std::size_t n = 1; n <= shown.size(); ++n) {
    if (n % 100000 == 0) expected += '\n';
    expected += shown[n - 1];
  }
  check_dialogue(subject(), {"700000 bytes, width 100000",
                             {"src"},
                             {{"src", data}},
                             "81985529216486895\n100000\n",
                             texts::key_dialogue + texts::width_prompt + expected,
                             "",
                             0,
                             {}});
}

}  // namespace
}  // namespace e2e
