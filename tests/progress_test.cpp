// SPDX-License-Identifier: MIT
#include "console/progress.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace console {
namespace {

constexpr std::uint64_t KiB = 1024;
constexpr std::uint64_t MiB = 1024 * KiB;
constexpr std::uint64_t GiB = 1024 * MiB;

TEST(Progress, SizesHaveADecimalCommaAndNeverRoundUp) {
  // The digit after the comma is cut, not rounded: MiB - 1 is 1023.999 KiB and shows as 1023,9. 3
  // * MiB / 10 truncates to 314572, under 0.3 MiB by 0.8 byte; the added byte makes it 28,3 rather
  // than 28,2. GiB is the largest unit: 5 TiB shows as 5120,0 GiB, and UINT64_MAX as its
  // 17179869183.99 GiB cut to one digit.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {KiB, "1,0 KiB"},
      {KiB + KiB / 2, "1,5 KiB"},
      {MiB - 1, "1023,9 KiB"},
      {MiB, "1,0 MiB"},
      {28 * MiB + 3 * MiB / 10 + 1, "28,3 MiB"},
      {GiB - 1, "1023,9 MiB"},
      {4 * GiB, "4,0 GiB"},
      {5 * 1024 * GiB, "5120,0 GiB"},
      {UINT64_MAX, "17179869183,9 GiB"},
  };
  for (const auto& [bytes, shown] : cases) EXPECT_EQ(size_text(bytes), shown) << bytes;
}

TEST(Progress, TimesLeft) {
  // Under a minute only seconds, under an hour minutes and seconds, from an hour hours and minutes
  // with the seconds dropped: 7530 s is 2 h 5 min 30 s and shows as 2 h 5 min.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 s"},          {59, "59 s"},          {60, "1 min 0 s"},
      {92, "1 min 32 s"},  {3599, "59 min 59 s"}, {3600, "1 h 0 min"},
      {7530, "2 h 5 min"},
  };
  for (const auto& [seconds, shown] : cases) EXPECT_EQ(duration_text(seconds), shown) << seconds;
}

TEST(Progress, Lines) {
  // The three texts go before the done size, between done and total, and before the time left.
  const progress_texts texts{"done ", " of ", ", left "};
  struct line_case {
    const char* name;
    std::uint64_t done = 0;
    std::optional<std::uint64_t> total{};
    // Eight seconds unless a case says otherwise; 1,5 GiB over it is 192,0 MiB/s.
    std::chrono::milliseconds elapsed{8000};
    std::string line;
  };
  // Worked through: 2,5 GiB left at 192 MiB/s is 13,3 s, shown as 14; 1,5 of 4 GiB is 37,5%, shown
  // as 37. In the slow case 300000000 bytes over 10 s is 28,6 MiB/s, and the 429196729600 bytes
  // left take 14306,6 s, rounded up to 3 h 58 min. Past the total, percentage and time left go, as
  // with no total.
  const line_case cases[] = {
      {.name = "a known size: percentage cut off, time left rounded up",
       .done = GiB + GiB / 2,
       .total = 4 * GiB,
       .line = "done 1,5 GiB of 4,0 GiB (37%), 192,0 MiB/s, left 14 s"},
      {.name = "unknown size: bytes and rate only",
       .done = GiB + GiB / 2,
       .line = "done 1,5 GiB, 192,0 MiB/s"},
      {.name = "a source grown past its size counts as unknown",
       .done = 5 * GiB,
       .total = 4 * GiB,
       .elapsed = std::chrono::milliseconds(10000),
       .line = "done 5,0 GiB, 512,0 MiB/s"},
      {.name = "all done",
       .done = 4 * GiB,
       .total = 4 * GiB,
       .line = "done 4,0 GiB of 4,0 GiB (100%), 512,0 MiB/s, left 0 s"},
      {.name = "nothing yet: no rate to tell the time left by",
       .total = MiB,
       .line = "done 0 B of 1,0 MiB (0%), 0 B/s"},
      {.name = "a slow device: 30 MB/s, hours left",
       .done = 300'000'000,
       .total = 400 * GiB,
       .elapsed = std::chrono::milliseconds(10000),
       .line = "done 286,1 MiB of 400,0 GiB (0%), 28,6 MiB/s, left 3 h 58 min"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(progress_line(texts, c.done, c.total, c.elapsed), c.line) << c.name;
}

// Where a line begins once the terminal has rewrapped it: rows above the
// cursor's. tmux puts the cursor after a row the line fills at that row's
// end; a Windows console tells where it is.
TEST(Progress, RowsAboveAfterARewrap) {
  struct rows_case {
    const char* name;
    std::size_t drawn;
    std::size_t width;
    std::optional<std::size_t> cursor_column{};
    std::size_t rows;
  };
  // Without a column, a line that ends exactly at a row's end leaves the cursor on that row, so 40
  // columns at width 20 give one row above and 61 give three. A told column counts whole rows back
  // from it: 33 drawn with the cursor at column 13 leave 20 columns, one row; 10 drawn with the
  // cursor at 15 give none.
  const rows_case cases[] = {
      {.name = "nothing drawn", .drawn = 0, .width = 20, .rows = 0},
      {.name = "the line fits", .drawn = 33, .width = 120, .rows = 0},
      {.name = "the line fills its row", .drawn = 20, .width = 20, .rows = 0},
      {.name = "one column more", .drawn = 21, .width = 20, .rows = 1},
      {.name = "two rows, the second full", .drawn = 40, .width = 20, .rows = 1},
      {.name = "three rows and one column", .drawn = 61, .width = 20, .rows = 3},
      {.name = "one column wide", .drawn = 5, .width = 1, .rows = 4},
      {.name = "no width known", .drawn = 5, .width = 0, .rows = 0},
      {.name = "told: the cursor on the row after two full ones",
       .drawn = 40,
       .width = 20,
       .cursor_column = 0,
       .rows = 2},
      {.name = "told: 13 columns into the second row",
       .drawn = 33,
       .width = 20,
       .cursor_column = 13,
       .rows = 1},
      {.name = "told: a cursor moved past the line",
       .drawn = 10,
       .width = 20,
       .cursor_column = 15,
       .rows = 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(rows_above(c.drawn, c.width, c.cursor_column), c.rows) << c.name;
}

}  // namespace
}  // namespace console
