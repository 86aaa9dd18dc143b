// SPDX-License-Identifier: MIT
#include "file_cipher/target/in_place.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

// The copy over a target in place, as both platforms run it, with every
// step failing in turn: the target is always the old file or the new one,
// and where the old bytes could not be put back, they are kept and told.
namespace file_cipher {
namespace {

// When the files fail: the n-th step only, or every step from the n-th on
// (a disk that dies). Zero: never.
struct fault_plan {
  int fail_at = 0;
  bool from_then_on = false;
  int steps = 0;

  bool fails() {
    ++steps;
    return fail_at != 0 && (steps == fail_at || (from_then_on && steps > fail_at));
  }
};

const std::error_code io_error = std::make_error_code(std::errc::io_error);

class memory_file : public file_at {
 public:
  memory_file(std::string content, fault_plan& plan) : bytes(std::move(content)), plan_(plan) {}

  std::error_code read_at(std::uint64_t offset, std::span<char> into, std::size_t& got) override {
    if (plan_.fails()) return io_error;
    got = offset >= bytes.size() ? 0 : std::min(into.size(), bytes.size() - offset);
    std::copy_n(bytes.data() + offset, got, into.data());
    return {};
  }
  std::error_code write_at(std::uint64_t offset, std::span<const char> data) override {
    if (plan_.fails()) return io_error;
    // A full disk may take part of a block before it fails: here, none.
    if (bytes.size() < offset + data.size()) bytes.resize(offset + data.size());
    std::copy(data.begin(), data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    return {};
  }
  std::error_code truncate(std::uint64_t size) override {
    if (plan_.fails()) return io_error;
    bytes.resize(size);
    return {};
  }
  std::error_code size(std::uint64_t& size) override {
    size = bytes.size();
    return {};
  }
  // A disk without room says so when it is asked for it.
  std::error_code reserve(std::uint64_t /*bytes*/) override {
    return plan_.fails() ? std::make_error_code(std::errc::no_space_on_device) : std::error_code{};
  }
  std::error_code flush() override { return plan_.fails() ? io_error : std::error_code{}; }

  std::string bytes;

 private:
  fault_plan& plan_;
};

class memory_platform : public in_place_platform {
 public:
  explicit memory_platform(fault_plan& plan) : plan_(plan) {}

  std::error_code make_rollback(std::unique_ptr<file_at>& file) override {
    if (plan_.fails()) return std::make_error_code(std::errc::no_space_on_device);
    auto made = std::make_unique<memory_file>("", plan_);
    rollback = made.get();
    file = std::move(made);
    return {};
  }
  std::optional<std::string> keep_rollback() override {
    kept = rollback->bytes;
    return "kept here";
  }
  void drop_rollback() override { ++dropped; }
  std::error_code after_write(file_at& /*target*/) override {
    return plan_.fails() ? io_error : std::error_code{};
  }

  memory_file* rollback = nullptr;
  std::optional<std::string> kept;
  int dropped = 0;

 private:
  fault_plan& plan_;
};

struct run {
  in_place_outcome outcome;
  std::string target;
  std::optional<std::string> kept;
  int dropped = 0;
  int steps = 0;
};

// The old target is longer than the new one and spans several blocks, so
// that both the cut and the putting back matter.
run copy_with(fault_plan plan, bool readable = true) {
  const std::string old_bytes(3 * 512 * 1024 + 7, 'o');
  const std::string new_bytes(512 * 1024 + 3, 'n');
  memory_file from(new_bytes, plan);
  memory_file target(old_bytes, plan);
  memory_platform platform(plan);
  run result;
  result.outcome = copy_in_place(from, target, readable, platform);
  result.target = target.bytes;
  result.kept = platform.kept;
  result.dropped = platform.dropped;
  result.steps = plan.steps;
  return result;
}

TEST(CopyInPlace, WholeCopyReplacesTheTargetAndDropsTheOldBytes) {
  const run done = copy_with({});
  EXPECT_FALSE(done.outcome.error);
  EXPECT_EQ(done.target, std::string(512 * 1024 + 3, 'n'));
  EXPECT_FALSE(done.outcome.old_bytes);
  EXPECT_EQ(done.dropped, 1);
}

TEST(CopyInPlace, EveryStepFailingLeavesTheOldFileOrTheNewOne) {
  const std::string old_bytes(3 * 512 * 1024 + 7, 'o');
  const std::string new_bytes(512 * 1024 + 3, 'n');
  const int steps = copy_with({}).steps;
  ASSERT_GT(steps, 8);
  for (const bool from_then_on : {false, true}) {
    for (int step = 1; step <= steps; ++step) {
      SCOPED_TRACE((from_then_on ? "every step from " : "step ") + std::to_string(step));
      const run failed = copy_with({step, from_then_on});
      ASSERT_TRUE(failed.outcome.error) << "a failed step was not reported";
      if (failed.outcome.old_bytes) {
        // The old bytes could not be put back: the rollback holds them all.
        EXPECT_TRUE(from_then_on);
        EXPECT_EQ(failed.kept, old_bytes);
        EXPECT_EQ(failed.dropped, 0);
      } else {
        EXPECT_EQ(failed.target, old_bytes);
      }
    }
  }
}

// A target that cannot be read gives no old bytes: it is copied over
// without, and a failure is still reported.
TEST(CopyInPlace, UnreadableTargetIsCopiedOverWithoutOldBytes) {
  const run done = copy_with({}, false);
  EXPECT_FALSE(done.outcome.error);
  EXPECT_EQ(done.target, std::string(512 * 1024 + 3, 'n'));
  const run failed = copy_with({2}, false);
  EXPECT_TRUE(failed.outcome.error);
  EXPECT_FALSE(failed.outcome.old_bytes);
}

}  // namespace
}  // namespace file_cipher
