// SPDX-License-Identifier: MIT
#include "file_cipher/target_writer/policy.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace file_cipher {
namespace {

// Builds the generic-category std::error_code of an errc, as the facts' error fields hold it.
std::error_code error(std::errc e) { return std::make_error_code(e); }

// One set of facts and the method expected for it; name is printed when they differ.
struct policy_case {
  const char* name;
  target_facts facts;
  target_method method;
};

// A regular file with every other fact at its default; most cases start from it or from absent and
// change one or two facts, so each case turns on what it changes.
const target_facts regular{.kind = target_kind::regular};
// Opening the name found nothing. For a new file, make errors of permission, a missing folder, a
// file as folder or a read-only file system refuse, while for an existing file permission and
// read-only give in_place; no space fails for both.
const target_facts absent{.open_error = error(std::errc::no_such_file_or_directory)};

// facts is taken by value, so the lambda changes a copy and regular and absent stay as they are
// for the next case.
target_facts with(target_facts facts, auto change) {
  change(facts);
  return facts;
}

TEST(TargetPolicy, ChoosesHowTheTargetIsWritten) {
  // An open error other than a missing name, a dangling link, a folder or no write permission
  // refuse; a device or FIFO is written directly; an existing file with extra links, no name,
  // opened through the link to an open file, with owner, group or attributes not kept, or in an
  // append-only folder is written in place.
  const policy_case cases[] = {
      {"a plain file", regular, target_method::rename},
      {"nothing there", absent, target_method::rename},
      {"a dangling link", with(absent, [](auto& f) { f.dangling_link = true; }),
       target_method::refuse},
      {"a link loop",
       {.open_error = error(std::errc::too_many_symbolic_link_levels)},
       target_method::refuse},
      {"a link the system will not follow",
       {.open_error = error(std::errc::permission_denied)},
       target_method::refuse},
      {"an I/O error on the name",
       {.open_error = error(std::errc::io_error)},
       target_method::refuse},
      {"a folder", {.kind = target_kind::directory}, target_method::refuse},
      {"not writable", with(regular, [](auto& f) { f.writable = false; }), target_method::refuse},
      {"a device or FIFO", {.kind = target_kind::stream}, target_method::direct},
      {"hard-linked", with(regular, [](auto& f) { f.links = 2; }), target_method::in_place},
      {"deleted or moved", with(regular, [](auto& f) { f.named = false; }),
       target_method::in_place},
      {"named through the link to an open file",
       with(regular, [](auto& f) { f.through_magic_link = true; }), target_method::in_place},
      {"owner or group not kept", with(regular, [](auto& f) { f.owner_kept = false; }),
       target_method::in_place},
      {"attributes not kept", with(regular, [](auto& f) { f.attributes_kept = false; }),
       target_method::in_place},
      {"folder closed",
       with(regular, [](auto& f) { f.make_error = error(std::errc::permission_denied); }),
       target_method::in_place},
      {"folder closed (EPERM)",
       with(regular, [](auto& f) { f.make_error = error(std::errc::operation_not_permitted); }),
       target_method::in_place},
      {"folder on a read-only mount, the file mounted over the name from elsewhere",
       with(regular, [](auto& f) { f.make_error = error(std::errc::read_only_file_system); }),
       target_method::in_place},
      {"no inode left",
       with(regular, [](auto& f) { f.make_error = error(std::errc::no_space_on_device); }),
       target_method::fail},
      {"I/O error making the new file",
       with(regular, [](auto& f) { f.make_error = error(std::errc::io_error); }),
       target_method::fail},
      {"interrupted making the new file",
       with(regular, [](auto& f) { f.make_error = error(std::errc::interrupted); }),
       target_method::fail},
      {"new file in a closed folder",
       with(absent, [](auto& f) { f.make_error = error(std::errc::permission_denied); }),
       target_method::refuse},
      {"new file in a missing folder",
       with(absent, [](auto& f) { f.make_error = error(std::errc::no_such_file_or_directory); }),
       target_method::refuse},
      {"new file in a closed folder (EPERM)",
       with(absent, [](auto& f) { f.make_error = error(std::errc::operation_not_permitted); }),
       target_method::refuse},
      {"new file under a name whose folder is a file",
       with(absent, [](auto& f) { f.make_error = error(std::errc::not_a_directory); }),
       target_method::refuse},
      {"new file on a read-only file system",
       with(absent, [](auto& f) { f.make_error = error(std::errc::read_only_file_system); }),
       target_method::refuse},
      {"new file, disk full",
       with(absent, [](auto& f) { f.make_error = error(std::errc::no_space_on_device); }),
       target_method::fail},
      {"another file under the name after the question",
       with(regular, [](auto& f) { f.asked_about = false; }), target_method::changed},
      {"a folder after the question",
       with(regular,
            [](auto& f) {
              // The directory kind alone would refuse; with asked_about false the answer is
              // changed all the same.
              f.asked_about = false;
              f.kind = target_kind::directory;
            }),
       target_method::changed},
      {"append-only folder", with(regular, [](auto& f) { f.folder_append_only = true; }),
       target_method::in_place},
      {"new file in an append-only folder",
       with(absent, [](auto& f) { f.folder_append_only = true; }), target_method::rename},
      {"folder closed to the user",
       with(regular,
            [](auto& f) {
              // Locate errors of permission, a missing folder and a too-long path come with named
              // false and still give in_place, as a lost name alone does.
              f.named = false;
              f.locate_error = error(std::errc::permission_denied);
            }),
       target_method::in_place},
      {"folder gone",
       with(regular,
            [](auto& f) {
              f.named = false;
              f.locate_error = error(std::errc::no_such_file_or_directory);
            }),
       target_method::in_place},
      {"a full name longer than the system gives",
       with(regular,
            [](auto& f) {
              f.named = false;
              f.locate_error = error(std::errc::filename_too_long);
            }),
       target_method::in_place},
      {"I/O error finding the folder",
       with(regular,
            [](auto& f) {
              // An I/O error in the same place fails instead, as running out of descriptors or
              // memory does.
              f.named = false;
              f.locate_error = error(std::errc::io_error);
            }),
       target_method::fail},
      {"no descriptor left finding the folder",
       with(regular, [](auto& f) { f.locate_error = error(std::errc::too_many_files_open); }),
       target_method::fail},
      {"no memory finding the folder",
       with(regular, [](auto& f) { f.locate_error = error(std::errc::not_enough_memory); }),
       target_method::fail},
  };
  // The last two cases leave named true, so those locate errors fail on their own.
  for (const auto& c : cases) EXPECT_EQ(choose_target_method(c.facts), c.method) << c.name;
}

// What putting the new file under the name left, by the system's documented
// outcomes: nothing changed (copied in place, or a failure), or the old
// target gone with the new file still under its temporary name.
TEST(TargetPolicy, ChoosesWhatFollowsAFailedSwap) {
  // refused falls back to writing in place, failed gives up with nothing changed, and left_halfway
  // moves the new file under the name.
  const policy_case cases[] = {
      {"the system would not swap",
       with(regular, [](auto& f) { f.swapped = swap_outcome::refused; }), target_method::in_place},
      {"an error, nothing changed",
       with(regular, [](auto& f) { f.swapped = swap_outcome::failed; }), target_method::fail},
      {"old target gone, new file not in place",
       with(regular, [](auto& f) { f.swapped = swap_outcome::left_halfway; }),
       target_method::move_new},
      {"old target gone, hard-linked",
       with(regular,
            [](auto& f) {
              // Two links would give in_place to an untouched target; once the swap is left
              // halfway, move_new comes before the link count.
              f.links = 2;
              f.swapped = swap_outcome::left_halfway;
            }),
       target_method::move_new},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_target_method(c.facts), c.method) << c.name;
}

TEST(TargetPolicy, TemporaryNameIsCutAtACharacterBoundary) {
  // A dot, the name and .file_cipher; only the name is cut, to at most 200 bytes, so 250 a's keep
  // 200.
  EXPECT_EQ(temporary_name("out.bin"), ".out.bin.file_cipher");
  EXPECT_EQ(temporary_name(std::string(200, 'a')), "." + std::string(200, 'a') + ".file_cipher");
  EXPECT_EQ(temporary_name(std::string(250, 'a')), "." + std::string(200, 'a') + ".file_cipher");
  // 'ż' is two bytes: 101 of them would end mid-character at byte 200.
  std::string polish = "x";
  // x and 120 two-byte characters make 241 bytes; the first 200 would keep half of the hundredth
  // ż, so the cut is x and 99 of them, 199 bytes.
  for (int i = 0; i < 120; ++i) polish += "ż";
  const std::string cut = temporary_name(polish);
  EXPECT_EQ(cut, "." + polish.substr(0, 199) + ".file_cipher");
}

// Windows cuts its UTF-16 names by the bytes they would take in UTF-8, which
// file systems that count bytes hold to, never between the halves of a
// surrogate pair.
TEST(TargetPolicy, WideNameIsCutToWhatFitsInBytesToo) {
  // Repeats a UTF-16 piece count times to build long names.
  const auto times = [](std::u16string_view part, int count) {
    std::u16string whole;
    for (int i = 0; i < count; ++i) whole += part;
    return whole;
  };
  // ż with .txt: 100 ż fill 200 bytes and the extension goes. The euro sign takes 3 bytes: 66 make
  // 198, 67 would be 201.
  const struct {
    const char* name;
    std::u16string given;
    std::u16string cut;
  } cases[] = {
      {"short", u"short", u"short"},
      {"ASCII: one byte a unit", times(u"a", 250), times(u"a", 200)},
      {"two bytes a unit", times(u"\u017C", 120) + u".txt", times(u"\u017C", 100)},
      {"three bytes a unit", times(u"\u20AC", 70), times(u"\u20AC", 66)},
      {"pairs of four bytes", u"x" + times(u"\U0001F600", 120), u"x" + times(u"\U0001F600", 49)},
      {"exactly 200 bytes", times(u"\u017C", 100), times(u"\u017C", 100)},
  };
  // An emoji is one surrogate pair of 4 bytes: x and 49 make 197, and a fiftieth would be 201, so
  // the pair is dropped whole.
  for (const auto& c : cases) EXPECT_EQ(short_name(c.given), c.cut) << c.name;
}

// A target whose file system writes new bytes over its old blocks, and one
// whose file system takes new blocks for them.
old_target overwritten(std::uint64_t length, std::uint64_t allocated, bool kept = true) {
  // Rows with rewritten_in_place count growth and covered holes on the target's disk, not the
  // whole output; kept false drops the old bytes' part.
  return {.length = length, .allocated = allocated, .kept = kept, .rewritten_in_place = true};
}

old_target copied_on_write(std::uint64_t length, std::uint64_t allocated) {
  // Leaves kept and rewritten_in_place at their defaults.
  return {.length = length, .allocated = allocated};
}

// What a staged output holds for a copy in place: the output, the old bytes
// where they are kept, and on the target's own disk what the copy over the
// target takes (what it grows by and the holes the output covers where the
// target is rewritten in place; all of the output where it is not), each
// part in whole blocks; a sum past the largest size stays the largest.
TEST(TargetPolicy, RoomForACopyInPlace) {
  // Sums saturate: largest - 10 plus any further part reports largest rather than wrapping.
  constexpr std::uint64_t largest = UINT64_MAX;
  constexpr std::uint64_t kib = 1024;
  constexpr std::uint64_t mib = 1024 * kib;
  // One staged output: its length, the old target, the disk it is staged on and the room expected.
  struct row {
    const char* name;
    std::uint64_t output;
    old_target old;
    stage_disk disk;
    std::uint64_t room;
  };
  // Default disk: parts counted in single bytes, staged on the target's disk.
  const stage_disk bytes{};
  // 4096-byte blocks: each part rounds up, e.g. 4097 bytes take 8192.
  const stage_disk blocks{.block = 4096};
  // Byte rows: growing is 500 output, 100 old bytes and 400 growth; shrinking has no growth; not
  // kept has no old part; another disk has no part on the target. A 350-byte target with nothing
  // allocated has 350 bytes of holes the output fills. Over 500 KiB with the last 300 KiB written,
  // a 300 KiB output covers the 200 KiB of holes, and a 600 KiB one adds 100 KiB of growth.
  const row rows[] = {
      {"growing target", 500, overwritten(100, 100), bytes, 500 + 100 + 400},
      {"shrinking target", 100, overwritten(500, 500), bytes, 100 + 500},
      {"old bytes not kept", 500, overwritten(100, 100, false), bytes, 500 + 400},
      {"staged on another disk", 500, overwritten(100, 100), {.target_disk = false}, 500 + 100},
      {"sparse target: its holes take room", 350, overwritten(350, 0), bytes, 350 + 350 + 350},
      // 500 KiB long, its last 300 KiB written: the output's 150 KiB all go
      // over holes, although the target holds more than the output.
      {"sparse target holding more than the output", 150 * kib, overwritten(500 * kib, 300 * kib),
       bytes, 150 * kib + 500 * kib + 150 * kib},
      {"holes the output covers only partly", 300 * kib, overwritten(500 * kib, 300 * kib), bytes,
       300 * kib + 500 * kib + 200 * kib},
      {"sparse target that grows", 600 * kib, overwritten(500 * kib, 300 * kib), bytes,
       600 * kib + 500 * kib + 100 * kib + 200 * kib},
      {"empty output", 0, overwritten(400, 400), bytes, 400},
      {"sum past the largest size", largest - 10, overwritten(100, 0), bytes, largest},
      // Each file's part in whole blocks: 4097 bytes take two.
      {"blocks: the same length", 4097, overwritten(4097, 8192), blocks, 8192 + 8192},
      {"blocks: a dense target grows by whole blocks", 473088, overwritten(100 * kib, 100 * kib),
       blocks, 475136 + 102400 + 372736},
      {"blocks: growth within the old last block", 4000, overwritten(10, 4096), blocks,
       4096 + 4096},
      {"blocks: a hole taken whole", 4097, overwritten(8193, 8192), blocks, 8192 + 12288 + 4096},
      {"blocks: staged on another disk",
       4097,
       overwritten(1, 4096),
       {.target_disk = false, .block = 4096},
       8192 + 4096},
      {"blocks: the largest size", largest - 10, overwritten(0, 0), blocks, largest},
      // Every byte written over the target takes a new block.
      {"copy-on-write: all of the output", 10 * mib, copied_on_write(10 * mib, 10 * mib), bytes,
       3 * 10 * mib},
      {"copy-on-write: a shrinking target", 4097, copied_on_write(8 * kib, 8 * kib), blocks,
       8192 + 8192 + 8192},
      {"copy-on-write, staged on another disk",
       500,
       copied_on_write(100, 100),
       {.target_disk = false},
       500 + 100},
  };
  // Block rows: 473088 bytes are 116 blocks, 475136; the dense 100 KiB target is 25 blocks,
  // 102400; its growth of 370688 bytes rounds to 91 blocks, 372736. A 10-byte target allocated
  // 4096 takes growth to 4000 without a new block. 8193 bytes with 8192 allocated count 12288 for
  // the old bytes and one 4096-byte hole.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Copy-on-write rows count the output twice, staged and written over the target, plus the old
    // bytes: 10 MiB gives 30 MiB, and 4097 bytes over an 8 KiB target give 8192 three times.
    EXPECT_EQ(room_for_copy_in_place(r.output, r.old, r.disk), r.room);
  }
}

}  // namespace
}  // namespace file_cipher
