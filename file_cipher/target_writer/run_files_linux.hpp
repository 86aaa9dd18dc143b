// SPDX-License-Identifier: MIT
#pragma once

#include <string>

#include "file_cipher/target_writer/in_place.hpp"
#include "file_cipher/target_writer/left_file.hpp"
#include "file_cipher/target_writer/result.hpp"
#include "file_cipher/target_writer/system_linux.hpp"

// Every file a run makes is one of these: the new file that takes the
// target's place, the staged output of a copy in place, the journal of the
// target's old bytes. Each is made without a name where the file system
// allows it (O_TMPFILE), so that not even a kill can leave it behind; a name
// one has is removed when the object goes, or by an ending signal, unless it
// was kept; and a name is removed only while it still holds the run's file.
namespace file_cipher {

class own_file {
 public:
  // What is kept is told in `told`.
  explicit own_file(left_files& told) : told_(told) {}
  ~own_file() { (void)remove(); }
  own_file(const own_file&) = delete;
  own_file& operator=(const own_file&) = delete;

  // Made in `folder`, readable and writable by its owner only: without a
  // name where the file system allows it (O_TMPFILE), else under a name
  // `stem` + "-" + six letters. A folder that is append-only gets no name,
  // which could never be removed again (EPERM).
  result<> make(int folder, const std::string& stem);
  // The same beside the target (`folder`, -1 for none) where that folder
  // allows it, else where temporary files go: $TMPDIR, then /tmp.
  result<> make_somewhere(int folder, const std::string& stem);
  // A name for a file made without one.
  result<> give_name();
  // A name that lasts, `stem` + "-" + six letters, for a file that is whole
  // and on the disk: no ending signal removes it.
  result<> publish(const std::string& stem);
  // The file under `name` in its folder, never over a file that stands
  // there (EEXIST): the name is no longer the run's to remove.
  result<> take_name(const std::string& name);
  // The name goes now, if it still holds this file (EEXIST where it holds
  // another, which stays).
  result<> remove();
  // The name stays where it is, and is told as holding `what`.
  void keep(left_file::holding what);
  // The name goes; where it cannot, it stays and is told as holding `what`.
  // A name that holds another party's file by now is theirs, and untold.
  void discard(left_file::holding what = left_file::holding::own_file);
  // The name is the target's now.
  void forget_name();
  // `name` in the file's folder is left holding `what`, and is told.
  void tell(left_file::holding what, const std::string& name);

  [[nodiscard]] int fd() const { return fd_.get(); }
  [[nodiscard]] int folder() const { return folder_; }
  [[nodiscard]] bool named() const { return !name_.empty(); }
  [[nodiscard]] const std::string& name() const { return name_; }

 private:
  enum class naming { only_name, beside_old };
  // The file under `name` in its folder, replacing nothing: linked through
  // the kernel's link to it, its temporary name, if any, still there
  // (`beside_old`); on a file system without hard links, its temporary name
  // renamed, and `changed` where that name holds another party's file.
  result<naming> name_as(const char* name);
  template <typename Create>
  result<> name_with(const std::string& stem, bool lasting, Create create);

  left_files& told_;
  descriptor fd_;
  descriptor own_folder_;  // $TMPDIR or /tmp, where it went there
  int folder_ = -1;
  std::string stem_;
  std::string name_;
  int slot_ = -1;  // in the names an ending signal removes
};

// The journal of a copy in place, beside the target (`folder`, -1 for none)
// where that folder allows it, else where temporary files go. It is written
// without a name (or under a temporary one), and gets its lasting name,
// `stem` + "-old-" + six letters, only once it is whole and on the disk: a
// journal under that name always holds the whole of the old bytes.
class journal_file final : public journal {
 public:
  journal_file(left_files& told, int folder, std::string stem)
      : file_(told), folder_(folder), stem_(std::move(stem)) {}

  result<> make() override;
  file_at& file() override { return view_; }
  result<> flush() override;
  void discard(left_file::holding what) override { file_.discard(what); }
  void keep(left_file::holding what) override { file_.keep(what); }

 private:
  own_file file_;
  int folder_;
  std::string stem_;
  fd_file view_{-1};
};

}  // namespace file_cipher
