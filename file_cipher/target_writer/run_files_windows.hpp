// SPDX-License-Identifier: MIT
#pragma once

#include <filesystem>
#include <string>

#include "file_cipher/target_writer/in_place.hpp"
#include "file_cipher/target_writer/left_file.hpp"
#include "file_cipher/target_writer/result.hpp"
#include "file_cipher/target_writer/system_windows.hpp"

// Every file a run makes on Windows is one of these: the new file that
// takes the target's place, the staged output of a copy in place, the
// journal of the target's old bytes. A file has a name from the start; one
// not kept is removed when the object goes, or by the console's control
// handler at Ctrl+C, Ctrl+Break or a closed window, and a file this run
// holds open is removed through its own handle, never by a name that may
// hold another's file by then.
namespace file_cipher {

class own_file {
 public:
  // What is kept is told in `told`.
  explicit own_file(left_files& told) : told_(told) {}
  ~own_file() { (void)remove(); }
  own_file(const own_file&) = delete;
  own_file& operator=(const own_file&) = delete;

  // Made in `folder` as `.<base>.<process>-<tick>.file_cipher`, opened by
  // the program alone and shared for deletion only.
  result<> make(const std::filesystem::path& folder, const std::wstring& base);
  // The same in `folder` where it allows that, else in the temporary folder.
  result<> make_somewhere(const std::filesystem::path& folder, const std::wstring& base);
  // A lasting name in its folder from `stem`, through its own handle, for a
  // file that is whole and on the disk: no control handler removes it.
  result<> publish(const std::wstring& stem);
  // Closed before it is moved: false when closing reported a failure.
  bool close() { return file_.close(); }
  // The file goes: through its handle while it is open, else by its name.
  result<> remove();
  // The name stays, and is told as holding `what`.
  void keep(left_file::holding what);
  // The file goes; where it cannot, its name stays and is told as holding
  // `what`.
  void discard(left_file::holding what = left_file::holding::own_file) {
    if (!remove()) keep(what);
  }
  // The name is the target's now.
  void forget_name();

  [[nodiscard]] HANDLE get() const { return file_.get(); }
  [[nodiscard]] const std::filesystem::path& name() const { return name_; }
  [[nodiscard]] std::filesystem::path folder() const { return name_.parent_path(); }

 private:
  handle file_;
  std::filesystem::path name_;
  int slot_ = -1;  // in the names the control handler removes
  left_files& told_;
};

// The staged output of a copy in place: in `folder` where it allows that,
// else in the temporary folder; the system removes it when it is closed,
// however the program ends.
result<> make_stage(const std::filesystem::path& folder, handle& stage);

// The journal of a copy in place, beside the target (`target`, its full
// name) where its folder allows it, else in the temporary folder. It is
// written under a temporary name, and gets its lasting name,
// `.<name>.file_cipher-old-<process>-<tick>`, only once it is whole and on
// the disk: a journal under that name always holds the whole of the old
// bytes.
class journal_file final : public journal {
 public:
  journal_file(left_files& told, std::filesystem::path target)
      : file_(told), target_(std::move(target)) {}

  result<> make() override;
  file_at& file() override { return view_; }
  result<> flush() override;
  void discard(left_file::holding what) override { file_.discard(what); }
  void keep(left_file::holding what) override { file_.keep(what); }

 private:
  own_file file_;
  std::filesystem::path target_;
  handle_file view_{INVALID_HANDLE_VALUE};
};

}  // namespace file_cipher
