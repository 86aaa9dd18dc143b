// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

#include "dialogue_case.hpp"
#include "texts.hpp"

namespace e2e {
namespace {

// A full disk, made of a tiny tmpfs: this machine has no /dev/full.
class FullDisk : public program_test {
 protected:
  void SetUp() override {
    program_test::SetUp();
    if (IsSkipped()) return;
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs as a full disk needs root";
    full_ = dir_.path() / "full";
    std::filesystem::create_directory(full_);
    if (mount("tmpfs", full_.c_str(), "tmpfs", 0, "size=64k") != 0)
      GTEST_SKIP() << "cannot mount a small tmpfs as a full disk: " << std::strerror(errno);
    mounted_ = true;
    dir_.write("src", sample_bytes(1 << 20));
  }
  void TearDown() override {
    if (mounted_) umount2(full_.c_str(), MNT_DETACH);
  }

  scratch_dir dir_;
  std::filesystem::path full_;
  bool mounted_ = false;
};

// Whether or not a target stood there, the full disk leaves it as it was
// and nothing beside it.
TEST_F(FullDisk, FileModeReportsTheFailedWriteAndKeepsTheTarget) {
  const auto target = full_ / "dst";
  for (const bool existing : {true, false}) {
    SCOPED_TRACE(existing ? "existing target" : "new target");
    const auto result = subject().run({"src", target.string()}, "12345\nT\n", dir_.path(), [&] {
      for (const auto& entry : std::filesystem::directory_iterator(full_))
        std::filesystem::remove(entry.path());
      if (existing) std::ofstream(target) << "old";
    });
    const std::string asked = existing ? texts::question : "";
    EXPECT_EQ(result.out, subject().console(texts::key_dialogue + asked));
    EXPECT_EQ(result.err, subject().console(texts::write_error));
    EXPECT_EQ(result.status, 4);
    std::vector<std::filesystem::path> left;
    for (const auto& entry : std::filesystem::directory_iterator(full_))
      left.push_back(entry.path());
    if (existing) {
      ASSERT_EQ(left, std::vector<std::filesystem::path>{target});
      std::ifstream kept(target);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "old");
    } else {
      EXPECT_TRUE(left.empty());
    }
  }
}

// A target written in place (here: hard-linked) on a disk with room for the
// staged output and the old bytes but not for the larger new file: the copy
// over it fails halfway, and the old bytes go back, under both names.
TEST_F(FullDisk, CopyInPlaceLeavesTheOldBytes) {
  if (mount("tmpfs", full_.c_str(), "tmpfs", MS_REMOUNT, "size=600k") != 0)
    GTEST_SKIP() << "cannot resize the tmpfs: " << std::strerror(errno);
  dir_.write("big", sample_bytes(340 * 1024));
  const std::string old = sample_bytes(100 * 1024 + 1);
  const auto target = full_ / "t.bin";
  const auto result = subject().run({"big", target.string()}, "12345\nT\n", dir_.path(), [&] {
    for (const auto& entry : std::filesystem::directory_iterator(full_))
      std::filesystem::remove(entry.path());
    std::ofstream(target, std::ios::binary) << old;
    std::filesystem::create_hard_link(target, full_ / "t2.bin");
  });
  EXPECT_EQ(result.err, subject().console(texts::write_error));
  EXPECT_EQ(result.status, 4);
  for (const char* name : {"t.bin", "t2.bin"}) {
    SCOPED_TRACE(name);
    std::ifstream kept(full_ / name, std::ios::binary);
    EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(kept), {}) == old);
  }
  EXPECT_EQ(names_in(full_), (std::set<std::string>{"t.bin", "t2.bin"}));
}

// From an endless source too: the first write that fails ends the run,
// which a watchdog otherwise ends after 20 seconds.
TEST_F(FullDisk, DisplayModeReportsTheFailedScreen) {
  for (const std::string source : {"src", "/dev/zero"}) {
    SCOPED_TRACE(source);
    if (subject().windows() && source == "/dev/zero") continue;  // a Linux device
    std::filesystem::remove(full_ / "out");
    const auto argv = with_args({"/bin/sh", "-c", "exec timeout 20 \"$@\" > full/out", "sh"},
                                subject().command({source}));
    const auto result = subject().launch(argv, "12345\n80\n", dir_.path());
    EXPECT_EQ(result.err, subject().console(texts::write_error));
    EXPECT_EQ(result.status, 4);
  }
}

}  // namespace
}  // namespace e2e
