// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <set>
#include <sstream>

#include "dialogue_case.hpp"
#include "tests/reference.hpp"

// Every file call of a file-mode run fails in turn, or the process is killed
// just before or after it: the target is always exactly the old file or,
// once the run has said so, exactly the new one.
namespace e2e {
namespace {

constexpr unsigned long long key = 0x0123456789ABCDEFull;
const std::string key_typed = "81985529216486895\nT\n";
constexpr uid_t nobody = 65534;

struct file_state {
  std::optional<std::string> bytes;
  mode_t mode = 0;
  uid_t owner = 0;
  gid_t group = 0;
  bool operator==(const file_state&) const = default;
};

void PrintTo(const file_state& state, std::ostream* out) {
  if (!state.bytes) {
    *out << "(none)";
    return;
  }
  *out << state.bytes->size() << " bytes, mode " << std::oct << state.mode << std::dec << ", owner "
       << state.owner << ":" << state.group;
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
  return state;
}

struct call {
  std::string name;
  int occurrence;
  std::string file;
};

struct scenario {
  const char* name;
  bool existing;   // a target to replace, or none
  bool as_nobody;  // nobody replaces root's file: staged and copied in place
  // A file system that cannot make a file without a name, nor rename
  // without replacing: the new file has a name from the start.
  bool named = false;
};

void PrintTo(const scenario& s, std::ostream* out) { *out << s.name; }

class Faults : public program_test, public ::testing::WithParamInterface<scenario> {
 protected:
  void SetUp() override {
    program_test::SetUp();
    if (IsSkipped()) return;
    if (subject().windows()) GTEST_SKIP() << "the file calls are Linux's";
    if (access(E2E_FAULT_SHIM, R_OK) != 0) GTEST_SKIP() << "no fault shim built";
    if (GetParam().as_nobody && (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0))
      GTEST_SKIP() << "needs root and setpriv to run as nobody";
    source_ = sample_bytes(block * 2 + 4099);
  }

  static constexpr std::size_t block = 512 * 1024;

  void prepare(const scratch_dir& dir) const {
    dir.clear();
    dir.write("src", source_);
    chmod((dir.path() / "src").c_str(), 0644);
    if (GetParam().existing) {
      dir.write("dst", sample_bytes(700));
      chmod((dir.path() / "dst").c_str(), GetParam().as_nobody ? 0666 : 0640);
    }
    if (GetParam().as_nobody) {
      chmod(dir.path().c_str(), 0777);
      if (chown((dir.path() / "src").c_str(), nobody, nobody) != 0) FAIL() << "chown";
    }
  }

  process_result run(const scratch_dir& dir, const std::vector<std::string>& settings) const {
    std::vector<std::string> argv;
    if (GetParam().as_nobody)
      argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    argv.insert(argv.end(), {"/usr/bin/env", std::string("LD_PRELOAD=") + E2E_FAULT_SHIM,
                             "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"});
    if (GetParam().named) argv.insert(argv.end(), {"FAULT_NO_TMPFILE=1", "FAULT_NO_NOREPLACE=1"});
    argv.insert(argv.end(), settings.begin(), settings.end());
    for (const auto& word : subject().command()) argv.push_back(word);
    argv.insert(argv.end(), {"src", "dst"});
    return subject().launch(argv, key_typed, dir.path());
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
  if (!GetParam().existing) {
    const mode_t mask = umask(0);
    umask(mask);
    new_target.mode = 0644 & ~mask;
    new_target.owner = GetParam().as_nobody ? nobody : geteuid();
    new_target.group = GetParam().as_nobody ? nobody : getegid();
  }
  auto names_after = names_before;
  names_after.insert("dst");

  const auto calls = calls_of_a_run(dir);
  ASSERT_FALSE(calls.empty()) << "the shim saw no file call";
  const std::string target_file = (dir.path() / "dst").string();

  // A file made without a name gets one only for the rename over an
  // existing target: a kill between the two calls can leave it.
  std::size_t named_at = calls.size();
  std::size_t renamed_at = calls.size();
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].name == "linkat" && calls[i].file.find(".file_cipher-") != std::string::npos)
      named_at = i;
    if (calls[i].name == "renameat") renamed_at = i;
  }

  for (std::size_t i = 0; i < calls.size(); ++i) {
    const call& c = calls[i];
    // Overwriting a staged output in place is the one step that a kill can
    // leave with a mix of old and new bytes; an error puts the old ones back.
    const bool copying_in_place = GetParam().as_nobody && c.file == target_file &&
                                  (c.name == "pwrite" || c.name == "ftruncate" ||
                                   c.name == "fchmod" || c.name == "fsync" || c.name == "close");
    const std::vector<std::string> actions = {"FAULT_ERRNO=" + std::to_string(EIO),
                                              "FAULT_ERRNO=" + std::to_string(ENOSPC),
                                              "FAULT_ERRNO=" + std::to_string(EDQUOT),
                                              "FAULT_ERRNO=" + std::to_string(EINTR),
                                              "FAULT_KILL=before",
                                              "FAULT_KILL=after"};
    for (const auto& action : actions) {
      const std::string what =
          c.name + " #" + std::to_string(c.occurrence) + " (" + c.file + ") " + action;
      SCOPED_TRACE(what);
      prepare(dir);
      const auto result =
          run(dir, {"FAULT_CALL=" + c.name, "FAULT_NTH=" + std::to_string(c.occurrence), action});
      const file_state target = state_of(dir.path() / "dst");
      if (action.starts_with("FAULT_KILL")) {
        EXPECT_EQ(result.status, 128 + SIGKILL);
        if (!copying_in_place) {
          EXPECT_TRUE(target == old_target || target == new_target);
        }
        const bool after = action.ends_with("after");
        const bool name_may_stay = GetParam().named || (after ? named_at <= i && i < renamed_at
                                                              : named_at < i && i <= renamed_at);
        const auto names = names_in(dir.path());
        if (!name_may_stay) {
          EXPECT_TRUE(names == names_before || names == names_after) << "something was left behind";
        }
        continue;
      }
      if (result.status == 0) {
        EXPECT_EQ(target, new_target);
        // The new file is the target already when its temporary name
        // cannot be removed: the name stays, and the run succeeded.
        const bool removing_its_name =
            c.name == "unlinkat" && c.file.find(".file_cipher-") != std::string::npos;
        if (!removing_its_name) {
          EXPECT_EQ(names_in(dir.path()), names_after);
        }
        continue;
      }
      EXPECT_TRUE(result.status == 2 || result.status == 4 || result.status == 5) << result.status;
      EXPECT_FALSE(result.err.empty());
      EXPECT_EQ(target, old_target);
      EXPECT_EQ(names_in(dir.path()), names_before) << "something was left behind";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, Faults,
                         ::testing::Values(scenario{"existing", true, false},
                                           scenario{"absent", false, false},
                                           scenario{"foreign_owner", true, true},
                                           scenario{"existing_named", true, false, true},
                                           scenario{"absent_named", false, false, true}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace e2e
