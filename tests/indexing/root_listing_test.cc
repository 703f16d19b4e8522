// The root listing lines and the DOS date and time texts, as tables of cases.
#include "indexing/root_listing.h"

#include <gtest/gtest.h>

#include "support/fake_env.h"

namespace cdindex {
namespace {

struct LineCase {
  DirEntry entry;
  std::string line;
};

// Each case gives the exact bytes expected: the name, then the size only when the 0x10 attribute
// bit is clear, then the date, the time and CR LF, with no separators. A file of size 0 still
// prints "0", as OLD shows, while RO (0x11) prints no 4096. The seconds go in two-second steps, so
// 23:59:59 comes out as 58.
TEST(RootListingTest, LineBytes) {
  const LineCase cases[] = {
      {{"README.TXT", 0x20, DosDate(1995, 3, 7), DosTime(14, 5, 30), 1234},
       "README.TXT123403/07/9514:05:30\r\n"},
      {{"DATA", 0x10, DosDate(1996, 12, 31), DosTime(23, 59, 58), 0}, "DATA12/31/9623:59:58\r\n"},
      {{"NEW.DOC", 0x20, DosDate(2001, 1, 2), DosTime(8, 0, 0), 5}, "NEW.DOC501/02/200108:00:00\r\n"},
      {{"OLD", 0x21, DosDate(1980, 1, 1), DosTime(0, 0, 0), 0}, "OLD001/01/8000:00:00\r\n"},
      {{"LAST.DAT", 0x20, DosDate(1999, 12, 31), DosTime(23, 59, 59), 7}, "LAST.DAT712/31/9923:59:58\r\n"},
      {{"Y2K", 0x20, DosDate(2000, 1, 1), DosTime(0, 0, 2), 9}, "Y2K901/01/200000:00:02\r\n"},
      {{"FAR", 0x20, DosDate(2107, 12, 31), DosTime(23, 59, 58), 1}, "FAR112/31/210723:59:58\r\n"},
      // Sizes are unsigned 32-bit values, never printed negative.
      {{"BIG.ISO", 0x20, DosDate(1995, 3, 7), DosTime(14, 5, 30), 4294967295u},
       "BIG.ISO429496729503/07/9514:05:30\r\n"},
      {{"EMPTY.TXT", 0x20, DosDate(1995, 3, 7), DosTime(14, 5, 30), 0},
       "EMPTY.TXT003/07/9514:05:30\r\n"},
      // A read-only directory is still a directory: no size.
      {{"RO", 0x11, DosDate(1995, 3, 7), DosTime(14, 5, 30), 4096}, "RO03/07/9514:05:30\r\n"},
  };
  // The entry name in the failure message shows which case broke.
  for (const LineCase& c : cases) {
    EXPECT_EQ(RootListingLine(c.entry), c.line) << c.entry.name;
  }
}

struct DateCase {
  int year, month, day;
  std::string root_text;
  std::string index_text;
};

// The root text has a two-digit year up to 1999, such as 03/07/95, and four digits from 2000, such
// as 01/01/2000. The index text is always YYYYMMDD. Year 2107 is the highest a DOS date can hold:
// 1980 plus 127.
TEST(RootListingTest, DateTexts) {
  const DateCase cases[] = {
      {1980, 1, 1, "01/01/80", "19800101"},    {1995, 3, 7, "03/07/95", "19950307"},
      {1999, 12, 31, "12/31/99", "19991231"},  {2000, 1, 1, "01/01/2000", "20000101"},
      {2001, 1, 2, "01/02/2001", "20010102"},  {2026, 10, 9, "10/09/2026", "20261009"},
      {2107, 12, 31, "12/31/2107", "21071231"},
  };
  for (const DateCase& c : cases) {
    // Packing each date and reading back its year, month and day checks the packing and unpacking
    // against each other.
    uint16_t packed = DosDate(c.year, c.month, c.day);
    EXPECT_EQ(RootDateText(packed), c.root_text) << c.year << "-" << c.month << "-" << c.day;
    EXPECT_EQ(IndexDateText(packed), c.index_text) << c.year << "-" << c.month << "-" << c.day;
    EXPECT_EQ(DosYear(packed), c.year);
    EXPECT_EQ(DosMonth(packed), c.month);
    EXPECT_EQ(DosDay(packed), c.day);
  }
}

// The seconds are stored halved, so 14:05:31 prints as :30. 0xFFFF holds hour bits 31, minute bits
// 63 and second bits 31, and 31 times 2 gives 62.
TEST(RootListingTest, TimeTexts) {
  const struct {
    uint16_t packed;
    std::string text;
  } cases[] = {
      {DosTime(0, 0, 0), "00:00:00"},     {DosTime(14, 5, 30), "14:05:30"},
      {DosTime(14, 5, 31), "14:05:30"},   {DosTime(23, 59, 58), "23:59:58"},
      {DosTime(9, 7, 4), "09:07:04"},     {0xFFFF, "31:63:62"},  // out of range, printed as the bits give
  };
  // The packed value is shown in hex, so the bad bit field can be read off directly.
  for (const auto& c : cases) EXPECT_EQ(RootTimeText(c.packed), c.text) << std::hex << c.packed;
}

}  // namespace
}  // namespace cdindex
