// SPDX-License-Identifier: MIT
#include "file_cipher/target_policy.hpp"

#include <gtest/gtest.h>

#include <string>

namespace file_cipher {
namespace {

std::error_code error(std::errc e) { return std::make_error_code(e); }

struct policy_case {
  const char* name;
  target_facts facts;
  target_method method;
};

const target_facts regular{.kind = target_kind::regular};
const target_facts absent{.opened = error(std::errc::no_such_file_or_directory)};

target_facts with(target_facts facts, auto change) {
  change(facts);
  return facts;
}

TEST(TargetPolicy, ChoosesHowTheTargetIsWritten) {
  const policy_case cases[] = {
      {"a plain file", regular, target_method::rename},
      {"nothing there", absent, target_method::rename},
      {"a dangling link", with(absent, [](auto& f) { f.dangling_link = true; }),
       target_method::refuse},
      {"a link loop",
       {.opened = error(std::errc::too_many_symbolic_link_levels)},
       target_method::refuse},
      {"a link the system will not follow",
       {.opened = error(std::errc::permission_denied)},
       target_method::refuse},
      {"an I/O error on the name", {.opened = error(std::errc::io_error)}, target_method::refuse},
      {"a folder", {.kind = target_kind::directory}, target_method::refuse},
      {"not writable", with(regular, [](auto& f) { f.writable = false; }), target_method::refuse},
      {"a device or FIFO", {.kind = target_kind::stream}, target_method::direct},
      {"hard-linked", with(regular, [](auto& f) { f.links = 2; }), target_method::in_place},
      {"deleted or moved", with(regular, [](auto& f) { f.named = false; }),
       target_method::in_place},
      {"owner or group not kept", with(regular, [](auto& f) { f.owner_kept = false; }),
       target_method::in_place},
      {"attributes not kept", with(regular, [](auto& f) { f.attributes_kept = false; }),
       target_method::in_place},
      {"folder closed",
       with(regular, [](auto& f) { f.made = error(std::errc::permission_denied); }),
       target_method::in_place},
      {"folder closed (EPERM)",
       with(regular, [](auto& f) { f.made = error(std::errc::operation_not_permitted); }),
       target_method::in_place},
      {"no inode left",
       with(regular, [](auto& f) { f.made = error(std::errc::no_space_on_device); }),
       target_method::fail},
      {"I/O error making the new file",
       with(regular, [](auto& f) { f.made = error(std::errc::io_error); }), target_method::fail},
      {"interrupted making the new file",
       with(regular, [](auto& f) { f.made = error(std::errc::interrupted); }), target_method::fail},
      {"new file in a closed folder",
       with(absent, [](auto& f) { f.made = error(std::errc::permission_denied); }),
       target_method::refuse},
      {"new file in a missing folder",
       with(absent, [](auto& f) { f.made = error(std::errc::no_such_file_or_directory); }),
       target_method::refuse},
      {"new file in a closed folder (EPERM)",
       with(absent, [](auto& f) { f.made = error(std::errc::operation_not_permitted); }),
       target_method::refuse},
      {"new file under a name whose folder is a file",
       with(absent, [](auto& f) { f.made = error(std::errc::not_a_directory); }),
       target_method::refuse},
      {"new file on a read-only file system",
       with(absent, [](auto& f) { f.made = error(std::errc::read_only_file_system); }),
       target_method::refuse},
      {"new file, disk full",
       with(absent, [](auto& f) { f.made = error(std::errc::no_space_on_device); }),
       target_method::fail},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_target_method(c.facts), c.method) << c.name;
}

TEST(TargetPolicy, TemporaryNameIsCutAtACharacterBoundary) {
  EXPECT_EQ(temporary_name("out.bin"), ".out.bin.file_cipher");
  EXPECT_EQ(temporary_name(std::string(200, 'a')), "." + std::string(200, 'a') + ".file_cipher");
  EXPECT_EQ(temporary_name(std::string(250, 'a')), "." + std::string(200, 'a') + ".file_cipher");
  // 'ż' is two bytes: 101 of them would end mid-character at byte 200.
  std::string polish = "x";
  for (int i = 0; i < 120; ++i) polish += "ż";
  const std::string cut = temporary_name(polish);
  EXPECT_EQ(cut, "." + polish.substr(0, 199) + ".file_cipher");
}

}  // namespace
}  // namespace file_cipher
