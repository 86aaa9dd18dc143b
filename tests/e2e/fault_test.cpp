// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "dialogue_case.hpp"
#include "tests/reference.hpp"
#include "texts.hpp"
#include "typed_key.hpp"

// Every file call of a file-mode run fails in turn, or the process is killed
// just before or after it: the target is always exactly the old file or,
// once the run has said so, exactly the new one.
namespace e2e {
namespace {

constexpr uid_t nobody = 65534;

struct file_state {
  std::optional<std::string> bytes;
  mode_t mode = 0;
  uid_t owner = 0;
  gid_t group = 0;
  std::map<std::string, std::string> attributes;
  bool operator==(const file_state&) const = default;
};

void PrintTo(const file_state& state, std::ostream* out) {
  if (!state.bytes) {
    *out << "(none)";
    return;
  }
  *out << state.bytes->size() << " bytes, mode " << std::oct << state.mode << std::dec << ", owner "
       << state.owner << ":" << state.group << ", attributes";
  for (const auto& [name, value] : state.attributes) *out << " " << name << "=" << value;
}

std::map<std::string, std::string> attributes_of(const std::filesystem::path& path) {
  std::map<std::string, std::string> attributes;
  std::string names(4096, '\0');
  const ssize_t size = llistxattr(path.c_str(), names.data(), names.size());
  for (std::size_t at = 0; size > 0 && at < static_cast<std::size_t>(size);) {
    const std::string name = names.c_str() + at;
    at += name.size() + 1;
    std::string value(4096, '\0');
    const ssize_t length = lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
    value.resize(length < 0 ? 0 : static_cast<std::size_t>(length));
    attributes[name] = value;
  }
  return attributes;
}

file_state state_of(const std::filesystem::path& path) {
  file_state state;
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0) return state;
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  state.bytes = std::move(bytes).str();
  state.mode = status.st_mode & 07777;
  state.owner = status.st_uid;
  state.group = status.st_gid;
  state.attributes = attributes_of(path);
  return state;
}

struct call {
  std::string name;
  int occurrence;
  std::string file;
};

// calls[i] opens the target's folder to flush it, after the new file took
// the target's name: by the rename over it, or by a link or a rename that
// never replaces. Opening it is part of the flush.
bool opens_folder_to_flush(const std::vector<call>& calls, std::size_t i) {
  if (calls[i].name != "openat" || calls[i].file != ".") return false;
  for (std::size_t before = 0; before < i; ++before) {
    const call& c = calls[before];
    if (c.name == "renameat" || ((c.name == "linkat" || c.name == "renameat2") && c.file == "dst"))
      return true;
  }
  return false;
}

// The errors a call can plausibly meet. Any call can meet an I/O error;
// only one that may take room (an inode, a block, a folder entry, a
// quota's share) a full disk or quota; only one that may wait an
// interrupting signal; only a reservation of room a file system that
// cannot reserve, or a system that does not know the call.
std::vector<int> plausible_errors(const std::string& name) {
  static const std::set<std::string> takes_room = {
      "open",      "openat", "mkostemp", "write",  "pwrite",   "ftruncate", "fsync",    "close",
      "fallocate", "fchown", "linkat",   "rename", "renameat", "renameat2", "fsetxattr"};
  static const std::set<std::string> may_wait = {"open",      "openat",   "read",  "write",
                                                 "pread",     "pwrite",   "fsync", "close",
                                                 "ftruncate", "fallocate"};
  std::vector<int> errors = {EIO};
  if (takes_room.contains(name)) errors.insert(errors.end(), {ENOSPC, EDQUOT});
  if (may_wait.contains(name)) errors.push_back(EINTR);
  if (name == "fallocate") errors.insert(errors.end(), {EOPNOTSUPP, ENOSYS});
  return errors;
}

// A call that only looks: a kill just before or after it leaves what a kill
// around the calls beside it leaves, so it needs no kill of its own.
bool only_looks(const std::string& name) {
  static const std::set<std::string> looking = {
      "read",   "pread",    "fstat",     "fstatat",  "stat",       "lstat",    "statx",
      "access", "readlink", "listxattr", "getxattr", "flistxattr", "fgetxattr"};
  return looking.contains(name);
}

// Runs `work(i, dir)` for every i below `count`, as many at once as the
// machine has cores, each worker in a scratch folder of its own under
// `parent`.
void side_by_side(std::size_t count, const std::filesystem::path& parent,
                  const std::function<void(std::size_t, const scratch_dir&)>& work) {
  std::atomic<std::size_t> next = 0;
  const std::size_t workers = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1,
                                                      std::max<std::size_t>(count, 1));
  std::vector<std::thread> threads;
  for (std::size_t w = 0; w < workers; ++w)
    threads.emplace_back([&] {
      const scratch_dir dir(parent);
      for (std::size_t i = next++; i < count; i = next++) work(i, dir);
    });
  for (auto& thread : threads) thread.join();
}

// The program under the fault shim, `settings` its FAULT_ variables: as
// root, or as the user nobody, from copies of the program and the shim that
// every user can reach.
class shim_test : public program_test {
 protected:
  void SetUp() override {
    program_test::SetUp();
    if (IsSkipped()) return;
    if (subject().windows()) GTEST_SKIP() << "the file calls are Linux's";
    if (access(E2E_FAULT_SHIM, R_OK) != 0) GTEST_SKIP() << "no fault shim built";
  }

  process_result run_under_shim(const scratch_dir& dir, const std::vector<std::string>& settings,
                                bool as_nobody = false) const {
    return subject().launch(under_shim(subject(), settings, {"src", "dst"}, as_nobody),
                            key_typed + "T\n", dir.path());
  }

  static constexpr std::size_t block = 512 * 1024;
};

// The kinds of fault a run meets at one call.
enum class fault { error, kill };

void PrintTo(fault f, std::ostream* out) { *out << (f == fault::error ? "errors" : "kills"); }

struct scenario {
  const char* name;
  bool existing;   // a target to replace, or none
  bool as_nobody;  // nobody replaces root's file: staged and copied in place
  // A file system that cannot make a file without a name, nor rename
  // without replacing: the new file has a name from the start.
  bool named = false;
};

void PrintTo(const scenario& s, std::ostream* out) { *out << s.name; }

class Faults : public shim_test, public ::testing::WithParamInterface<std::tuple<scenario, fault>> {
 protected:
  void SetUp() override {
    shim_test::SetUp();
    if (IsSkipped()) return;
    if (where().as_nobody && (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0))
      GTEST_SKIP() << "needs root and setpriv to run as nobody";
    source_ = sample_bytes(block * 2 + 4099);
  }

  static const scenario& where() { return std::get<0>(GetParam()); }
  static fault kind() { return std::get<1>(GetParam()); }

  void prepare(const scratch_dir& dir) const {
    dir.clear();
    dir.write("src", source_);
    chmod((dir.path() / "src").c_str(), 0644);
    if (where().existing) {
      dir.write("dst", sample_bytes(700));
      chmod((dir.path() / "dst").c_str(), where().as_nobody ? 0666 : 0640);
      // An attribute that the new file must be given: where the file
      // system takes none, the target has none.
      (void)setxattr((dir.path() / "dst").c_str(), "user.note", "kept", 4, 0);
    }
    if (where().as_nobody) {
      chmod(dir.path().c_str(), 0777);
      if (chown((dir.path() / "src").c_str(), nobody, nobody) != 0) FAIL() << "chown";
    }
  }

  process_result run(const scratch_dir& dir, const std::vector<std::string>& settings) const {
    std::vector<std::string> all = settings;
    if (where().named) all.insert(all.begin(), {"FAULT_NO_TMPFILE=1", "FAULT_NO_NOREPLACE=1"});
    return run_under_shim(dir, all, where().as_nobody);
  }

  std::vector<call> calls_of_a_run(const scratch_dir& dir) const {
    prepare(dir);
    const auto log =
        std::filesystem::temp_directory_path() / ("fault_log_" + std::to_string(getpid()));
    std::filesystem::remove(log);
    const auto result = run(dir, {"FAULT_LOG=" + log.string()});
    EXPECT_EQ(result.status, 0) << result.err;
    std::vector<call> calls;
    std::map<std::string, int> seen;
    std::ifstream lines(log);
    for (std::string line; std::getline(lines, line);) {
      const auto bar = line.find('|');
      const std::string name = line.substr(0, bar);
      calls.push_back({name, ++seen[name], line.substr(bar + 1)});
    }
    std::filesystem::remove(log);
    return calls;
  }

  std::string source_;
};

// A folder in memory where there is one: hundreds of runs, each synced to
// the disk, would otherwise take minutes.
std::filesystem::path fast_folder() {
  return std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                   : std::filesystem::temp_directory_path();
}

TEST_P(Faults, TargetIsTheOldFileOrTheNewOne) {
  const scratch_dir dir(fast_folder());
  prepare(dir);
  const auto names_before = names_in(dir.path());
  const file_state old_target = state_of(dir.path() / "dst");
  file_state new_target = old_target;
  new_target.bytes = reference::repeating_xor(source_, key, 8);
  if (!where().existing) {
    const mode_t mask = umask(0);
    umask(mask);
    new_target.mode = 0644 & ~mask;
    new_target.owner = where().as_nobody ? nobody : geteuid();
    new_target.group = where().as_nobody ? nobody : getegid();
  }
  auto names_after = names_before;
  names_after.insert("dst");

  const auto calls = calls_of_a_run(dir);
  ASSERT_FALSE(calls.empty()) << "the shim saw no file call";
  const std::string target_file = (dir.path() / "dst").string();
  const std::string folder = std::filesystem::canonical(dir.path()).string();

  // A file made without a name gets one only for the swap with an existing
  // target, and the old target keeps it until it is removed (or, where the
  // file system cannot swap, until the rename): a kill in between can leave
  // it.
  std::size_t named_at = calls.size();
  std::size_t renamed_at = calls.size();
  bool swapped = false;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const bool own_name = calls[i].file.find(".file_cipher-") != std::string::npos;
    if (calls[i].name == "linkat" && own_name) named_at = i;
    if (calls[i].name == "renameat2" && !own_name) swapped = true;
    if (calls[i].name == "renameat" ||
        (swapped && calls[i].name == "unlinkat" && own_name && renamed_at == calls.size()))
      renamed_at = i;
  }

  // Every run this test needs: a call of the first run and what is done to
  // it. The runs are independent of each other, so they go side by side.
  struct run_at {
    std::size_t call;
    std::string action;
    int error = 0;
  };
  std::vector<run_at> runs;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (kind() == fault::error) {
      for (const int error : plausible_errors(calls[i].name))
        runs.push_back({i, "FAULT_ERRNO=" + std::to_string(error), error});
    } else if (!only_looks(calls[i].name)) {
      runs.push_back({i, "FAULT_KILL=before"});
      runs.push_back({i, "FAULT_KILL=after"});
    }
  }

  side_by_side(runs.size(), fast_folder(), [&](std::size_t r, const scratch_dir& own) {
    const std::size_t i = runs[r].call;
    const std::string& action = runs[r].action;
    const call& c = calls[i];
    // Overwriting a staged output in place is the one step that a kill can
    // leave with a mix of old and new bytes: the staged bytes read back
    // (pread), written over the target, the target cut to length, its mode
    // put back. An error there puts the old bytes back.
    const bool copying_in_place =
        where().as_nobody &&
        (c.name == "pread" ||
         (c.file == target_file && (c.name == "pwrite" || c.name == "ftruncate" ||
                                    c.name == "fchmod" || c.name == "fsync" || c.name == "close")));
    const std::string what =
        c.name + " #" + std::to_string(c.occurrence) + " (" + c.file + ") " + action;
    SCOPED_TRACE(what);
    prepare(own);
    const auto result =
        run(own, {"FAULT_CALL=" + c.name, "FAULT_NTH=" + std::to_string(c.occurrence), action});
    const file_state target = state_of(own.path() / "dst");
    if (kind() == fault::kill) {
      EXPECT_EQ(result.status, 128 + SIGKILL);
      // A journal of the old bytes that a kill leaves always holds them
      // whole; a target that a kill left neither old nor new has one.
      auto names = names_in(own.path());
      bool journal = false;
      for (const auto& name : std::set<std::string>(names)) {
        if (name.find(".file_cipher-old-") == std::string::npos) continue;
        EXPECT_TRUE(state_of(own.path() / name).bytes == old_target.bytes) << name << " not whole";
        journal = true;
        names.erase(name);
      }
      if (!(target == old_target || target == new_target)) {
        EXPECT_TRUE(copying_in_place && journal) << "the target mixed, and no journal holds it";
      }
      const bool after = action.ends_with("after");
      const bool name_may_stay = where().named || (after ? named_at <= i && i < renamed_at
                                                         : named_at < i && i <= renamed_at);
      if (!name_may_stay) {
        EXPECT_TRUE(names == names_before || names == names_after) << "something was left behind";
      }
      return;
    }
    // The folder is flushed after the new file took the name: the target
    // is the new file already, but the disk may not keep it. (A copy in
    // place flushes the folder only for its journal, before the copy.)
    if (!where().as_nobody &&
        ((c.name == "fsync" && c.file == folder) || opens_folder_to_flush(calls, i))) {
      EXPECT_EQ(result.status, 4);
      EXPECT_EQ(target, new_target);
      EXPECT_EQ(names_in(own.path()), names_after);
      return;
    }
    // Room that cannot be reserved there is no error: the bytes go as they
    // come. An interrupted reservation, or an interrupted giving back of
    // the room held past the end of the output, is made again.
    const int error = runs[r].error;
    const bool reservation_goes_on =
        (c.name == "fallocate" && (error == EOPNOTSUPP || error == ENOSYS || error == EINTR)) ||
        (c.name == "ftruncate" && error == EINTR && c.file != target_file);
    if (reservation_goes_on) {
      EXPECT_EQ(result.status, 0) << result.err;
    }
    if (result.status == 0) {
      EXPECT_EQ(target, new_target);
      // The new file is the target already when a name of the run's own
      // cannot be removed (the new file's temporary name, the journal of
      // the old bytes): the name stays and is told, and the run succeeded.
      for (const auto& name : names_in(own.path())) {
        if (names_after.contains(name)) continue;
        EXPECT_NE(result.err.find(name), std::string::npos) << name << " stays untold";
        if (name.find(".file_cipher-old-") != std::string::npos) {
          EXPECT_EQ(state_of(own.path() / name).bytes, old_target.bytes) << name;
        }
      }
      return;
    }
    EXPECT_TRUE(result.status == 2 || result.status == 4 || result.status == 5) << result.status;
    EXPECT_FALSE(result.err.empty());
    EXPECT_EQ(target, old_target);
    EXPECT_EQ(names_in(own.path()), names_before) << "something was left behind";
  });
}

// The targets every fault run is tried on.
auto every_target() {
  return ::testing::Values(scenario{"existing", true, false}, scenario{"absent", false, false},
                           scenario{"foreign_owner", true, true},
                           scenario{"existing_named", true, false, true},
                           scenario{"absent_named", false, false, true});
}

INSTANTIATE_TEST_SUITE_P(Targets, Faults,
                         ::testing::Combine(every_target(),
                                            ::testing::Values(fault::error, fault::kill)),
                         [](const auto& row) {
                           return std::string(std::get<0>(row.param).name) + "_" +
                                  ::testing::PrintToString(std::get<1>(row.param));
                         });

// Too few descriptors or too little memory to open a file (a low
// `ulimit -n`, a full system) at any opening of the run: the run says what
// failed, an opening or a write, and never that the target was changed; the
// target stays as it was.
class Shortage : public Faults {};

TEST_P(Shortage, OfDescriptorsOrMemoryIsNoChange) {
  const scratch_dir dir(fast_folder());
  prepare(dir);
  const auto names_before = names_in(dir.path());
  const file_state old_target = state_of(dir.path() / "dst");
  auto names_after = names_before;
  names_after.insert("dst");
  const std::string new_bytes = reference::repeating_xor(source_, key, 8);
  int failures = 0;
  const auto calls = calls_of_a_run(dir);
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const call& c = calls[i];
    if (c.name != "open" && c.name != "openat" && c.name != "mkostemp") continue;
    for (const int error : {EMFILE, ENFILE, ENOMEM}) {
      SCOPED_TRACE(c.name + " #" + std::to_string(c.occurrence) + " (" + c.file + ") " +
                   strerror(error));
      prepare(dir);
      const auto result =
          run(dir, {"FAULT_CALL=" + c.name, "FAULT_NTH=" + std::to_string(c.occurrence),
                    "FAULT_ERRNO=" + std::to_string(error)});
      // The folder could not be flushed: the target holds the new bytes, but
      // the disk may not keep them.
      const bool flushed = !opens_folder_to_flush(calls, i);
      if (result.status == 0 || !flushed) {
        EXPECT_EQ(result.status, flushed ? 0 : 4);
        EXPECT_EQ(state_of(dir.path() / "dst").bytes, new_bytes);
        EXPECT_EQ(names_in(dir.path()), names_after);
        continue;
      }
      ++failures;
      EXPECT_TRUE(result.status == 2 || result.status == 4) << result.status;
      EXPECT_TRUE(result.err == texts::source_open_error ||
                  result.err == texts::target_open_error || result.err == texts::write_error ||
                  (error == ENOMEM && result.err == texts::out_of_memory))
          << from_cp852(result.err);
      EXPECT_EQ(state_of(dir.path() / "dst"), old_target);
      EXPECT_EQ(names_in(dir.path()), names_before) << "something was left behind";
    }
  }
  EXPECT_GT(failures, 0) << "no opening failed";
}

INSTANTIATE_TEST_SUITE_P(Targets, Shortage,
                         ::testing::Combine(every_target(), ::testing::Values(fault::error)),
                         [](const auto& row) { return std::string(std::get<0>(row.param).name); });

// Memory runs out at each allocation in turn: the run ends with its own
// message and status 4, never with the C++ runtime's words, and the target
// is as it was with nothing beside it (or, where the allocation could be
// done without, the run succeeds).
class OutOfMemory : public Faults {};

TEST_P(OutOfMemory, AtAnyAllocationTheTargetStaysAsItWas) {
  const scratch_dir dir(fast_folder());
  prepare(dir);
  const auto names_before = names_in(dir.path());
  const file_state old_target = state_of(dir.path() / "dst");
  auto names_after = names_before;
  names_after.insert("dst");
  const std::string new_bytes = reference::repeating_xor(source_, key, 8);
  const auto log = std::filesystem::temp_directory_path() / ("new_log_" + std::to_string(getpid()));
  long failed = 0;
  for (long nth = 1; nth < 100000; ++nth) {
    SCOPED_TRACE("allocation #" + std::to_string(nth));
    prepare(dir);
    std::filesystem::remove(log);
    const auto result = run(dir, {"FAULT_NEW=" + std::to_string(nth), "FAULT_LOG=" + log.string()});
    std::ifstream logged(log);
    const std::string calls(std::istreambuf_iterator<char>(logged), {});
    if (calls.find("new|failed") == std::string::npos) {
      // Past the run's last allocation: nothing failed.
      EXPECT_EQ(result.status, 0) << result.err;
      break;
    }
    ++failed;
    const file_state target = state_of(dir.path() / "dst");
    if (result.status == 0) {
      EXPECT_EQ(target.bytes, new_bytes);
      EXPECT_EQ(names_in(dir.path()), names_after);
      continue;
    }
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.err, texts::out_of_memory);
    EXPECT_EQ(target, old_target);
    EXPECT_EQ(names_in(dir.path()), names_before) << "something was left behind";
  }
  std::filesystem::remove(log);
  EXPECT_GT(failed, 0) << "no allocation was made to fail";
}

// Where the target's old bytes are kept by name while the copy over it
// runs, too.
INSTANTIATE_TEST_SUITE_P(
    Targets, OutOfMemory,
    ::testing::Combine(::testing::Values(scenario{"existing", true, false},
                                         scenario{"absent", false, false},
                                         scenario{"existing_named", true, false, true},
                                         scenario{"foreign_owner_named", true, true, true}),
                       ::testing::Values(fault::error)),
    [](const auto& row) { return std::string(std::get<0>(row.param).name); });

// Under an address space limit (`ulimit -v`) the program either cannot be
// loaded, which its loader says (status 127), or runs and says what it can:
// at every limit from the lowest it starts under to the lowest at which the
// run succeeds, memory that ran out is told in its own words ("Za mało
// pamięci.", status 4, the target as it was), never by std::terminate. Near
// the bottom the heap gives nothing at all, not even room for the runtime
// to report the shortage.
class AddressSpaceLimit : public program_test {
 protected:
  void SetUp() override {
    program_test::SetUp();
    if (IsSkipped()) return;
    if (subject().windows()) GTEST_SKIP() << "ulimit -v is Linux's";
    dir_.write("src", sample_bytes(20000));
    // The sanitizers' runtime reserves far more address space than any
    // limit that lets a plain build run.
    if (run(std::size_t{1} << 20).status != 0)
      GTEST_SKIP() << "the program does not run under a limit of 1 GiB (a sanitizer build; CI "
                      "runs this test against the release build)";
  }

  process_result run(std::size_t kib) const {
    dir_.write("dst", "old");
    const auto argv = with_args(
        {"/bin/bash", "-c", "ulimit -v " + std::to_string(kib) + " && exec \"$@\"", "bash"},
        subject().command({"src", "dst"}));
    return subject().launch(argv, key_typed + "T\n", dir_.path());
  }

  // The lowest limit, in KiB below 1 GiB, at which `holds` is true of a run
  // (and, taken to be so, of every higher one).
  std::size_t lowest(const std::function<bool(const process_result&)>& holds) const {
    std::size_t below = 0;
    std::size_t at = std::size_t{1} << 20;
    while (at - below > 1) {
      const std::size_t middle = below + (at - below) / 2;
      (holds(run(middle)) ? at : below) = middle;
    }
    return at;
  }

  scratch_dir dir_;
};

TEST_F(AddressSpaceLimit, MemoryThatRunsOutIsToldNeverTerminate) {
  const std::size_t loaded = lowest([](const auto& r) { return r.status != 127; });
  const std::size_t enough = lowest([](const auto& r) { return r.status == 0; });
  ASSERT_LT(loaded, enough);
  for (std::size_t kib = loaded; kib < enough; kib += 2) {
    SCOPED_TRACE("ulimit -v " + std::to_string(kib));
    const auto result = run(kib);
    // The loader's own failure, or a run that had enough after all.
    if (result.status == 127 || result.status == 0) continue;
    EXPECT_EQ(result.status, 4) << result.err;
    EXPECT_EQ(result.err, texts::out_of_memory);
    EXPECT_EQ(dir_.read("dst"), "old");
  }
}

class Shim : public shim_test {};

// Whatever stands under the new file's name when the program comes to make
// it (a link to another file, someone else's file, put there a moment
// before) is left as it is: the program makes its file under another name.
TEST_F(Shim, NewFileNeverTakesANameAlreadyTaken) {
  struct row {
    const char* name;
    bool existing;
    std::string plant;
    // A file system that cannot make a file without a name: the new file
    // is made under its temporary name. Otherwise the name is made by a
    // link just before the rename over an existing target (a new target
    // has no temporary name at all).
    bool named = true;
  };
  const row rows[] = {
      {"a link, beside an existing target", true, "link:victim"},
      {"a link, for a new target", false, "link:victim"},
      {"a file, beside an existing target", true, "file:planted"},
      {"a file, for a new target", false, "file:planted"},
      {"a link, where the unnamed file is named", true, "link:victim", false},
      {"a file, where the unnamed file is named", true, "file:planted", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const scratch_dir dir;
    dir.write("src", "data");
    dir.write("victim", "the victim's own");
    if (r.existing) dir.write("dst", "old");
    std::vector<std::string> settings = {"FAULT_PLANT=" + r.plant};
    if (r.named) settings.emplace_back("FAULT_NO_TMPFILE=1");
    const auto result = run_under_shim(dir, settings);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_FALSE(std::filesystem::is_symlink(dir.path() / "dst"));
    EXPECT_EQ(dir.read("dst"), reference::repeating_xor("data", key, 8));
    EXPECT_EQ(dir.read("victim"), "the victim's own");
    auto planted = names_in(dir.path());
    for (const char* name : {"src", "dst", "victim"}) planted.erase(name);
    EXPECT_EQ(planted.size(), 1U) << "nothing was planted, or more was left";
    for (const auto& name : planted) {
      std::error_code not_a_link;
      if (r.plant.starts_with("link:")) {
        EXPECT_EQ(std::filesystem::read_symlink(dir.path() / name, not_a_link), "victim");
      } else {
        EXPECT_EQ(dir.read(name), "planted");
      }
    }
  }
}

// An ending signal that comes while the staged output is copied over a
// hard-linked target (here at its second block) waits until the copy is
// whole and cut to length: then it ends the program, with the target all
// new, never half old.
TEST_F(Shim, SignalDuringTheCopyInPlaceWaitsForItsEnd) {
  const std::string data = sample_bytes(2 * block + 4099);
  const std::string secret = reference::repeating_xor(data, key, 8);
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal_number));
    const scratch_dir dir(fast_folder());
    dir.write("src", data);
    dir.write("dst", std::string(3 * block, 'o'));
    std::filesystem::create_hard_link(dir.path() / "dst", dir.path() / "other");
    const auto target = std::filesystem::canonical(dir.path() / "dst");
    const auto result =
        run_under_shim(dir, {"FAULT_CALL=pwrite", "FAULT_NTH=2", "FAULT_FILE=" + target.string(),
                             "FAULT_SIGNAL=" + std::to_string(signal_number)});
    EXPECT_EQ(result.status, 128 + signal_number) << "the signal was not sent, or not obeyed";
    EXPECT_TRUE(dir.read("dst") == secret);
    EXPECT_TRUE(dir.read("other") == secret);
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"src", "dst", "other"}));
  }
}

// Where the file system cannot make a file without a name, the staged
// output has one for a moment, and the target's old bytes have one while
// they are copied over the target: an ending signal at the removal of the
// first removes it, and at the removal of the second waits until it is gone.
TEST_F(Shim, SignalWhileAFileOfItsOwnHasANameLeavesNothing) {
  struct row {
    const char* name;
    int unlink;       // the unlink that removes its name
    bool target_new;  // the copy over the target was done by then
  };
  const row rows[] = {{"the staged output", 1, false}, {"the old bytes", 2, true}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const scratch_dir dir;
    dir.write("src", "data");
    dir.write("dst", "old");
    std::filesystem::create_hard_link(dir.path() / "dst", dir.path() / "other");
    const auto result = run_under_shim(
        dir, {"FAULT_NO_TMPFILE=1", "FAULT_CALL=unlinkat", "FAULT_NTH=" + std::to_string(r.unlink),
              "FAULT_SIGNAL=" + std::to_string(SIGTERM)});
    EXPECT_EQ(result.status, 128 + SIGTERM) << "the signal was not sent, or not obeyed";
    EXPECT_EQ(dir.read("dst"), r.target_new ? reference::repeating_xor("data", key, 8) : "old");
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"src", "dst", "other"}));
  }
}

// After the new file took the target's name the folder is flushed, so
// that the name survives a crash: a folder that cannot even be opened for
// that (an I/O error, no descriptor left) is a failed write, as a failed
// flush is, though the target holds the new bytes. A folder the user may not
// read cannot be flushed by them at all, and the name stands as it is.
TEST_F(Shim, FolderThatCannotBeOpenedForItsFlush) {
  const std::string secret = reference::repeating_xor("data", key, 8);
  for (const bool existing : {true, false}) {
    const scratch_dir dir;
    const auto prepare = [&] {
      dir.clear();
      dir.write("src", "data");
      if (existing) dir.write("dst", "old");
    };
    // The folder is opened for its flush by the run's last openat of ".".
    prepare();
    const auto log = dir.path().parent_path() / ("flush_log_" + std::to_string(getpid()));
    std::filesystem::remove(log);
    ASSERT_EQ(run_under_shim(dir, {"FAULT_LOG=" + log.string()}).status, 0);
    std::ifstream lines(log);
    int opened = 0;
    for (std::string line; std::getline(lines, line);) opened += line == "openat|." ? 1 : 0;
    std::filesystem::remove(log);
    ASSERT_GT(opened, 0);
    for (const int error : {EIO, ENOSPC, EDQUOT, EINTR, EMFILE, EACCES, EPERM}) {
      SCOPED_TRACE(std::string(existing ? "existing target, " : "new target, ") + strerror(error));
      prepare();
      const auto result = run_under_shim(
          dir, {"FAULT_CALL=openat", "FAULT_FILE=.", "FAULT_NTH=" + std::to_string(opened),
                "FAULT_ERRNO=" + std::to_string(error)});
      const bool may_not_read = error == EACCES || error == EPERM;
      EXPECT_EQ(result.status, may_not_read ? 0 : 4);
      EXPECT_EQ(result.err, may_not_read ? "" : texts::write_error);
      EXPECT_EQ(dir.read("dst"), secret);
      EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"src", "dst"}));
    }
  }
}

// After the swap the name is followed once more, to see that it leads to
// the new file. Where it cannot be followed for want of a descriptor or of
// memory nothing is known: the swap is undone and the write fails, the
// target as it was.
TEST_F(Shim, NameThatCannotBeFollowedAfterTheSwapIsAWriteError) {
  const scratch_dir dir;
  const auto prepare = [&] {
    dir.clear();
    dir.write("src", "data");
    dir.write("dst", "old");
  };
  prepare();
  const auto log = dir.path().parent_path() / ("follow_log_" + std::to_string(getpid()));
  std::filesystem::remove(log);
  ASSERT_EQ(run_under_shim(dir, {"FAULT_LOG=" + log.string()}).status, 0);
  // The first opening of the name as given after the swap, counted among
  // the openings of that name by the same call.
  std::string opening;
  int nth = 0;
  {
    std::ifstream lines(log);
    std::map<std::string, int> seen;
    bool swapped = false;
    for (std::string line; std::getline(lines, line) && opening.empty();) {
      const std::string name = line.substr(0, line.find('|'));
      swapped = swapped || name == "renameat2";
      if ((name != "open" && name != "openat") || line != name + "|dst") continue;
      ++seen[name];
      if (swapped) {
        opening = name;
        nth = seen[name];
      }
    }
  }
  std::filesystem::remove(log);
  ASSERT_FALSE(opening.empty()) << "the name was not followed after a swap";
  for (const int error : {EMFILE, ENFILE, ENOMEM}) {
    SCOPED_TRACE(strerror(error));
    prepare();
    const auto result = run_under_shim(
        dir, {"FAULT_CALL=" + opening, "FAULT_FILE=dst", "FAULT_NTH=" + std::to_string(nth),
              "FAULT_ERRNO=" + std::to_string(error)});
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.err, texts::write_error);
    EXPECT_EQ(dir.read("dst"), "old");
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"src", "dst"}));
  }
}

// A device keeps what it is given in the system's cache and tells of a
// write that failed only when it is flushed: that failure is the run's. A
// FIFO stands for the device here, its flush made to fail (its own does
// nothing, EINVAL, which is no failure).
TEST_F(Shim, DeviceWhoseFlushFailsIsAWriteError) {
  const scratch_dir dir;
  dir.write("src", "data");
  const auto fifo = dir.path() / "dst";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto reader = read_fifo(fifo);
  const auto result = run_under_shim(
      dir, {"FAULT_CALL=fsync", "FAULT_NTH=1", "FAULT_ERRNO=" + std::to_string(EIO)});
  EXPECT_EQ(result.status, 4);
  EXPECT_EQ(result.err, texts::write_error);
  EXPECT_EQ(reader.get(), reference::repeating_xor("data", key, 8));
}

}  // namespace
}  // namespace e2e
