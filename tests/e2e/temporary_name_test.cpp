// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <set>

#include "dialogue_case.hpp"
#include "tests/reference.hpp"
#include "typed_key.hpp"

// A file of the run's own that has a name for a while (the new target's
// temporary name, a staged output or the old bytes where the file system
// cannot make a file without one) is never left behind by a signal that
// ends the program, however soon after the name is made it comes.
namespace e2e {
namespace {

class TemporaryName : public program_test {
 protected:
  void SetUp() override {
    program_test::SetUp();
    if (IsSkipped()) return;
    if (subject().windows()) GTEST_SKIP() << "the file calls are Linux's";
    if (access(E2E_FAULT_SHIM, R_OK) != 0) GTEST_SKIP() << "no fault shim built";
  }

  // file_cipher src dst under the fault shim, with every signal as a shell
  // starts a program: the test runner ignores some.
  process_result run(const scratch_dir& dir, const std::vector<std::string>& settings) const {
    const auto argv =
        with_args(with_args({"/usr/bin/env", "--default-signal"}, shim_settings(settings)),
                  subject().command({"src", "dst"}));
    return subject().launch(argv, key_typed + "T\n", dir.path());
  }
};

struct call {
  std::string name;
  int occurrence;
};

struct row {
  const char* name;
  bool existing;
  bool hard_linked;                   // written in place, through a staged output
  std::vector<std::string> settings;  // the file system's limits
};

// SIGTERM as each call on a name of the run's own returns: the call that
// makes the name, and every later one on it. The run ends by the signal with
// the target old or new, and nothing else in the folder.
TEST_F(TemporaryName, SignalRightAfterEachCallOnItLeavesNothing) {
  const row rows[] = {
      {"a new target, named from the start", false, false, {"FAULT_NO_TMPFILE=1"}},
      {"a new target, named from the start, no rename without replacing",
       false,
       false,
       {"FAULT_NO_TMPFILE=1", "FAULT_NO_NOREPLACE=1"}},
      {"an existing target, named from the start", true, false, {"FAULT_NO_TMPFILE=1"}},
      {"an existing target, named for the rename", true, false, {}},
      {"a hard-linked target, staged and its old bytes kept by name",
       true,
       true,
       {"FAULT_NO_TMPFILE=1"}},
  };
  const std::string data = "new data";
  const std::string secret = reference::repeating_xor(data, key, 8);
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const scratch_dir dir;
    const auto prepare = [&] {
      dir.clear();
      dir.write("src", data);
      if (r.existing) dir.write("dst", "old");
      if (r.hard_linked)
        std::filesystem::create_hard_link(dir.path() / "dst", dir.path() / "other");
    };

    prepare();
    const auto log = dir.path().parent_path() / (dir.path().filename().string() + ".log");
    auto settings = r.settings;
    settings.push_back("FAULT_LOG=" + log.string());
    ASSERT_EQ(run(dir, settings).status, 0);
    std::vector<call> calls;
    {
      std::map<std::string, int> seen;
      std::ifstream lines(log);
      for (std::string line; std::getline(lines, line);) {
        const auto bar = line.find('|');
        const std::string name = line.substr(0, bar);
        const int occurrence = ++seen[name];
        if (line.find(".file_cipher-", bar) != std::string::npos)
          calls.push_back({name, occurrence});
      }
    }
    std::filesystem::remove(log);
    ASSERT_FALSE(calls.empty()) << "no name of the run's own was made";

    prepare();
    const auto names_before = names_in(dir.path());
    auto names_after = names_before;
    names_after.insert("dst");
    for (const auto& c : calls) {
      SCOPED_TRACE(c.name + " #" + std::to_string(c.occurrence));
      prepare();
      settings = r.settings;
      settings.insert(settings.end(),
                      {"FAULT_CALL=" + c.name, "FAULT_NTH=" + std::to_string(c.occurrence),
                       "FAULT_SIGNAL_AFTER=" + std::to_string(SIGTERM)});
      const auto result = run(dir, settings);
      EXPECT_EQ(result.status, 128 + SIGTERM) << "the signal was not sent, or not obeyed";
      const auto target = dir.read("dst");
      EXPECT_TRUE(target == (r.existing ? std::optional<std::string>("old") : std::nullopt) ||
                  target == secret);
      if (r.hard_linked) {
        EXPECT_EQ(dir.read("other"), target);
      }
      const auto names = names_in(dir.path());
      EXPECT_TRUE(names == names_before || names == names_after)
          << "left behind: " << ::testing::PrintToString(names);
    }
  }
}

}  // namespace
}  // namespace e2e
