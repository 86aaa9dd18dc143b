// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>

#include "dialogue_case.hpp"
#include "tests/reference.hpp"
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
      empty_folder(full_);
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
      EXPECT_EQ(read_file(target), "old");
    } else {
      EXPECT_TRUE(left.empty());
    }
  }
}

// A target written in place (here: hard-linked) on a disk with room for the
// staged output and the old bytes but not for the larger new file: the copy
// over it fails halfway, and the old bytes go back, under both names. The
// source is a FIFO, whose size nobody knows beforehand, so no room is
// reserved and the disk runs full during the copy.
TEST_F(FullDisk, CopyInPlaceLeavesTheOldBytes) {
  if (mount("tmpfs", full_.c_str(), "tmpfs", MS_REMOUNT, "size=600k") != 0)
    GTEST_SKIP() << "cannot resize the tmpfs: " << std::strerror(errno);
  dir_.write("big", sample_bytes(340 * 1024));
  const std::string old = sample_bytes(100 * 1024 + 1);
  const auto target = full_ / "t.bin";
  const auto argv =
      with_args({"/bin/sh", "-c",
                 "rm -f fifo && mkfifo fifo && (timeout 60 cat big > fifo &) && exec \"$@\"", "sh"},
                subject().command({"fifo", target.string()}));
  const auto result = subject().launch(argv, "12345\nT\n", dir_.path(), [&] {
    empty_folder(full_);
    std::ofstream(target, std::ios::binary) << old;
    std::filesystem::create_hard_link(target, full_ / "t2.bin");
  });
  EXPECT_EQ(result.err, subject().console(texts::write_error));
  EXPECT_EQ(result.status, 4);
  for (const char* name : {"t.bin", "t2.bin"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(read_file(full_ / name) == old);
  }
  EXPECT_EQ(names_in(full_), (std::set<std::string>{"t.bin", "t2.bin"}));
}

// A run whose output fits the disk (`fits`) is written; one whose output
// does not is refused with the write error.
void expect_written_or_refused(const program& subject, const process_result& result, bool fits) {
  if (fits) {
    EXPECT_EQ(result.status, 0) << result.err;
  } else {
    EXPECT_EQ(result.err, subject.console(texts::write_error));
    EXPECT_EQ(result.status, 4);
  }
}

// The largest count of bytes that a write in an strace log of write and
// pwrite64 asked for.
std::size_t largest_write(const std::string& trace) {
  static const std::regex call(R"(^(?:\d+ +)?(?:write|pwrite64)\(\d+, .*, (\d+)(?:, \d+)?\) += )");
  std::size_t largest = 0;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    std::smatch found;
    if (!std::regex_search(line, found, call)) continue;
    const auto count = std::stoull(found[1].str());
    largest = std::max<std::size_t>(largest, count);
  }
  return largest;
}

// The room the output needs is reserved before the first byte: a source
// that cannot fit is refused at once, with no block written (a trace of the
// program's writes shows none of a block's size), whatever stands under the
// name; one that fits is written exactly, with nothing held past its end.
TEST_F(FullDisk, RoomIsReservedBeforeTheFirstByte) {
  if (mount("tmpfs", full_.c_str(), "tmpfs", MS_REMOUNT, "size=1m") != 0)
    GTEST_SKIP() << "cannot resize the tmpfs: " << std::strerror(errno);
  const bool traced = access("/usr/bin/strace", X_OK) == 0;
  constexpr std::size_t kib = 1024;
  struct row {
    const char* name;
    std::size_t source;
    std::size_t old;  // 0: no target yet
    bool linked;      // hard-linked: written in place
    bool fits;
    std::size_t filler = 0;  // another file's bytes on the disk
  };
  const row rows[] = {
      {"new target", 2048 * kib, 0, false, false},
      {"existing target", 2048 * kib, 100 * kib, false, false},
      {"written in place", 2048 * kib, 100 * kib, true, false},
      // The staged output and the old bytes (600 KiB) would fit the
      // 924 KiB left, but not with the 400 KiB the target grows by.
      {"written in place, no room for the target to grow", 500 * kib, 100 * kib, true, false},
      {"new target that fits", 900 * kib, 0, false, true},
      {"existing target that fits", 400 * kib, 100 * kib, false, true},
      {"written in place, fits", 300 * kib, 100 * kib, true, true},
      // Nothing to write: the old bytes (400 KiB) fit the 624 KiB left
      // once, and nothing else needs room.
      {"empty source written in place, fits", 0, 400 * kib, true, true},
      // The disk gives room in pages of 4 KiB: the 924 KiB left hold
      // twice the 462 KiB output in bytes, but in pages the output and
      // what the target grows by take 4 KiB more.
      {"written in place, room in bytes but not in pages", 473088, 100 * kib, true, false},
      // 12 KiB left: 4097 bytes twice fit, but each takes two pages.
      {"written in place, the old bytes' last page", 4097, 4097, true, false, 1028096},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string source = sample_bytes(r.source);
    const std::string old = sample_bytes(r.old);
    dir_.write("src", source);
    std::filesystem::remove(dir_.path() / "trace");
    const auto target = full_ / "t.bin";
    std::set<std::string> names = {"t.bin"};
    if (r.linked) names.insert("t2.bin");
    const auto prepare = [&] {
      empty_folder(full_);
      if (r.filler > 0)
        std::ofstream(full_ / "filler", std::ios::binary) << std::string(r.filler, 'f');
      if (r.old == 0) return;
      std::ofstream(target, std::ios::binary) << old;
      if (r.linked) std::filesystem::create_hard_link(target, full_ / "t2.bin");
    };
    // LeakSanitizer cannot run under ptrace. Wine runs the program in the
    // process it starts, so its writes are traced without following others.
    std::vector<std::string> argv = subject().command({"src", target.string()});
    if (traced && !r.fits)
      argv = with_args({"/usr/bin/env", "ASAN_OPTIONS=detect_leaks=0", "/usr/bin/strace", "-o",
                        "trace", "-e", "trace=write,pwrite64"},
                       argv);
    const auto result = subject().launch(argv, "12345\nT\n", dir_.path(), prepare);
    const std::string expected = r.fits ? reference::repeating_xor(source, 12345, 8) : old;
    expect_written_or_refused(subject(), result, r.fits);
    if (traced && !r.fits) {
      const std::string trace = dir_.read("trace").value_or("");
      ASSERT_NE(trace.find("write("), std::string::npos) << "nothing traced";
      EXPECT_LT(largest_write(trace), 4096U) << "a block was written before the refusal";
    }
    if (r.old == 0 && !r.fits) names.clear();
    auto all_names = names;
    if (r.filler > 0) all_names.insert("filler");
    EXPECT_EQ(names_in(full_), all_names);
    for (const auto& name : names) {
      SCOPED_TRACE(name);
      EXPECT_TRUE(read_file(full_ / name) == expected);
      struct stat status {};
      ASSERT_EQ(stat((full_ / name).c_str(), &status), 0);
      EXPECT_LE(static_cast<std::size_t>(status.st_blocks) * 512,
                (expected.size() + 4095) / 4096 * 4096)
          << "room held past the end";
    }
  }
}

// The bytes that the writes in an strace log put into files under `folder`:
// the log names each descriptor's file (strace -y), "(deleted)" after a
// file without a name.
std::size_t written_under(const std::string& trace, const std::filesystem::path& folder) {
  static const std::regex call(
      R"(^(?:\d+ +)?(?:write|pwrite64|writev|pwritev|pwritev2)\(\d+<([^>]*)>[^,]*, .* = (\d+)$)");
  std::size_t written = 0;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    std::smatch found;
    if (std::regex_search(line, found, call) && found[1].str().starts_with(folder.string() + "/"))
      written += std::stoull(found[2].str());
  }
  return written;
}

// Where the source's size is not known beforehand (a FIFO) no room is
// reserved for the staged output, but the target's old bytes reserve theirs
// before the first of them is copied: a disk with room for the staged
// output and not for them too refuses the copy in place with none of them
// written.
TEST_F(FullDisk, OldBytesWithoutRoomAreRefusedBeforeTheFirstOfThem) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is missing";
  if (mount("tmpfs", full_.c_str(), "tmpfs", MS_REMOUNT, "size=1m") != 0)
    GTEST_SKIP() << "cannot resize the tmpfs: " << std::strerror(errno);
  constexpr std::size_t kib = 1024;
  // 300 KiB staged beside 400 KiB of target leave 324 KiB: too few for the
  // old bytes.
  constexpr std::size_t source_size = 300 * kib;
  dir_.write("big", sample_bytes(source_size));
  const std::string old = sample_bytes(400 * kib);
  const auto target = full_ / "t.bin";
  // LeakSanitizer cannot run under ptrace.
  const auto traced =
      with_args({"/usr/bin/env", "ASAN_OPTIONS=detect_leaks=0", "/usr/bin/strace", "-y", "-o",
                 "trace", "-e", "trace=write,pwrite64,writev,pwritev,pwritev2"},
                subject().command({"fifo", target.string()}));
  const auto argv =
      with_args({"/bin/sh", "-c",
                 "rm -f fifo && mkfifo fifo && (timeout 60 cat big > fifo &) && exec \"$@\"", "sh"},
                traced);
  const auto result = subject().launch(argv, "12345\nT\n", dir_.path(), [&] {
    empty_folder(full_);
    std::ofstream(target, std::ios::binary) << old;
    std::filesystem::create_hard_link(target, full_ / "t2.bin");
  });
  EXPECT_EQ(result.err, subject().console(texts::write_error));
  EXPECT_EQ(result.status, 4);
  for (const char* name : {"t.bin", "t2.bin"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(read_file(full_ / name) == old);
  }
  EXPECT_EQ(names_in(full_), (std::set<std::string>{"t.bin", "t2.bin"}));
  const std::string trace = dir_.read("trace").value_or("");
  const auto written = written_under(trace, std::filesystem::canonical(full_));
  EXPECT_GE(written, source_size) << "the staged output was not traced";
  EXPECT_LE(written, source_size) << "old bytes were written before their room was known";
}

// A sparse target holds fewer blocks than its length: written in place,
// the holes that the output covers take room as well as what it grows by,
// also where the target holds more than the output (its data lying past
// it). Where the disk lacks that room the run is refused before the first
// byte, like any other, with nothing left beside the target.
TEST_F(FullDisk, SparseTargetWrittenInPlaceNeedsRoomForItsHoles) {
  if (mount("tmpfs", full_.c_str(), "tmpfs", MS_REMOUNT, "size=1m") != 0)
    GTEST_SKIP() << "cannot resize the tmpfs: " << std::strerror(errno);
  constexpr std::size_t kib = 1024;
  struct row {
    const char* name;
    std::size_t length;
    std::size_t data_from;  // the target's bytes from here to its end are written, not holes
    std::size_t output;
  };
  // The old bytes' copy is dense: with it, 1 MiB has no room for the
  // output over the holes.
  const row rows[] = {
      {"all holes", 350 * kib, 350 * kib, 350 * kib},
      {"its data past the output", 500 * kib, 200 * kib, 150 * kib},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    dir_.write("src", sample_bytes(r.output));
    std::string old(r.data_from, '\0');
    old += sample_bytes(r.length - r.data_from);
    const auto target = full_ / "t.bin";
    const auto result = subject().run({"src", target.string()}, "12345\nT\n", dir_.path(), [&] {
      empty_folder(full_);
      std::ofstream(target, std::ios::binary).close();
      std::filesystem::resize_file(target, r.data_from);
      std::ofstream(target, std::ios::binary | std::ios::app) << old.substr(r.data_from);
      std::filesystem::create_hard_link(target, full_ / "t2.bin");
    });
    EXPECT_EQ(result.err, subject().console(texts::write_error));
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(names_in(full_), (std::set<std::string>{"t.bin", "t2.bin"}));
    EXPECT_TRUE(read_file(target) == old);
  }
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

// A small copy-on-write disk: btrfs in a file, mounted through a loop
// device.
class CopyOnWriteDisk : public program_test {
 protected:
  void SetUp() override {
    program_test::SetUp();
    if (IsSkipped()) return;
    // Wine tells a Windows program that every disk is NTFS, btrfs too.
    if (subject().windows()) GTEST_SKIP() << "Wine does not tell a copy-on-write disk";
    if (geteuid() != 0) GTEST_SKIP() << "mounting a btrfs image needs root";
    if (std::system("command -v mkfs.btrfs >/dev/null") != 0)
      GTEST_SKIP() << "no mkfs.btrfs to make a btrfs image";
    disk_ = dir_.path() / "disk";
    mount_.emplace(disk_, 120 << 20, std::vector<std::string>{"mkfs.btrfs", "-q", "-f", "--mixed"});
    if (!mount_->why_not().empty()) GTEST_SKIP() << mount_->why_not();
  }

  scratch_dir dir_;
  std::filesystem::path disk_;
  std::optional<loop_mount> mount_;
};

// Every block written over a target on a copy-on-write disk takes a new
// one, the old one held until the copy is done: a target written in place
// needs room for the staged output, the old bytes and the output once more.
// A disk with room for two of the three is refused before the first byte,
// the target whole, never left half new.
TEST_F(CopyOnWriteDisk, TargetWrittenInPlaceNeedsRoomForItsNewBlocks) {
  constexpr std::size_t mib = 1 << 20;
  struct row {
    const char* name;
    std::size_t left;  // free on the disk once the target is there
    bool fits;
  };
  const row rows[] = {
      {"room for two copies of the target, not three", 27 * mib, false},
      {"room for three", 40 * mib, true},
  };
  const std::string source = sample_bytes(10 * mib);
  const std::string old = source.substr(1) + source.front();
  dir_.write("src", source);
  const auto target = disk_ / "t.bin";
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const auto result = subject().run({"src", target.string()}, "12345\nT\n", dir_.path(), [&] {
      empty_folder(disk_);
      std::ofstream(target, std::ios::binary) << old;
      std::filesystem::create_hard_link(target, disk_ / "t2.bin");
      sync();
      struct statvfs free {};
      ASSERT_EQ(statvfs(disk_.c_str(), &free), 0);
      const auto available = static_cast<std::size_t>(free.f_bavail * free.f_frsize);
      ASSERT_GT(available, r.left);
      const int filler = open((disk_ / "filler").c_str(), O_WRONLY | O_CREAT, 0600);
      ASSERT_GE(filler, 0);
      EXPECT_EQ(posix_fallocate(filler, 0, static_cast<off_t>(available - r.left)), 0);
      close(filler);
      sync();
    });
    const std::string expected = r.fits ? reference::repeating_xor(source, 12345, 8) : old;
    expect_written_or_refused(subject(), result, r.fits);
    EXPECT_EQ(names_in(disk_), (std::set<std::string>{"filler", "t.bin", "t2.bin"}));
    for (const char* name : {"t.bin", "t2.bin"}) {
      SCOPED_TRACE(name);
      EXPECT_TRUE(read_file(disk_ / name) == expected);
    }
  }
}

}  // namespace
}  // namespace e2e
