// SPDX-License-Identifier: MIT
#include "file_cipher/target_writer/standing_windows.hpp"

#include "console/file_identity_windows.hpp"

namespace file_cipher {
namespace {

LARGE_INTEGER change_time_of(HANDLE h) {
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) return {};
  return basic.ChangeTime;
}

}  // namespace

void standing::look(const std::filesystem::path& path, target_facts& facts) {
  path_ = path;
  if (names_a_pipe(path)) {
    if (!WaitNamedPipeW(path.c_str(), 1) && GetLastError() != ERROR_SEM_TIMEOUT)
      facts.open_error = last_error();
    else
      facts.kind = target_kind::stream;
    return;
  }
  probe_.reset(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (probe_) {
    look_at_file(facts);
    return;
  }
  // Only "file not found" and "path not found" mean that nothing is there.
  facts.open_error = last_error();
  const DWORD attributes = GetFileAttributesW(path.c_str());
  facts.dangling_link = facts.open_error == std::errc::no_such_file_or_directory &&
                        attributes != INVALID_FILE_ATTRIBUTES &&
                        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

void standing::look_again(target_facts& facts) {
  if (facts.absent()) {
    real_ = long_full_name(path_);
    if (real_.empty()) facts.make_error = last_error();
    return;
  }
  if (facts.kind == target_kind::stream) return;
  facts = {};
  look_at_file(facts);
  facts.asked_about = leads_to(path_);
}

// What the opened file is.
void standing::look_at_file(target_facts& facts) {
  if (GetFileType(probe_.get()) != FILE_TYPE_DISK) {
    facts.kind = target_kind::stream;
    return;
  }
  if (!GetFileInformationByHandle(probe_.get(), &info_)) {
    facts.open_error = last_error();
    return;
  }
  change_time_ = change_time_of(probe_.get());
  facts.kind = (info_.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? target_kind::directory
                                                                        : target_kind::regular;
  facts.links = info_.nNumberOfLinks;
  // Where the system gives no final name (a long name in a deep folder),
  // the name as given, in full.
  real_ = final_name(probe_.get());
  if (real_.empty()) real_ = long_full_name(path_);
  facts.named = !real_.empty();
  if (facts.kind == target_kind::regular) {
    // Read-only, or an access list that denies writing: asked of the system
    // by opening it for writing, which writes nothing.
    const handle writable(CreateFileW(facts.named ? real_.c_str() : path_.c_str(), GENERIC_WRITE,
                                      share_all, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                      nullptr));
    facts.writable = writable && (info_.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0;
  }
}

bool standing::leads_to(const std::filesystem::path& name) const {
  const handle now(CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return now && is_the_file(now.get());
}

// Where the volume is not told (Wine gives 0 for some), the same id on
// another volume is another file: what else can tell them apart is asked.
bool standing::is_the_file(HANDLE other) const {
  BY_HANDLE_FILE_INFORMATION found{};
  return GetFileInformationByHandle(other, &found) && same_file(found, info_) &&
         console::compare(other, probe_.get()) != console::sameness::different;
}

bool standing::unchanged() const {
  BY_HANDLE_FILE_INFORMATION now{};
  if (!GetFileInformationByHandle(probe_.get(), &now)) return false;
  return same_file(now, info_) && now.dwFileAttributes == info_.dwFileAttributes &&
         now.nFileSizeHigh == info_.nFileSizeHigh && now.nFileSizeLow == info_.nFileSizeLow &&
         now.nNumberOfLinks == info_.nNumberOfLinks &&
         CompareFileTime(&now.ftLastWriteTime, &info_.ftLastWriteTime) == 0 &&
         change_time_of(probe_.get()).QuadPart == change_time_.QuadPart;
}

result<> standing::last_look(bool own_name) const {
  if (!leads_to(path_) || (own_name && !leads_to(real_)) || !unchanged())
    return writer_error::changed;
  return {};
}

}  // namespace file_cipher
