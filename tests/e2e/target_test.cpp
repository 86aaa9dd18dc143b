// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <thread>

#include "dialogue_case.hpp"
#include "tests/reference.hpp"
#include "texts.hpp"
#include "typed_key.hpp"

// The target is replaced whole or not at all: what stands under its name is
// the old file or the new one, never a mix, and nothing else is left beside
// it.
namespace e2e {
namespace {

std::filesystem::perms permissions_of(const std::filesystem::path& path) {
  return std::filesystem::status(path).permissions() & std::filesystem::perms::mask;
}

class Target : public program_test {
 protected:
  void SetUp() override {
    program_test::SetUp();
    if (!IsSkipped() && subject().windows())
      GTEST_SKIP() << "POSIX permissions, owners and signals";
  }
};

TEST_F(Target, ExistingTargetKeepsItsPermissionBits) {
  // Set-user-ID, set-group-ID and sticky too: the new file must not lose
  // them on the way.
  for (const auto bits : {0640, 0600, 0604, 04755, 02755, 01755}) {
    SCOPED_TRACE(bits);
    const scratch_dir dir;
    dir.write("src", "new content");
    dir.write("dst", "old");
    chmod((dir.path() / "dst").c_str(), static_cast<mode_t>(bits));
    // Some file systems refuse a sticky bit on a file.
    if (permissions_of(dir.path() / "dst") != static_cast<std::filesystem::perms>(bits)) continue;
    const auto result = subject().run({"src", "dst"}, key_typed + "T\n", dir.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(dir.read("dst"), reference::repeating_xor("new content", key, 8));
    EXPECT_EQ(permissions_of(dir.path() / "dst"), static_cast<std::filesystem::perms>(bits));
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"src", "dst"}));
  }
}

// As cp gives a copy: the source's bits less the umask, never set-user-ID.
TEST_F(Target, NewTargetTakesTheSourcesPermissionBits) {
  const std::pair<unsigned, const char*> cases[] = {
      {0600, "022"}, {0640, "022"}, {04755, "022"}, {0644, "077"}};
  for (const auto& [bits, mask] : cases) {
    SCOPED_TRACE(std::to_string(bits) + " umask " + mask);
    const scratch_dir dir;
    dir.write("src", "private");
    chmod((dir.path() / "src").c_str(), bits);
    const auto argv =
        with_args({"/bin/sh", "-c", std::string("umask ") + mask + "; exec \"$@\"", "sh"},
                  subject().command({"src", "dst"}));
    const auto result = subject().launch(argv, key_typed, dir.path());
    EXPECT_EQ(result.status, 0);
    const auto expected = bits & 0777U & ~static_cast<unsigned>(std::stoul(mask, nullptr, 8));
    EXPECT_EQ(permissions_of(dir.path() / "dst"), static_cast<std::filesystem::perms>(expected));
  }
}

// Wine shows a Unix symbolic link to a program as the file it names, not as
// a link, so these cases are Linux's.
TEST_F(Target, LinksAndDevices) {
  const std::string data = sample_bytes(300);
  const std::string secret = reference::repeating_xor(data, key, 8);
  {
    SCOPED_TRACE("a symbolic link stays a link; the file it names is replaced");
    const scratch_dir dir;
    dir.write("src", data);
    dir.write("real", "old");
    std::filesystem::create_symlink("real", dir.path() / "dst");
    EXPECT_EQ(subject().run({"src", "dst"}, key_typed + "T\n", dir.path()).status, 0);
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "dst"));
    EXPECT_EQ(dir.read("real"), secret);
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"src", "dst", "real"}));
  }
  {
    SCOPED_TRACE("a relative link names a file in the link's own folder");
    const scratch_dir dir;
    dir.write("src", data);
    std::filesystem::create_directory(dir.path() / "sub");
    dir.write("sub/real", "old");
    std::filesystem::create_symlink("real", dir.path() / "sub/dst");
    EXPECT_EQ(subject().run({"src", "sub/dst"}, key_typed + "T\n", dir.path()).status, 0);
    EXPECT_EQ(dir.read("sub/real"), secret);
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"src", "sub"}));
    EXPECT_EQ(names_in(dir.path() / "sub"), (std::set<std::string>{"dst", "real"}));
  }
  {
    SCOPED_TRACE("a hard-linked target: every name sees the new content, and no more");
    const scratch_dir dir;
    dir.write("src", data);
    dir.write("dst", std::string(1000, 'o'));
    std::filesystem::create_hard_link(dir.path() / "dst", dir.path() / "other");
    EXPECT_EQ(subject().run({"src", "dst"}, key_typed + "T\n", dir.path()).status, 0);
    EXPECT_EQ(dir.read("dst"), secret);
    EXPECT_EQ(dir.read("other"), secret);
  }
  {
    SCOPED_TRACE("/dev/null: asked, then written in place");
    const scratch_dir dir;
    dir.write("src", data);
    const auto result = subject().run({"src", "/dev/null"}, key_typed + "T\n", dir.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, texts::key_dialogue + texts::question + texts::report("/dev/null"));
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
  }
}

// Names that the system will not follow to a file, or that lead nowhere,
// are refused before any question, and nothing is written through them.
TEST_F(Target, NamesThatLeadNowhereAreRefused) {
  struct row {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // name, where it points
  };
  const row rows[] = {
      {"a dangling link", {{"dst", "real"}}},
      {"a link to itself", {{"dst", "dst"}}},
      {"a loop of two links", {{"dst", "other"}, {"other", "dst"}}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const scratch_dir dir;
    dir.write("src", "data");
    for (const auto& [name, to] : r.links) std::filesystem::create_symlink(to, dir.path() / name);
    const auto result = subject().run({"src", "dst"}, key_typed + "T\n", dir.path());
    EXPECT_EQ(result.out, texts::key_dialogue);
    EXPECT_EQ(result.err, texts::target_open_error);
    EXPECT_EQ(result.status, 4);
    for (const auto& [name, to] : r.links)
      EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / name)) << name;
    EXPECT_EQ(names_in(dir.path()).size(), 1 + r.links.size());
  }
  // No name at all, and a socket, which no program can open to write.
  const scratch_dir dir;
  dir.write("src", "data");
  const int listening = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = (dir.path() / "sock").string();
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::copy(socket_path.begin(), socket_path.end(), address.sun_path);
  ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  for (const char* target : {"", "sock"}) {
    SCOPED_TRACE(std::string("target '") + target + "'");
    const auto result = subject().run({"src", target}, key_typed + "T\n", dir.path());
    EXPECT_EQ(result.out, texts::key_dialogue);
    EXPECT_EQ(result.err, texts::target_open_error);
    EXPECT_EQ(result.status, 4);
  }
  close(listening);
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"src", "sock"}));
}

// With fs.protected_symlinks on (most systems' default), a link that another
// user planted in a shared sticky folder is not followed: root's file that it
// names stays as it was.
TEST_F(Target, LinkPlantedInASharedFolderIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to plant a link as another user";
  const char* const setting = "/proc/sys/fs/protected_symlinks";
  std::string before;
  if (!(std::ifstream(setting) >> before)) GTEST_SKIP() << "no " << setting;
  if (!(std::ofstream(setting) << "1")) GTEST_SKIP() << "cannot set " << setting;
  const scratch_dir dir;
  dir.write("src", "data");
  dir.write("victim.txt", "root's secret");
  chmod((dir.path() / "victim.txt").c_str(), 0600);
  const auto shared = dir.path() / "shared";
  std::filesystem::create_directory(shared);
  chmod(shared.c_str(), 01777);
  for (const char* to : {"../victim.txt", "../nothing.txt"}) {
    SCOPED_TRACE(to);
    std::filesystem::remove(shared / "out");
    std::filesystem::create_symlink(to, shared / "out");
    ASSERT_EQ(lchown((shared / "out").c_str(), 65534, 65534), 0);
    const auto result = subject().run({"src", "shared/out"}, "5\n", dir.path());
    EXPECT_EQ(result.out, texts::key_dialogue);
    EXPECT_EQ(result.err, texts::target_open_error);
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(dir.read("victim.txt"), "root's secret");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "nothing.txt"));
  }
  std::ofstream(setting) << before;
}

// The POSIX access list as the kernel stores it: a version, then entries of
// tag, permissions and id.
namespace posix_acl {
constexpr unsigned user_obj = 0x01, user = 0x02, group_obj = 0x04, mask = 0x10, other = 0x20;
constexpr unsigned no_id = 0xFFFFFFFF;  // the entries that name nobody in particular
}  // namespace posix_acl
std::string access_list(std::initializer_list<std::array<unsigned, 3>> entries) {
  std::string bytes;
  const auto put = [&](unsigned value, int size) {
    for (int i = 0; i < size; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  put(2, 4);
  for (const auto& [tag, permissions, id] : entries) {
    put(tag, 2);
    put(permissions, 2);
    put(id, 4);
  }
  return bytes;
}

std::optional<std::string> attribute(const std::filesystem::path& path, const char* name) {
  std::string value(4096, '\0');
  const ssize_t size = getxattr(path.c_str(), name, value.data(), value.size());
  if (size < 0) return std::nullopt;
  value.resize(static_cast<std::size_t>(size));
  return value;
}

// A replaced file keeps what limits access to it: a deny entry for one user,
// and a mask narrower than the group bits, would otherwise be lost.
TEST_F(Target, AccessListAndAttributesAreKept) {
  const std::string acl = access_list({{posix_acl::user_obj, 6, posix_acl::no_id},
                                       {posix_acl::user, 0, 65534},
                                       {posix_acl::group_obj, 4, posix_acl::no_id},
                                       {posix_acl::mask, 4, posix_acl::no_id},
                                       {posix_acl::other, 4, posix_acl::no_id}});
  const scratch_dir dir;
  dir.write("src", "data");
  dir.write("dst", "old");
  const auto dst = dir.path() / "dst";
  if (setxattr(dst.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0 ||
      setxattr(dst.c_str(), "user.note", "kept", 4, 0) != 0)
    GTEST_SKIP() << "the file system takes no access lists or user attributes";
  const auto mode_before = permissions_of(dst);
  const auto result = subject().run({"src", "dst"}, key_typed + "T\n", dir.path());
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(dir.read("dst"), reference::repeating_xor("data", key, 8));
  EXPECT_EQ(attribute(dst, "system.posix_acl_access"), acl);
  EXPECT_EQ(attribute(dst, "user.note"), "kept");
  EXPECT_EQ(permissions_of(dst), mode_before);
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"src", "dst"}));
}

// The inode flags chattr sets that the new file is to keep.
constexpr int owners_flags = FS_NODUMP_FL | FS_NOATIME_FL | FS_SYNC_FL | FS_SECRM_FL;

int flags_of(const std::filesystem::path& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  int flags = -1;
  if (fd < 0 || ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) flags = -1;
  if (fd >= 0) close(fd);
  return flags & owners_flags;
}

// A replaced file keeps the inode flags its owner set (root's too), and
// takes none that its folder would give it; root, who sees them, keeps the
// trusted attributes as well.
TEST_F(Target, InodeFlagsAreKept) {
  if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is missing (util-linux)";
  struct row {
    const char* name;
    const char* folder_flags;
    const char* target_flags;
    bool as_nobody;
  };
  const row rows[] = {
      {"the owner's flags, replaced by root", "", "+dASs", false},
      {"the owner's flags, replaced by the owner", "", "+dASs", true},
      {"flags the folder gives", "+dA", "-dA", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const scratch_dir dir;
    chmod(dir.path().c_str(), 0755);
    if (geteuid() != 0 || access("/usr/bin/chattr", X_OK) != 0)
      GTEST_SKIP() << "needs root and chattr";
    // ext4, where a file's owner may set inode flags with chattr.
    const loop_mount fs(dir.path() / "ext4", std::uintmax_t{16} << 20,
                        {"/sbin/mkfs.ext4", "-q", "-F"});
    if (!fs.why_not().empty()) GTEST_SKIP() << fs.why_not();
    const auto folder = dir.path() / "ext4" / "in";
    std::filesystem::create_directory(folder);
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    if (*r.folder_flags != '\0') {
      ASSERT_EQ(run_process({"/usr/bin/chattr", r.folder_flags, folder.string()}, "", "/").status,
                0);
    }
    const auto src = folder / "src";
    const auto dst = folder / "dst";
    std::ofstream(src) << "data";
    std::ofstream(dst) << "old";
    ASSERT_EQ(chmod(src.c_str(), 0644), 0);
    if (r.as_nobody) {
      ASSERT_EQ(chown(dst.c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(run_process({"/usr/bin/chattr", r.target_flags, dst.string()}, "", "/").status, 0);
    ASSERT_EQ(setxattr(dst.c_str(), "trusted.tag", "x", 1, 0), 0);
    const int flags = flags_of(dst);
    struct stat before {};
    ASSERT_EQ(stat(dst.c_str(), &before), 0);

    std::vector<std::string> argv;
    if (r.as_nobody)
      argv = with_args({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"},
                       subject().command_for_any_user({"src", "dst"}));
    else
      argv = subject().command({"src", "dst"});
    const auto result = subject().launch(argv, key_typed + "T\n", folder);
    EXPECT_EQ(result.status, 0) << result.err;
    std::ifstream written(dst);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}),
              reference::repeating_xor("data", key, 8));
    // A new file took the target's name: the flags went with the rename.
    struct stat after {};
    ASSERT_EQ(stat(dst.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(flags_of(dst), flags);
    if (!r.as_nobody) {
      EXPECT_EQ(attribute(dst, "trusted.tag"), "x");
    }
  }
}

// A program's file capabilities go with any write to it (the kernel drops
// them): the new file never takes them over, even where nothing is written
// to it at all (an empty source).
TEST_F(Target, FileCapabilitiesAreNotTakenOver) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the target file capabilities";
  vfs_cap_data raw_net{};
  raw_net.magic_etc = VFS_CAP_REVISION_2 | VFS_CAP_FLAGS_EFFECTIVE;
  raw_net.data[0].permitted = 1U << CAP_NET_RAW;
  for (const std::string source : {"", "data"}) {
    SCOPED_TRACE(source.empty() ? "empty source" : "source with bytes");
    const scratch_dir dir;
    dir.write("src", source);
    dir.write("dst", "old");
    const auto dst = dir.path() / "dst";
    ASSERT_EQ(chmod(dst.c_str(), 0755), 0);
    if (setxattr(dst.c_str(), "security.capability", &raw_net, XATTR_CAPS_SZ_2, 0) != 0)
      GTEST_SKIP() << "the file system takes no file capabilities: " << std::strerror(errno);
    const auto result = subject().run({"src", "dst"}, key_typed + "T\n", dir.path());
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(dir.read("dst"), reference::repeating_xor(source, key, 8));
    EXPECT_EQ(attribute(dst, "security.capability"), std::nullopt);
    EXPECT_EQ(permissions_of(dst), std::filesystem::perms(0755));
  }
}

// The new file beside the target must not take what its folder would give
// it: a set-group-ID folder's group, a default access list's entries.
TEST_F(Target, WhatTheFolderGivesIsNotTaken) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the folder another group";
  const std::string open_to_nobody = access_list({{posix_acl::user_obj, 7, posix_acl::no_id},
                                                  {posix_acl::user, 7, 65534},
                                                  {posix_acl::group_obj, 5, posix_acl::no_id},
                                                  {posix_acl::mask, 7, posix_acl::no_id},
                                                  {posix_acl::other, 5, posix_acl::no_id}});
  const scratch_dir dir;
  dir.write("src", "data");
  const auto folder = dir.path() / "shared";
  std::filesystem::create_directory(folder);
  ASSERT_EQ(chown(folder.c_str(), 0, 100), 0);
  ASSERT_EQ(chmod(folder.c_str(), 02777), 0);
  if (setxattr(folder.c_str(), "system.posix_acl_default", open_to_nobody.data(),
               open_to_nobody.size(), 0) != 0)
    GTEST_SKIP() << "the file system takes no access lists";
  dir.write("shared/dst", "secret");
  const auto dst = folder / "dst";
  ASSERT_EQ(chown(dst.c_str(), 0, 0), 0);
  ASSERT_EQ(chmod(dst.c_str(), 0640), 0);
  ASSERT_EQ(removexattr(dst.c_str(), "system.posix_acl_access"), 0);
  const auto result = subject().run({"src", "shared/dst"}, key_typed + "T\n", dir.path());
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(dir.read("shared/dst"), reference::repeating_xor("data", key, 8));
  struct stat status {};
  ASSERT_EQ(stat(dst.c_str(), &status), 0);
  EXPECT_EQ(status.st_gid, 0U);
  EXPECT_EQ(status.st_mode & 07777, 0640U);
  EXPECT_EQ(attribute(dst, "system.posix_acl_access"), std::nullopt);
}

// The question may wait for any length of time: what the target is when the
// answer comes is what the replacement keeps.
TEST_F(Target, ModeChangedDuringTheQuestionIsKept) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand the target to nobody";
  const scratch_dir dir;
  dir.write("src", "data");
  dir.write("dst", "old");
  chmod((dir.path() / "dst").c_str(), 0644);
  const auto argv = answered_after_the_question(
      "81985529216486895", "chmod 600 dst; chown 65534 dst", subject().command({"src", "dst"}));
  const auto result = subject().launch(argv, "", dir.path());
  EXPECT_EQ(result.status, 0) << result.err;
  struct stat status {};
  ASSERT_EQ(stat((dir.path() / "dst").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600U);
  EXPECT_EQ(status.st_uid, 65534U);
  EXPECT_EQ(dir.read("dst"), reference::repeating_xor("data", key, 8));
}

// A file mounted over the target's name (as containers mount /etc/hosts)
// cannot be renamed over: the output is copied onto it. In a folder that is
// itself read-only, where no new file can be made beside it, too.
TEST_F(Target, FileMountedOverTheName) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  for (const bool read_only_folder : {false, true}) {
    SCOPED_TRACE(read_only_folder ? "in a read-only folder" : "in a writable folder");
    const scratch_dir dir;
    dir.write("src", "data");
    dir.write("inner", "old content");
    std::filesystem::create_directory(dir.path() / "in");
    dir.write("in/dst", "covered");
    const auto folder = (dir.path() / "in").string();
    const auto dst = folder + "/dst";
    std::vector<std::vector<std::string>> mounts;
    if (read_only_folder) mounts = {{"--bind", folder, folder}, {"-o", "remount,bind,ro", folder}};
    mounts.push_back({"--bind", (dir.path() / "inner").string(), dst});
    std::vector<std::string> mounted;
    bool all_mounted = true;
    for (const auto& m : mounts) {
      all_mounted = all_mounted && run_process(with_args({"/bin/mount"}, m), "", "/").status == 0;
      if (all_mounted && m.front() == "--bind") mounted.insert(mounted.begin(), m.back());
    }
    const auto result = all_mounted
                            ? subject().run({"src", "in/dst"}, key_typed + "T\n", dir.path())
                            : process_result{};
    const auto inner = dir.read("inner");
    const auto names = names_in(folder);
    for (const auto& point : mounted) run_process({"/bin/umount", point}, "", "/");
    if (!all_mounted) GTEST_SKIP() << "cannot bind-mount a file or a read-only folder here";
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(inner, reference::repeating_xor("data", key, 8));
    EXPECT_EQ(names, (std::set<std::string>{"dst"}));
    EXPECT_EQ(dir.read("in/dst"), "covered");
  }
}

// The standard output as the target, on a pipe: written like a FIFO, after
// the dialogue that went there before.
TEST_F(Target, StandardOutputOnAPipe) {
  const scratch_dir dir;
  dir.write("src", "to the pipe");
  const auto result = subject().run({"src", "/dev/stdout"}, key_typed + "T\n", dir.path());
  EXPECT_EQ(result.out, texts::key_dialogue + texts::question +
                            reference::repeating_xor("to the pipe", key, 8) +
                            texts::report("/dev/stdout"));
  EXPECT_EQ(result.status, 0);
}

// A file whose name is gone, reached through a descriptor: written in place,
// never as a new file named after the link's text.
TEST_F(Target, DeletedFileThroughADescriptor) {
  const scratch_dir dir;
  dir.write("src", "data");
  dir.write("gone", "old");
  const auto argv =
      with_args({"/bin/bash", "-c", "exec 3<>gone && rm gone && \"$@\" && cat <&3", "bash"},
                subject().command({"src", "/proc/self/fd/3"}));
  const auto result = subject().launch(argv, key_typed + "T\n", dir.path());
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(result.out.ends_with(reference::repeating_xor("data", key, 8))) << result.out;
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"src"}));
}

// A file reached through the kernel's link to a descriptor the shell holds
// (/dev/fd/N, /proc/PID/fd/N) leads to that open file whatever its name
// holds: it is written in place, and keeps its inode, so that the name given
// reads the new bytes.
TEST_F(Target, FileThroughADescriptorIsWrittenInPlace) {
  // The shell's own descriptor, not the program's: bash runs the program as
  // a child of its own where a command follows it.
  for (const char* name : {"/dev/fd/3", "/proc/$$/fd/3"}) {
    SCOPED_TRACE(name);
    const scratch_dir dir;
    dir.write("src", "data");
    dir.write("t", "OLD");
    struct stat before {};
    ASSERT_EQ(stat((dir.path() / "t").c_str(), &before), 0);
    const auto argv = with_args(
        {"/bin/bash", "-c", std::string("exec 3>>t && \"$@\" ") + name + "; exit $?", "bash"},
        subject().command({"src"}));
    const auto result = subject().launch(argv, key_typed + "T\n", dir.path());
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(dir.read("t"), reference::repeating_xor("data", key, 8));
    struct stat after {};
    ASSERT_EQ(stat((dir.path() / "t").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"src", "t"}));
  }
}

// A failed read of the source after the target was opened: the old target
// stays whole and nothing is left beside it.
TEST_F(Target, SourceReadErrorKeepsTheOldTarget) {
  const scratch_dir dir;
  dir.write("dst", "old");
  const auto result = subject().run({"/proc/self/mem", "dst"}, key_typed + "T\n", dir.path());
  EXPECT_EQ(result.err, texts::source_read_error);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(dir.read("dst"), "old");
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"dst"}));
}

// Run as an ordinary user, for whom permissions count (root reads anything).
class AsNobody : public Target {
 protected:
  void SetUp() override {
    Target::SetUp();
    if (IsSkipped()) return;
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the program as nobody";
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is missing (util-linux)";
    chmod(dir_.path().c_str(), 0777);
  }
  void give_to_nobody(const std::string& name, mode_t bits) const {
    const auto path = dir_.path() / name;
    if (chown(path.c_str(), 65534, 65534) != 0 || chmod(path.c_str(), bits) != 0)
      FAIL() << "cannot hand " << name << " to nobody";
  }
  process_result run_as_nobody(const std::vector<std::string>& args, const std::string& input) {
    const auto argv =
        with_args({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"},
                  subject().command_for_any_user(args));
    return subject().launch(argv, input, dir_.path());
  }
  scratch_dir dir_;
};

TEST_F(AsNobody, UnreadableTargetIsAskedAbout) {
  dir_.write("src", "data");
  dir_.write("dst", "old");
  give_to_nobody("src", 0644);
  give_to_nobody("dst", 0222);
  const auto result = run_as_nobody({"src", "dst"}, key_typed + "N\n");
  EXPECT_EQ(result.out, texts::key_dialogue + texts::question);
  EXPECT_EQ(result.err, texts::refused);
  EXPECT_EQ(result.status, 3);
}

// Its owner could replace it, but a file the owner made read-only is kept,
// as cp keeps it.
TEST_F(AsNobody, ReadOnlyTargetIsRefused) {
  dir_.write("src", "data");
  dir_.write("dst", "old");
  give_to_nobody("src", 0644);
  give_to_nobody("dst", 0444);
  const auto result = run_as_nobody({"src", "dst"}, key_typed + "T\n");
  // Refused before the question: no answer could let it be written.
  EXPECT_EQ(result.out, texts::key_dialogue);
  EXPECT_EQ(result.err, texts::target_open_error);
  EXPECT_EQ(result.status, 4);
  EXPECT_EQ(dir_.read("dst"), "old");
  EXPECT_EQ(names_in(dir_.path()), (std::set<std::string>{"src", "dst"}));
}

// nobody may write the file but not give a new file root's ownership: it
// is written in place, also where nobody may not read it (which gives no
// old bytes to keep, and must not make it unwritable).
TEST_F(AsNobody, TargetOfAnotherOwnerIsWrittenInPlace) {
  for (const mode_t bits : {0666U, 0622U}) {
    SCOPED_TRACE(bits);
    // Longer than the new content, which must not keep its tail.
    dir_.write("src", "data");
    dir_.write("dst", "old content");
    give_to_nobody("src", 0644);
    chmod((dir_.path() / "dst").c_str(), bits);
    const auto result = run_as_nobody({"src", "dst"}, key_typed + "T\n");
    EXPECT_EQ(result.status, 0) << result.err;
    struct stat status {};
    ASSERT_EQ(stat((dir_.path() / "dst").c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 0U);
    EXPECT_EQ(status.st_mode & 07777, bits);
    EXPECT_EQ(dir_.read("dst"), reference::repeating_xor("data", key, 8));
    EXPECT_EQ(names_in(dir_.path()), (std::set<std::string>{"src", "dst"}));
  }
}

// nobody owns the file but is not in its group: a new file could not get
// the group, so the target is written in place and keeps it.
TEST_F(AsNobody, GroupThatTheNewFileCannotGetIsKept) {
  dir_.write("src", "data");
  dir_.write("dst", "old");
  give_to_nobody("src", 0644);
  give_to_nobody("dst", 0640);
  ASSERT_EQ(chown((dir_.path() / "dst").c_str(), 65534, 100), 0);
  const auto result = run_as_nobody({"src", "dst"}, key_typed + "T\n");
  EXPECT_EQ(result.status, 0) << result.err;
  struct stat status {};
  ASSERT_EQ(stat((dir_.path() / "dst").c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, 65534U);
  EXPECT_EQ(status.st_gid, 100U);
  EXPECT_EQ(status.st_mode & 07777, 0640U);
  EXPECT_EQ(dir_.read("dst"), reference::repeating_xor("data", key, 8));
  EXPECT_EQ(names_in(dir_.path()), (std::set<std::string>{"src", "dst"}));
}

// Opening a FIFO to learn whether it exists would wait for a writer for ever.
TEST_F(Target, FifoTargetIsAskedAboutThenWritten) {
  const scratch_dir dir;
  dir.write("src", "through the pipe");
  const auto fifo = dir.path() / "dst";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto reader = read_fifo(fifo);
  const auto result = subject().run({"src", "dst"}, "5\nT\n", dir.path());
  EXPECT_EQ(result.out, texts::key_dialogue + texts::question + texts::report("dst"));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(reader.get(), reference::repeating_xor("through the pipe", 5, 8));
}

// A transfer stopped halfway: a slow source (a FIFO that has delivered part
// of the file) keeps `file_cipher src target` waiting with its output half
// made, in a new file that has no name yet (or, where the file system cannot
// make one without a name, a new file beside the target) or, for a
// hard-linked target, staged in a file without a name. `settings` go into
// the program's environment.
class halfway_run {
 public:
  halfway_run(const program& subject, const std::filesystem::path& dir, const std::string& target,
              const std::vector<std::string>& settings = {}) {
    const auto fifo = dir / "src";
    if (mkfifo(fifo.c_str(), 0600) != 0) return;
    feed_ = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    const std::string part = sample_bytes(5000);
    if (feed_ < 0 || write(feed_, part.data(), part.size()) != static_cast<ssize_t>(part.size()))
      return;
    const auto folder = (dir / target).parent_path();
    const auto names_before = names_in(folder).size();
    // The tests run with SIGPIPE ignored, which the program would keep.
    const auto argv = with_args(with_args({"/usr/bin/env", "--default-signal=PIPE"}, settings),
                                subject.command({"src", target}));
    running_ = start_process(argv, key_typed + "T\n", dir);
    const auto halfway = [&] {
      return holds_unnamed_file(running_.pid) || names_in(folder).size() > names_before;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!(reached_ = halfway()) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ~halfway_run() {
    if (running_.pid > 0) {
      kill(running_.pid, SIGKILL);
      wait();
    }
    if (feed_ >= 0) close(feed_);
  }
  halfway_run(const halfway_run&) = delete;
  halfway_run& operator=(const halfway_run&) = delete;

  bool reached() const { return reached_; }

  // Ends the program with a signal: how it ended, 128 + the signal number
  // if by the signal.
  int end_by(int signal_number) {
    kill(running_.pid, signal_number);
    return wait();
  }
  // The source ends: the program goes on to the end. Its exit status.
  int finish() {
    close(feed_);
    feed_ = -1;
    return wait();
  }

 private:
  int wait() {
    int status = 0;
    waitpid(running_.pid, &status, 0);
    running_.pid = -1;
    close(running_.out);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
  }

  running_process running_;
  int feed_ = -1;
  bool reached_ = false;
};

// A file system that cannot make a file without a name: the new file has
// its temporary name from the start.
std::vector<std::string> named_file_system() { return shim_settings({"FAULT_NO_TMPFILE=1"}); }

// Every ending signal leaves the old target, and removes a new file's name
// from the target's own folder, wherever the program was started.
TEST_F(Target, SignalHalfwayKeepsTheOldTarget) {
  struct row {
    int signal_number;
    bool hard_linked = false;
    std::string target = "dst";
    bool existing = true;
    bool named = false;  // the new file has a name from the start
  };
  const row rows[] = {
      {SIGINT},
      {SIGTERM},
      {SIGHUP},
      {SIGQUIT},
      {SIGPIPE},
      {SIGUSR1},
      {SIGUSR2},
      {SIGALRM},
      {SIGVTALRM},
      {SIGPROF},
      {SIGXCPU},
      {SIGABRT},
      {SIGSYS},
      {SIGTRAP},
      {SIGRTMIN},
      {SIGRTMAX},
      {SIGINT, true},
      {SIGTERM, true},
      {.signal_number = SIGTERM, .target = "sub/dst"},
      {.signal_number = SIGINT, .target = "sub/dst", .existing = false},
      {.signal_number = SIGTERM, .target = "sub/dst", .named = true},
      {.signal_number = SIGINT, .target = "sub/dst", .existing = false, .named = true}};
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(strsignal(r.signal_number)) + (r.hard_linked ? ", hard-linked" : "") +
                 ", " + (r.existing ? "" : "new ") + r.target + (r.named ? ", named" : ""));
    const scratch_dir dir;
    const auto folder = (dir.path() / r.target).parent_path();
    std::filesystem::create_directories(folder);
    if (r.existing) dir.write(r.target, "old");
    if (r.hard_linked) std::filesystem::create_hard_link(dir.path() / "dst", dir.path() / "other");
    auto names_before = names_in(dir.path());
    names_before.insert("src");
    const auto names_in_folder = folder == dir.path() ? names_before : names_in(folder);

    halfway_run run(subject(), dir.path(), r.target,
                    r.named ? named_file_system() : std::vector<std::string>{});
    EXPECT_TRUE(run.reached());
    EXPECT_EQ(run.end_by(r.signal_number), 128 + r.signal_number);
    EXPECT_EQ(dir.read(r.target), r.existing ? std::optional<std::string>("old") : std::nullopt);
    if (r.hard_linked) {
      EXPECT_EQ(dir.read("other"), "old");
    }
    EXPECT_EQ(names_in(dir.path()), names_before);
    EXPECT_EQ(names_in(folder), names_in_folder);
  }
}

// The name is taken while the output is made: a file that appears under a
// new target's name, or a file renamed over the target, is kept; the run
// fails and leaves nothing beside it.
TEST_F(Target, NameTakenDuringTheTransferIsKept) {
  enum class before { nothing, a_file, a_hard_linked_file };
  for (const auto target : {before::nothing, before::a_file, before::a_hard_linked_file}) {
    SCOPED_TRACE(target == before::nothing ? "a file appears under the new name"
                 : target == before::a_file
                     ? "the target renamed over"
                     : "a hard-linked target (written in place) renamed over");
    const scratch_dir dir;
    std::set<std::string> names_after = {"src", "dst"};
    if (target != before::nothing) dir.write("dst", "old");
    if (target == before::a_hard_linked_file) {
      std::filesystem::create_hard_link(dir.path() / "dst", dir.path() / "other");
      names_after.insert("other");
    }
    halfway_run run(subject(), dir.path(), "dst");
    ASSERT_TRUE(run.reached());
    dir.write("newcomer", "newcomer");
    std::filesystem::rename(dir.path() / "newcomer", dir.path() / "dst");
    EXPECT_EQ(run.finish(), 4);
    EXPECT_TRUE(dir.read("dst") == "newcomer") << "the file under the name was replaced";
    if (target == before::a_hard_linked_file) {
      EXPECT_EQ(dir.read("other"), "old");
    }
    EXPECT_EQ(names_in(dir.path()), names_after);
  }
}

// The target's mode, owner or links changed during the transfer: the rename
// would undo the change, so nothing is written and the run says so.
TEST_F(Target, TargetChangedDuringTheTransferIsKept) {
  struct row {
    const char* name;
    std::function<void(const std::filesystem::path&)> change;
    const char* kept = "old";  // what the name holds after
  };
  const row rows[] = {
      {"made private", [](const auto& dst) { chmod(dst.c_str(), 0600); }},
      {"given to another owner", [](const auto& dst) { (void)chown(dst.c_str(), 65534, 65534); }},
      {"given a second name",
       [](const auto& dst) { std::filesystem::create_hard_link(dst, dst.parent_path() / "hl"); }},
      {"moved away, another file put under its name",
       [](const auto& dst) {
         std::filesystem::rename(dst, dst.parent_path() / "moved");
         std::ofstream(dst) << "another";
         chmod(dst.c_str(), 0644);
       },
       "another"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const scratch_dir dir;
    dir.write("dst", "old");
    chmod((dir.path() / "dst").c_str(), 0644);
    halfway_run run(subject(), dir.path(), "dst");
    ASSERT_TRUE(run.reached());
    struct stat changed {};
    r.change(dir.path() / "dst");
    ASSERT_EQ(stat((dir.path() / "dst").c_str(), &changed), 0);
    EXPECT_EQ(run.finish(), 4);
    struct stat after {};
    ASSERT_EQ(stat((dir.path() / "dst").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, changed.st_ino);
    EXPECT_EQ(after.st_mode, changed.st_mode);
    EXPECT_EQ(after.st_uid, changed.st_uid);
    EXPECT_EQ(dir.read("dst"), r.kept);
  }
}

// A target whose full name is longer than the system can give (past 4096
// bytes) is still written, in place, through what was opened.
TEST_F(Target, TargetDeeperThanTheSystemNamesIsReplaced) {
  const scratch_dir dir;
  // Made, run and removed step by step from inside: no name of it fits in
  // one call.
  const auto argv = with_args(
      {"/bin/bash", "-c",
       "top=$PWD; d=$(printf 'd%.0s' {1..200}); for i in $(seq 25); do mkdir $d && cd $d || exit "
       "99; done; printf data > src; printf old > dst; \"$@\" src dst; status=$?; ls -A >&2; cat "
       "dst; cd \"$top\" && rm -rf $d; exit $status",
       "bash"},
      subject().command());
  const auto result = subject().launch(argv, key_typed + "T\n", dir.path());
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(result.out.ends_with(texts::report("dst") + reference::repeating_xor("data", key, 8)))
      << result.out;
  EXPECT_EQ(result.err, "dst\nsrc\n") << "something was left beside it";
}

// A file size limit (ulimit -f) makes a write fail instead of ending the
// program: reported, and nothing of the new file is left.
TEST_F(Target, FileSizeLimitIsAWriteError) {
  for (const bool existing : {true, false}) {
    SCOPED_TRACE(existing ? "existing target" : "new target");
    const scratch_dir dir;
    dir.write("src", sample_bytes(20000));
    if (existing) dir.write("dst", "old");
    const auto argv = with_args({"/bin/bash", "-c", "ulimit -f 8 && exec \"$@\"", "bash"},
                                subject().command({"src", "dst"}));
    const auto result = subject().launch(argv, key_typed + "T\n", dir.path());
    EXPECT_EQ(result.err, texts::write_error);
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(dir.read("dst"), existing ? std::optional<std::string>("old") : std::nullopt);
    EXPECT_EQ(names_in(dir.path()).size(), existing ? 2U : 1U);
  }
}

// The data is on the disk before it takes the target's name, and the
// target's folder, with the new name in it, after; both before the report.
TEST_F(Target, FlushRenameThenReport) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is missing";
  const scratch_dir dir;
  dir.write("src", "data");
  std::filesystem::create_directory(dir.path() / "sub");
  dir.write("sub/dst", "old");
  // LeakSanitizer cannot run under ptrace. -y names the file of each
  // descriptor.
  const auto argv =
      with_args({"/usr/bin/env", "ASAN_OPTIONS=detect_leaks=0", "/usr/bin/strace", "-y", "-o",
                 "trace", "-e", "trace=fsync,fdatasync,rename,renameat,renameat2,write"},
                subject().command({"src", "sub/dst"}));
  const auto result = subject().launch(argv, key_typed + "T\n", dir.path());
  ASSERT_EQ(result.status, 0);
  const std::string trace = dir.read("trace").value_or("");
  const auto fsync_at = trace.find("fsync(");
  const auto rename_at = trace.find("rename", fsync_at == std::string::npos ? 0 : fsync_at);
  const auto report_at = trace.find("Zaszyfrowano");
  ASSERT_NE(fsync_at, std::string::npos) << trace;
  ASSERT_NE(rename_at, std::string::npos) << trace;
  ASSERT_NE(report_at, std::string::npos) << trace;
  EXPECT_LT(fsync_at, rename_at);
  EXPECT_LT(rename_at, report_at);
  // The target's own folder, not the working one.
  const std::regex folder_synced("\\n(fsync|fdatasync)\\([0-9]+<" +
                                 std::filesystem::canonical(dir.path() / "sub").string() + ">\\)");
  std::smatch synced;
  const std::string after_rename = trace.substr(rename_at);
  ASSERT_TRUE(std::regex_search(after_rename, synced, folder_synced)) << trace;
  EXPECT_LT(rename_at + static_cast<std::size_t>(synced.position()), report_at) << trace;
  EXPECT_EQ(dir.read("sub/dst"), reference::repeating_xor("data", key, 8));
}

}  // namespace
}  // namespace e2e
