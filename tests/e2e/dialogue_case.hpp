// SPDX-License-Identifier: MIT
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "program.hpp"

namespace e2e {

// One run of a program: files before, what is typed, and everything that
// must come out: both console streams byte for byte, the status, the files.
// Every field has a default, so that a row names only what differs.
struct dialogue_case {
  std::string name{};
  std::vector<std::string> args{};
  std::map<std::string, std::string> before{};
  std::string input{};
  std::string out{};
  std::string err{};
  int status = 0;
  std::map<std::string, std::optional<std::string>> after{};
};

enum class expectations {
  as_on_linux,  // adapted to what the program's platform makes of line feeds
  exact,        // the bytes that really cross the pipes
};

inline void check_dialogue(const program& subject, const dialogue_case& c,
                           expectations form = expectations::as_on_linux) {
  const auto expected = [&](const std::string& text) {
    return form == expectations::exact ? text : subject.console(text);
  };
  SCOPED_TRACE(c.name);
  const scratch_dir dir;
  const auto result = subject.run(c.args, c.input, dir.path(), [&] {
    dir.clear();
    for (const auto& [name, bytes] : c.before) dir.write(name, bytes);
  });
  EXPECT_EQ(result.out, expected(c.out));
  EXPECT_EQ(result.err, expected(c.err));
  EXPECT_EQ(result.status, c.status);
  for (const auto& [name, bytes] : c.after) EXPECT_EQ(dir.read(name), bytes) << "file " << name;
}

// Fixture base: the program under test, or a skip that says why it cannot
// run here. file_cipher unless the fixture names another.
class program_test : public ::testing::Test {
 protected:
  explicit program_test(const char* path = E2E_FILE_CIPHER) : path_(path) {}
  void SetUp() override { load(path_); }
  // Another program for the rest of the test.
  void load(const char* path) {
    std::string why_not;
    subject_ = program::find(path, why_not);
    if (!subject_) GTEST_SKIP() << why_not;
  }
  const program& subject() const { return *subject_; }

 private:
  const char* path_;
  std::optional<program> subject_;
};

}  // namespace e2e
