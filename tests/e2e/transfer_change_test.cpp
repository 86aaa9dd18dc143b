// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <future>
#include <set>
#include <thread>

#include "dialogue_case.hpp"
#include "tests/reference.hpp"
#include "texts.hpp"
#include "typed_key.hpp"

// A world that changes while the bytes go out: whatever someone else does
// to the target meanwhile is never undone and never lost. The run ends as a
// change instead, with the target as the other party left it.
namespace e2e {
namespace {

using names = std::set<std::string>;

bool run_shell(const std::string& command, const std::filesystem::path& cwd) {
  return run_process({"/bin/sh", "-c", command}, "", cwd).status == 0;
}

class DuringTransfer : public program_test {
 protected:
  void SetUp() override {
    program_test::SetUp();
    if (!IsSkipped() && subject().windows()) GTEST_SKIP() << "Linux file calls";
  }

  // Runs `file_cipher src <target>` in `dir` with a FIFO as the source: the
  // first bytes are read, then `meanwhile` runs (a shell command in `dir`),
  // then the source ends.
  process_result slow_run(const scratch_dir& dir, const std::string& target, bool existing,
                          const std::string& meanwhile) const {
    const auto fifo = dir.path() / "src";
    EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int feed = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_GE(feed, 0);
    EXPECT_EQ(write(feed, "part", 4), 4);
    auto running = std::async(std::launch::async, [&] {
      return subject().run({"src", target}, key_typed + (existing ? "T\n" : ""), dir.path());
    });
    // The program has answered the question and read the first bytes: it
    // is in the transfer, waiting for more.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int waiting = 1; waiting > 0 && std::chrono::steady_clock::now() < deadline;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (ioctl(feed, FIONREAD, &waiting) != 0) break;
    }
    EXPECT_TRUE(run_shell(meanwhile, dir.path())) << meanwhile;
    close(feed);
    return running.get();
  }
};

struct change {
  const char* name;
  const char* meanwhile;
  // What the target must be afterwards: `check` as a shell test in the
  // folder, and its bytes.
  const char* check;
  const char* bytes = "old";
  names after = {"src", "t", "t2"};
  bool hard_linked = true;  // written in place; otherwise renamed over
  bool needs_root = false;
};

// Each change, made while the program waits for the rest of the source,
// stands afterwards: the target is exactly as the other party left it.
TEST_F(DuringTransfer, ChangeToTheTargetIsKeptAndTold) {
  const bool root = geteuid() == 0;
  const bool acl = access("/usr/bin/setfacl", X_OK) == 0;
  const bool xattr = access("/usr/bin/setfattr", X_OK) == 0;
  const change changes[] = {
      {"in place, mode changed", "chmod 0700 t", "[ \"$(stat -c %a t)\" = 700 ]"},
      {"in place, owner changed",
       "chown 65534:65534 t",
       "[ \"$(stat -c %u:%g t)\" = 65534:65534 ]",
       "old",
       {"src", "t", "t2"},
       true,
       true},
      {"in place, a new link",
       "ln t t3",
       "[ \"$(stat -c %h t)\" = 3 ]",
       "old",
       {"src", "t", "t2", "t3"}},
      {"in place, written by another program", "printf mine > t", "true", "mine"},
      {"renamed over, an access list entry",
       "setfacl -m u:65534:--- t",
       "getfacl -cn t | grep -q '^user:65534:---'",
       "old",
       {"src", "t"},
       false},
      {"renamed over, an extended attribute",
       "setfattr -n user.secret -v x t",
       "[ \"$(getfattr --only-values -n user.secret t)\" = x ]",
       "old",
       {"src", "t"},
       false},
      {"renamed over, written by another program",
       "printf mine > t",
       "true",
       "mine",
       {"src", "t"},
       false},
      {"renamed over, mode changed",
       "chmod 0600 t",
       "[ \"$(stat -c %a t)\" = 600 ]",
       "old",
       {"src", "t"},
       false},
  };
  for (const auto& c : changes) {
    const std::string meanwhile = c.meanwhile;
    if ((c.needs_root && !root) || (meanwhile.starts_with("setfacl") && !acl) ||
        (meanwhile.starts_with("setfattr") && !xattr))
      continue;
    SCOPED_TRACE(c.name);
    const scratch_dir dir;
    dir.write("t", "old");
    chmod((dir.path() / "t").c_str(), 04755);
    if (c.hard_linked) std::filesystem::create_hard_link(dir.path() / "t", dir.path() / "t2");
    const auto result = slow_run(dir, "t", true, meanwhile);
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.err, texts::target_changed);
    EXPECT_EQ(dir.read("t"), c.bytes);
    EXPECT_TRUE(run_shell(c.check, dir.path())) << c.check;
    EXPECT_EQ(names_in(dir.path()), c.after) << "something was left behind";
  }
}

// A new target's folder moved away and another made in its place: the new
// file is not left where the name no longer leads, and success is not told.
TEST_F(DuringTransfer, NewTargetsFolderMovedAwayIsTold) {
  const scratch_dir dir;
  std::filesystem::create_directory(dir.path() / "d");
  const auto result = slow_run(dir, "d/new", false, "mv d d2 && mkdir d");
  EXPECT_EQ(result.status, 4);
  EXPECT_EQ(result.err, texts::target_changed);
  EXPECT_TRUE(names_in(dir.path() / "d").empty());
  EXPECT_TRUE(names_in(dir.path() / "d2").empty());
}

#ifdef E2E_FAULT_SHIM
// The program under the fault shim with `settings`, paused at the call that
// FAULT_PAUSE_CALL and FAULT_PAUSE_NTH name while `meanwhile` runs (a shell
// command in `dir`, run as root). As the user nobody, who unlike root loses
// set-ID bits to the kernel and meets permissions, where `as_nobody`: `dir`
// must then be open to that user.
process_result paused_run(const program& subject, const scratch_dir& dir,
                          std::vector<std::string> settings, const std::string& meanwhile,
                          bool as_nobody = false) {
  const auto marker = dir.path() / "paused";
  settings.push_back("FAULT_PAUSE=" + marker.string());
  const auto argv = under_shim(subject, std::move(settings), {"src", "w/t"}, as_nobody);
  auto running = std::async(std::launch::async,
                            [&] { return subject.launch(argv, key_typed + "T\n", dir.path()); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!std::filesystem::exists(marker) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(std::filesystem::exists(marker)) << "the program never came to the call";
  EXPECT_TRUE(run_shell(meanwhile, dir.path())) << meanwhile;
  std::filesystem::remove(marker);
  return running.get();
}

// A folder `w` with the source beside it, the target `w/t` and `w/other`.
void fill(const scratch_dir& dir) {
  std::filesystem::create_directory(dir.path() / "w");
  dir.write("src", "data");
  dir.write("w/t", "old");
  dir.write("w/other", "other's");
}

// The owner writing a target in place loses set-user-ID to the kernel and
// gets it back, but only where nothing else changed: a mode, owner or group
// that someone else set during the copy itself is theirs, and no set-ID bit
// comes back over it.
TEST_F(DuringTransfer, ModeOrOwnerChangedDuringTheCopyInPlaceStays) {
  struct row {
    const char* meanwhile;
    mode_t mode;      // afterwards
    uid_t owner = 0;  // afterwards
    gid_t group = 0;
    // The program run as nobody, without root's power to keep set-ID bits
    // through a write: the target then loses them to the kernel.
    bool as_nobody = false;
    uid_t owner_before = 0;  // the target's, where run as nobody
    gid_t group_before = 0;
    mode_t mode_before = 04755;
    bool needs_root = false;
  };
  constexpr uid_t nobody = 65534;
  const row rows[] = {
      {.meanwhile = "chmod 0600 w/t", .mode = 0600, .owner = geteuid(), .group = getegid()},
      // Root writes without losing set-ID bits, so one missing afterwards
      // was taken by someone else.
      {.meanwhile = "chmod u-s w/t", .mode = 0755, .needs_root = true},
      {.meanwhile = "chmod 0700 w/t",
       .mode = 0700,
       .owner = nobody,
       .group = nobody,
       .as_nobody = true,
       .owner_before = nobody,
       .group_before = nobody},
      {.meanwhile = "chgrp 0 w/t",
       .mode = 0755,
       .owner = nobody,
       .group = 0,
       .as_nobody = true,
       .owner_before = nobody,
       .group_before = nobody},
      // Another user's file that nobody may write, handed to nobody: the
      // set-user-ID bit it had is not nobody's to give.
      {.meanwhile = "chown 65534 w/t",
       .mode = 0757,
       .owner = nobody,
       .group = 1,
       .as_nobody = true,
       .owner_before = 1,
       .group_before = 1,
       .mode_before = 04757},
  };
  const bool root = geteuid() == 0;
  const bool setpriv = access("/usr/bin/setpriv", X_OK) == 0;
  bool skipped = false;
  for (const auto& r : rows) {
    if ((r.needs_root && !root) || (r.as_nobody && !(root && setpriv))) {
      skipped = true;
      continue;
    }
    SCOPED_TRACE(r.meanwhile);
    const scratch_dir dir;
    fill(dir);
    chmod(dir.path().c_str(), 0777);
    const auto target = dir.path() / "w/t";
    if (r.as_nobody) {
      ASSERT_EQ(chown((dir.path() / "w").c_str(), r.owner_before, r.group_before), 0);
      ASSERT_EQ(chown(target.c_str(), r.owner_before, r.group_before), 0);
    }
    ASSERT_EQ(chmod(target.c_str(), r.mode_before), 0);
    std::filesystem::create_hard_link(target, dir.path() / "w/t2");
    // Just before the copy cuts the target to its new length, after every
    // byte was written.
    const auto result =
        paused_run(subject(), dir,
                   {"FAULT_PAUSE_CALL=ftruncate", "FAULT_PAUSE_NTH=1",
                    "FAULT_PAUSE_FILE=" + std::filesystem::canonical(target).string()},
                   r.meanwhile, r.as_nobody);
    EXPECT_EQ(result.status, 0) << result.err;
    struct stat status {};
    ASSERT_EQ(stat(target.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, r.mode);
    EXPECT_EQ(status.st_uid, r.owner);
    EXPECT_EQ(status.st_gid, r.group);
    EXPECT_EQ(dir.read("w/t"), reference::repeating_xor("data", key, 8));
  }
  if (skipped) GTEST_SKIP() << "the runs as root, or as nobody (root and setpriv), were not made";
}

// The room reserved for the output is the source's size when the run
// began; a source that shrank or grew before it was read is written
// exactly, and no room stays held past the end of what was written.
TEST_F(DuringTransfer, SourceThatShrankOrGrewIsWrittenExactly) {
  struct row {
    const char* name;
    const char* meanwhile;
    bool linked;  // hard-linked: written in place
  };
  const row rows[] = {
      {"shrank", "truncate -s 100000 src", false},
      {"grew", "head -c 300000 /dev/urandom >> src", false},
      {"shrank, written in place", "truncate -s 100000 src", true},
      {"grew, written in place", "head -c 300000 /dev/urandom >> src", true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const scratch_dir dir;
    fill(dir);
    dir.write("src", sample_bytes(1 << 20));
    if (r.linked) std::filesystem::create_hard_link(dir.path() / "w/t", dir.path() / "w/t2");
    // The first reservation is the output's own, before its first byte.
    const auto result = paused_run(
        subject(), dir, {"FAULT_PAUSE_CALL=fallocate", "FAULT_PAUSE_NTH=1"}, r.meanwhile);
    EXPECT_EQ(result.status, 0) << result.err;
    const std::string source = dir.read("src").value_or("");
    EXPECT_TRUE(dir.read("w/t") == reference::repeating_xor(source, key, 8));
    struct stat status {};
    ASSERT_EQ(stat((dir.path() / "w/t").c_str(), &status), 0);
    EXPECT_LE(static_cast<std::size_t>(status.st_blocks) * 512,
              (source.size() + 4095) / 4096 * 4096)
        << "room held past the end";
    const names left = r.linked ? names{"t", "t2", "other"} : names{"t", "other"};
    EXPECT_EQ(names_in(dir.path() / "w"), left);
  }
}

// The last look at the target and its replacement are one step: whatever
// is put under the name, or wherever the folder goes, or whatever is done
// to the target, at the very instant before the swap, stays as it is.
TEST_F(DuringTransfer, ChangeAtTheLastInstantIsKept) {
  struct row {
    const char* name;
    const char* meanwhile;
    const char* folder;  // where the target is afterwards
    const char* bytes;   // nothing: no target
    names after;
    // What the target must be afterwards, as a shell test in `dir`.
    const char* check = "true";
    bool needs_root = false;
  };
  const row rows[] = {
      {"another file renamed over the target", "mv w/other w/t", "w", "other's", {"t"}},
      {"the folder moved, another in its place", "mv w w2 && mkdir w", "w2", "old", {"t", "other"}},
      {"the target removed", "rm w/t", "w", nullptr, {"other"}},
      {"the target written in place",
       "printf X | dd of=w/t conv=notrunc status=none",
       "w",
       "Xld",
       {"t", "other"}},
      {"the target's mode changed",
       "chmod 0604 w/t",
       "w",
       "old",
       {"t", "other"},
       "[ \"$(stat -c %a w/t)\" = 604 ]"},
      {"the target's owner changed",
       "chown 65534 w/t",
       "w",
       "old",
       {"t", "other"},
       "[ \"$(stat -c %u w/t)\" = 65534 ]",
       true},
      {"the target's group changed",
       "chgrp 65534 w/t",
       "w",
       "old",
       {"t", "other"},
       "[ \"$(stat -c %g w/t)\" = 65534 ]",
       true},
  };
  for (const auto& r : rows) {
    if (r.needs_root && geteuid() != 0) continue;
    SCOPED_TRACE(r.name);
    const scratch_dir dir;
    fill(dir);
    const auto result = paused_run(
        subject(), dir, {"FAULT_PAUSE_CALL=renameat2", "FAULT_PAUSE_NTH=1"}, r.meanwhile);
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.err, texts::target_changed);
    EXPECT_EQ(dir.read(std::string(r.folder) + "/t"),
              r.bytes != nullptr ? std::optional<std::string>(r.bytes) : std::nullopt);
    EXPECT_TRUE(run_shell(r.check, dir.path())) << r.check;
    EXPECT_EQ(names_in(dir.path() / r.folder), r.after) << "something was left behind";
  }
}

// An ending signal that comes as the swap is made waits until the swap is
// settled: the file that the temporary name holds meanwhile (another
// party's, or the old target where the folder moved) is swapped back, never
// removed with that name.
TEST_F(DuringTransfer, SignalAtTheSwapWaitsUntilItIsSettled) {
  struct row {
    const char* name;
    const char* meanwhile;
    const char* folder;  // where the target is afterwards
    const char* bytes;
    names after;
  };
  const row rows[] = {
      {"another file renamed over the target", "mv w/other w/t", "w", "other's", {"t"}},
      {"the folder moved, another in its place", "mv w w2 && mkdir w", "w2", "old", {"t", "other"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const scratch_dir dir;
    fill(dir);
    const auto result =
        paused_run(subject(), dir,
                   {"FAULT_PAUSE_CALL=renameat2", "FAULT_PAUSE_NTH=1", "FAULT_CALL=renameat2",
                    "FAULT_NTH=1", "FAULT_SIGNAL_AFTER=" + std::to_string(SIGTERM)},
                   r.meanwhile);
    EXPECT_EQ(result.status, 128 + SIGTERM) << "the signal was not sent, or not obeyed";
    EXPECT_EQ(dir.read(std::string(r.folder) + "/t"), r.bytes);
    EXPECT_EQ(names_in(dir.path() / r.folder), r.after) << "something was left behind";
  }
}

// The swap back after such a change fails, or the program is killed around
// it: the other file is never lost. Where the run can tell, it says where
// that file is.
TEST_F(DuringTransfer, FailedSwapBackKeepsTheOtherFile) {
  const std::string others = "other's";
  for (const std::string& action :
       {"FAULT_ERRNO=" + std::to_string(EIO), std::string("FAULT_KILL=before"),
        std::string("FAULT_KILL=after")}) {
    SCOPED_TRACE(action);
    const scratch_dir dir;
    fill(dir);
    const auto result = paused_run(subject(), dir,
                                   {"FAULT_PAUSE_CALL=renameat2", "FAULT_PAUSE_NTH=1",
                                    "FAULT_CALL=renameat2", "FAULT_NTH=2", action},
                                   "mv w/other w/t");
    std::string holder;
    for (const auto& name : names_in(dir.path() / "w"))
      if (dir.read("w/" + name) == others) holder = name;
    ASSERT_FALSE(holder.empty()) << "the other file was lost";
    if (action.starts_with("FAULT_ERRNO")) {
      EXPECT_EQ(result.status, 4);
      const auto folder = std::filesystem::canonical(dir.path() / "w").string();
      EXPECT_EQ(result.err, texts::write_error + texts::old_bytes_kept(folder + "/" + holder));
    }
  }
}

// Right after the swap, before the program has looked at what it took
// away, someone else puts a file under the target's name or removes it:
// their change stands, nothing of theirs is removed, and the old target
// keeps the temporary name the swap gave it, told as where the old bytes
// are.
TEST_F(DuringTransfer, ChangeRightAfterTheSwapIsKept) {
  struct row {
    const char* name;
    const char* meanwhile;
    std::optional<std::string> target;  // the target's bytes afterwards
  };
  const row rows[] = {
      {"another file renamed over the new one", "mv w/other w/t", "other's"},
      {"a link put over the new one", "ln -s other w/l && mv w/l w/t", "other's"},
      {"the new one removed", "rm w/t", std::nullopt},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const scratch_dir dir;
    fill(dir);
    const auto result = paused_run(
        subject(), dir, {"FAULT_PAUSE_CALL=renameat2", "FAULT_PAUSE_NTH=1", "FAULT_PAUSE_AFTER=1"},
        r.meanwhile);
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(dir.read("w/t"), r.target);
    const std::string holder = name_starting(dir.path() / "w", ".t.file_cipher-");
    ASSERT_FALSE(holder.empty()) << "the old target was lost";
    EXPECT_EQ(dir.read("w/" + holder), "old");
    const auto folder = std::filesystem::canonical(dir.path() / "w").string();
    EXPECT_EQ(result.err, texts::target_changed + texts::old_bytes_kept(folder + "/" + holder));
  }
}

// Someone renames a file of their own onto the run's temporary name, and an
// ending signal follows: the handler removes only the run's own file, and
// theirs stays.
TEST_F(DuringTransfer, SignalLeavesAnotherFileUnderTheTemporaryName) {
  const scratch_dir dir;
  fill(dir);
  const auto result = paused_run(
      subject(), dir,
      {"FAULT_PAUSE_CALL=linkat", "FAULT_PAUSE_NTH=1", "FAULT_PAUSE_AFTER=1", "FAULT_CALL=linkat",
       "FAULT_NTH=1", "FAULT_SIGNAL_AFTER=" + std::to_string(SIGTERM)},
      "mv w/other \"w/$(ls -A w | grep '^[.]t[.]file_cipher-')\"");
  EXPECT_EQ(result.status, 128 + SIGTERM);
  EXPECT_EQ(dir.read("w/t"), "old");
  const std::string holder = name_starting(dir.path() / "w", ".t.file_cipher-");
  ASSERT_FALSE(holder.empty()) << "the other file was removed";
  EXPECT_EQ(dir.read("w/" + holder), "other's");
}

// Where the file system cannot make a file without a name, someone renames
// a file of their own onto the run's temporary name just before that name
// is to become another: the new target's, or the journal's that keeps the
// old bytes of a target written in place. Their file is never taken for the
// run's, nor told as the run's: it stays where they put it, and the run,
// whose file lost its only name, stops with nothing written. Given through
// a link to the open file, or, on a file system without hard links, by a
// rename made only once the temporary name is seen to hold the run's file.
TEST_F(DuringTransfer, FileRenamedOntoTheTemporaryNameIsNeverTaken) {
  struct row {
    const char* name;
    bool existing;  // hard-linked, so written in place with a journal
    bool hard_links;
  };
  const row rows[] = {
      {"a new target", false, true},
      {"a new target, no hard links", false, false},
      {"the journal of a target written in place", true, true},
      {"the journal of a target written in place, no hard links", true, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const scratch_dir dir;
    fill(dir);
    if (r.existing)
      std::filesystem::create_hard_link(dir.path() / "w/t", dir.path() / "w/t2");
    else
      std::filesystem::remove(dir.path() / "w/t");
    // The new file's flush, or the journal's, comes first of all.
    std::vector<std::string> settings = {"FAULT_NO_TMPFILE=1", "FAULT_PAUSE_CALL=fsync",
                                         "FAULT_PAUSE_NTH=1"};
    if (!r.hard_links)
      settings.insert(settings.end(),
                      {"FAULT_CALL=linkat", "FAULT_NTH=1", "FAULT_ERRNO=" + std::to_string(EPERM)});
    const auto result = paused_run(subject(), dir, settings,
                                   "mv w/other \"w/$(ls -A w | grep '^[.]t[.]file_cipher-')\"");
    std::string theirs;
    for (const auto& name : names_in(dir.path() / "w")) {
      EXPECT_FALSE(name.starts_with(".t.file_cipher-old-")) << "a journal stayed: " << name;
      if (name.starts_with(".t.file_cipher-")) theirs = name;
    }
    if (theirs.empty()) {
      ADD_FAILURE() << "their file was moved away";
      continue;
    }
    EXPECT_EQ(dir.read("w/" + theirs), "other's");
    EXPECT_EQ(result.err.find(theirs), std::string::npos) << result.err;
    EXPECT_EQ(result.status, 4) << result.err;
    EXPECT_EQ(dir.read("w/t"), r.existing ? std::optional<std::string>("old") : std::nullopt);
  }
}

// A failure that itself fails leaves a file of the run's own under a name:
// whatever is left is told by that name, also when the run succeeded.
TEST_F(DuringTransfer, NameThatCannotBeRemovedIsTold) {
  const std::string secret = reference::repeating_xor("data", key, 8);
  struct row {
    const char* name;
    std::vector<std::string> settings;
    const char* meanwhile;  // paused for it where there is one
    bool hard_linked;
    int status;
    const char* stem;  // of the name left
    std::string bytes;
    bool old_bytes;  // told as the target's old bytes
  };
  const row rows[] = {
      {"the new file after the swap back",
       {"FAULT_PAUSE_CALL=renameat2", "FAULT_PAUSE_NTH=1", "FAULT_CALL=unlinkat", "FAULT_NTH=1",
        "FAULT_ERRNO=" + std::to_string(EIO)},
       "mv w/other w/t",
       false,
       4,
       ".t.file_cipher-",
       secret,
       false},
      {"the journal's temporary name, once it has its lasting one",
       {"FAULT_NO_TMPFILE=1", "FAULT_CALL=unlinkat", "FAULT_NTH=2",
        "FAULT_ERRNO=" + std::to_string(EIO)},
       nullptr,
       true,
       0,
       ".t.file_cipher-",
       "old",
       false},
      {"the journal after a copy in place that went well",
       {"FAULT_CALL=unlinkat", "FAULT_NTH=1", "FAULT_ERRNO=" + std::to_string(EIO)},
       nullptr,
       true,
       0,
       ".t.file_cipher-old-",
       "old",
       true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const scratch_dir dir;
    fill(dir);
    if (r.hard_linked) std::filesystem::create_hard_link(dir.path() / "w/t", dir.path() / "w/t2");
    const auto result = r.meanwhile == nullptr
                            ? subject().launch(under_shim(subject(), r.settings, {"src", "w/t"}),
                                               key_typed + "T\n", dir.path())
                            : paused_run(subject(), dir, r.settings, r.meanwhile);
    EXPECT_EQ(result.status, r.status) << result.err;
    const std::string left = name_starting(dir.path() / "w", r.stem);
    ASSERT_FALSE(left.empty()) << "nothing was left to tell of";
    EXPECT_EQ(dir.read("w/" + left), r.bytes);
    const auto full = std::filesystem::canonical(dir.path() / "w").string() + "/" + left;
    const std::string told = r.old_bytes ? texts::old_bytes_kept(full) : texts::own_file_left(full);
    EXPECT_NE(result.err.find(told), std::string::npos) << result.err;
  }
}
#endif

}  // namespace
}  // namespace e2e
