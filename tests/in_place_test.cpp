// SPDX-License-Identifier: MIT
#include "file_cipher/target_writer/in_place.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

// The copy over a target in place, as both platforms run it, with every
// step failing in turn: the target is always the old file or the new one,
// and where the old bytes could not be put back, they are kept and told.
namespace file_cipher {
namespace {

// When the files fail: the n-th step only, or every step from the n-th on
// (a disk that dies). Zero: never. Every step is logged, so that the order
// of the flushes can be looked at.
struct fault_plan {
  int fail_at = 0;
  bool from_then_on = false;
  std::vector<std::string> log;

  bool fails(std::string step) {
    log.push_back(std::move(step));
    const auto steps = static_cast<int>(log.size());
    return fail_at != 0 && (steps == fail_at || (from_then_on && steps > fail_at));
  }
};

const std::error_code io_error = std::make_error_code(std::errc::io_error);

class memory_file : public file_at {
 public:
  memory_file(std::string name, std::string content, fault_plan& plan)
      : bytes(std::move(content)), name_(std::move(name)), plan_(plan) {}

  result<std::size_t> read_at(std::uint64_t offset, std::span<char> into) override {
    if (plan_.fails(name_ + " read")) return io_error;
    const std::size_t got =
        offset >= bytes.size() ? 0 : std::min(into.size(), bytes.size() - offset);
    std::copy_n(bytes.data() + offset, got, into.data());
    return got;
  }
  result<> write_at(std::uint64_t offset, std::span<const char> data) override {
    if (plan_.fails(name_ + " write")) return io_error;
    // A full disk may take part of a block before it fails: here, none.
    if (bytes.size() < offset + data.size()) bytes.resize(offset + data.size());
    std::copy(data.begin(), data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    return {};
  }
  result<> truncate(std::uint64_t size) override {
    if (plan_.fails(name_ + " truncate")) return io_error;
    bytes.resize(size);
    return {};
  }
  result<std::uint64_t> size() override { return bytes.size(); }
  // A disk without room says so when it is asked for it.
  result<> reserve(std::uint64_t /*bytes*/) override {
    if (plan_.fails(name_ + " reserve")) return std::errc::no_space_on_device;
    return {};
  }
  result<> flush() override {
    if (plan_.fails(name_ + " flush")) return io_error;
    return {};
  }

  std::string bytes;

 private:
  std::string name_;
  fault_plan& plan_;
};

class memory_journal : public journal {
 public:
  explicit memory_journal(fault_plan& plan) : file_("journal", "", plan), plan_(plan) {}

  result<> make() override {
    if (plan_.fails("journal make")) return std::errc::no_space_on_device;
    made = true;
    return {};
  }
  file_at& file() override { return file_; }
  result<> flush() override { return file_.flush(); }
  void discard(left_file::holding what) override {
    if (plan_.fails("journal remove"))
      keep(what);
    else
      made = false;
  }
  void keep(left_file::holding what) override {
    kept = file_.bytes;
    kept_as = what;
  }

  bool made = false;
  std::optional<std::string> kept;
  left_file::holding kept_as = left_file::holding::another;

 private:
  memory_file file_;
  fault_plan& plan_;
};

struct run {
  result<> outcome;
  std::string target;
  std::optional<std::string> kept;
  left_file::holding kept_as = left_file::holding::another;
  bool journal_left = false;
  fault_plan plan;
};

const std::string old_bytes(3 * 512 * 1024 + 7, 'o');
const std::string new_bytes(512 * 1024 + 3, 'n');

// The old target is longer than the new one and spans several blocks, so
// that both the cut and the putting back matter.
run copy_with(fault_plan plan, bool readable = true) {
  memory_file from("from", new_bytes, plan);
  memory_file target("target", old_bytes, plan);
  memory_journal old(plan);
  run done;
  done.outcome = copy_in_place(from, target, readable ? &old : nullptr, [&](file_at& /*file*/) {
    return plan.fails("after write") ? result<>(io_error) : result<>();
  });
  done.target = target.bytes;
  done.kept = old.kept;
  done.kept_as = old.kept_as;
  done.journal_left = old.made && !old.kept;
  done.plan = plan;
  return done;
}

std::ptrdiff_t first(const std::vector<std::string>& log, const std::string& step) {
  return std::find(log.begin(), log.end(), step) - log.begin();
}

std::ptrdiff_t last(const std::vector<std::string>& log, const std::string& step) {
  const auto found = std::find(log.rbegin(), log.rend(), step);
  return found == log.rend() ? -1 : log.rend() - found - 1;
}

TEST(CopyInPlace, OldBytesAreOnTheDiskBeforeTheFirstByteOverTheTarget) {
  const run done = copy_with({});
  ASSERT_TRUE(done.outcome);
  EXPECT_TRUE(done.target == new_bytes);
  EXPECT_FALSE(done.kept);
  EXPECT_FALSE(done.journal_left) << "the journal stays after a copy that went well";
  const auto& log = done.plan.log;
  EXPECT_LT(first(log, "journal flush"), first(log, "target write"));
  EXPECT_LT(last(log, "journal write"), first(log, "journal flush"));
  EXPECT_LT(last(log, "target flush"), first(log, "journal remove"))
      << "the journal went before the new bytes were on the disk";
}

TEST(CopyInPlace, EveryStepFailingLeavesTheOldFileTheNewOneOrTheJournal) {
  const auto steps = static_cast<int>(copy_with({}).plan.log.size());
  ASSERT_GT(steps, 10);
  for (const bool from_then_on : {false, true}) {
    for (int step = 1; step <= steps; ++step) {
      SCOPED_TRACE((from_then_on ? "every step from " : "step ") + std::to_string(step));
      const run failed = copy_with({.fail_at = step, .from_then_on = from_then_on, .log = {}});
      EXPECT_FALSE(failed.journal_left) << "a journal stays without being told";
      const bool old_bytes_told = failed.kept && failed.kept_as == left_file::holding::old_bytes;
      // Told as the old bytes, the journal holds them all; a target not
      // written in full is the old file, unless its old bytes are told.
      if (old_bytes_told) {
        EXPECT_TRUE(*failed.kept == old_bytes);
      }
      if (failed.outcome) {
        EXPECT_TRUE(failed.target == new_bytes);
      } else if (!old_bytes_told) {
        EXPECT_TRUE(failed.target == old_bytes)
            << "the target mixed: " << failed.target.size() << " bytes";
      }
    }
  }
}

// A target that cannot be read gives no old bytes: it is copied over
// without, and a failure is still reported.
TEST(CopyInPlace, UnreadableTargetIsCopiedOverWithoutOldBytes) {
  const run done = copy_with({}, false);
  EXPECT_TRUE(done.outcome);
  EXPECT_TRUE(done.target == new_bytes);
  const run failed = copy_with({.fail_at = 2, .from_then_on = false, .log = {}}, false);
  EXPECT_FALSE(failed.outcome);
  EXPECT_FALSE(failed.kept);
}

}  // namespace
}  // namespace file_cipher
