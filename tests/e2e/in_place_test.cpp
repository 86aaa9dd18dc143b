// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include "dialogue_case.hpp"
#include "tests/reference.hpp"
#include "texts.hpp"
#include "typed_key.hpp"

// A target written in place: the staged output copied over it, flushed
// before the report, from wherever the staged output could be made.
namespace e2e {
namespace {

class InPlace : public program_test {
 protected:
  void SetUp() override {
    program_test::SetUp();
    if (!IsSkipped() && subject().windows()) GTEST_SKIP() << "the file calls are Linux's";
  }
};

// The flush that puts the copied bytes on the disk fails (an I/O error): the
// disk may not keep them, so the run fails and the old bytes go back, under
// both of the target's names, whether or not they were kept under a name of
// their own meanwhile.
TEST_F(InPlace, FlushThatFailsIsAWriteErrorAndTheOldBytesGoBack) {
  if (access(E2E_FAULT_SHIM, R_OK) != 0) GTEST_SKIP() << "no fault shim built";
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "no file without a name" : "old bytes without a name");
    const scratch_dir dir;
    dir.write("src", "new data");
    dir.write("dst", "old bytes");
    std::filesystem::create_hard_link(dir.path() / "dst", dir.path() / "other");
    const auto target = std::filesystem::canonical(dir.path() / "dst");
    std::vector<std::string> settings = {"FAULT_CALL=fsync", "FAULT_NTH=1",
                                         "FAULT_FILE=" + target.string(),
                                         "FAULT_ERRNO=" + std::to_string(EIO)};
    if (named) settings.emplace_back("FAULT_NO_TMPFILE=1");
    const auto argv = with_args(with_args({"/usr/bin/env"}, shim_settings(settings)),
                                subject().command({"src", "dst"}));
    const auto result = subject().launch(argv, key_typed + "T\n", dir.path());
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.out, texts::key_dialogue + texts::question);
    EXPECT_EQ(result.err, texts::write_error);
    EXPECT_EQ(dir.read("dst"), "old bytes");
    EXPECT_EQ(dir.read("other"), "old bytes");
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"src", "dst", "other"}));
  }
}

// The user may write the target but make nothing in its folder (root's
// file, open to all, in root's folder): the output is staged where
// temporary files go, TMPDIR or else /tmp, and leaves nothing there.
TEST_F(InPlace, FolderClosedToTheUserStagesWhereTemporaryFilesGo) {
  if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)
    GTEST_SKIP() << "needs root and setpriv to run as nobody";
  const scratch_dir temporary;
  const auto open_to_all = temporary.path() / "open";
  const auto roots_own = temporary.path() / "closed";
  std::filesystem::create_directory(open_to_all);
  std::filesystem::create_directory(roots_own);
  ASSERT_EQ(chmod(temporary.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(open_to_all.c_str(), 01777), 0);
  ASSERT_EQ(chmod(roots_own.c_str(), 0700), 0);
  const std::pair<const char*, std::filesystem::path> rows[] = {
      {"TMPDIR open to the user", open_to_all},
      {"TMPDIR closed to the user: /tmp", roots_own},
  };
  for (const auto& [name, tmpdir] : rows) {
    SCOPED_TRACE(name);
    const scratch_dir dir;
    dir.write("src", "new data");
    dir.write("dst", "old bytes, longer");
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod((dir.path() / "src").c_str(), 0644), 0);
    ASSERT_EQ(chmod((dir.path() / "dst").c_str(), 0666), 0);
    const auto argv = with_args({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                 "--clear-groups", "/usr/bin/env", "TMPDIR=" + tmpdir.string()},
                                subject().command_for_any_user({"src", "dst"}));
    const auto result = subject().launch(argv, key_typed + "T\n", dir.path());
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(dir.read("dst"), reference::repeating_xor("new data", key, 8));
    struct stat status {};
    ASSERT_EQ(stat((dir.path() / "dst").c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 0U);
    EXPECT_EQ(status.st_mode & 07777, 0666U);
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"src", "dst"}));
    EXPECT_TRUE(names_in(open_to_all).empty());
  }
}

}  // namespace
}  // namespace e2e
