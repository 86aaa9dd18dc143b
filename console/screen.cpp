// SPDX-License-Identifier: MIT
#include "console/screen.hpp"

#include <array>
#include <iostream>
#include <string>

namespace console {

screen::screen(std::ostream& stream, encoding own) : stream_(stream), own_(own) {}

screen& screen::text(std::string_view bytes) {
  if (kind_ == kind::bytes) {
    stream_ << bytes;
    return *this;
  }
  // A text takes no memory on its way to a terminal: "Za mało pamięci." too
  // must show where none is left.
  std::array<char, 2048> room;
  if (const auto size = shown_into(room, bytes, own_, terminal_, role::text))
    show({room.data(), *size});
  else
    show(shown(bytes, own_, terminal_, role::text));
  return *this;
}

screen& screen::name(std::string_view bytes, const std::filesystem::path& system_name) {
  if (kind_ == kind::bytes) {
    stream_ << bytes;
  } else if (kind_ == kind::windows_console) {
    show(shown(name_as_utf8(bytes, system_name), encoding::utf8, encoding::utf8, role::name));
  } else {
    // A terminal reads the names of its system in its own character set.
    show(shown(bytes, terminal_, terminal_, role::name));
  }
  return *this;
}

screen& screen::data(std::span<const char> bytes) {
  const std::string_view view(bytes.data(), bytes.size());
  if (kind_ == kind::bytes) {
    stream_.write(view.data(), static_cast<std::streamsize>(view.size()));
  } else {
    show(shown(view, own_, terminal_, role::data));
  }
  return *this;
}

screen& screen::typed(std::string_view bytes) {
  if (kind_ == kind::bytes) {
    stream_ << bytes;
  } else if (kind_ == kind::windows_console) {
    show(shown(typed_as_utf8(bytes, input_code_page_), encoding::utf8, encoding::utf8, role::data));
  } else {
    show(shown(bytes, terminal_, terminal_, role::data));
  }
  return *this;
}

screen& screen::end_line() {
  text("\n");
  flush();
  return *this;
}

bool screen::flush() { return static_cast<bool>(stream_.flush()) && !failed_; }

void screen::show(std::string_view converted) {
  if (converted.empty()) return;
  deliver(converted);
  // The progress line is taken back with a carriage return: the cursor
  // stands where the line began.
  line_open_ = converted.back() != '\n' && converted.back() != '\r';
  if (same_terminal_ != nullptr) same_terminal_->line_open_ = false;
}

void screen::end_open_line() {
  if (line_open_) end_line();
}

standard_screens::standard_screens(encoding own)
    : out_(screen::standard(std::cout, 1, own)), err_(screen::standard(std::cerr, 2, own)) {
  if (out_.terminal() && err_.terminal() && screen::standard_streams_share_terminal()) {
    out_.same_terminal_ = &err_;
    err_.same_terminal_ = &out_;
  }
}

standard_screens::~standard_screens() {
  out_.end_open_line();
  err_.end_open_line();
}

}  // namespace console
