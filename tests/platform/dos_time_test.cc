// Tests of DOS packed dates and times, attributes and sizes from host values.
#include "platform/dos_time.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "platform/env.h"

namespace cdindex {
namespace {

// Packs the year from 1980 into bits 9 to 15, the month into bits 5 to 8 and the day into bits 0
// to 4; Date(1980, 1, 1) gives 32 | 1 = 0x0021, the first-moment value used below.
uint16_t Date(int year, int month, int day) {
  return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
// Hour goes in bits 11 to 15, minute in bits 5 to 10 and seconds halved in bits 0 to 4; Time(23,
// 59, 58) gives 0xB800 | 0x760 | 29 = 0xBF7D.
uint16_t Time(int hour, int minute, int second) {
  return static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

// Expected values are built with the helpers above, so each case checks PackDosStamp against the
// bit layout, and out-of-range years against the fixed first and last stamps.
TEST(DosTimeTest, PacksAndClamps) {
  struct Case {
    int y, mo, d, h, mi, s;
    uint16_t date, time;
  };
  const Case cases[] = {
      {1995, 3, 7, 14, 5, 30, Date(1995, 3, 7), Time(14, 5, 30)},
      {1995, 3, 7, 14, 5, 31, Date(1995, 3, 7), Time(14, 5, 30)},  // seconds halved
      {1996, 12, 31, 23, 59, 59, Date(1996, 12, 31), Time(23, 59, 58)},
      {1980, 1, 1, 0, 0, 0, 0x0021, 0x0000},
      {1979, 12, 31, 23, 59, 59, 0x0021, 0x0000},  // before 1980: its first moment
      {1970, 1, 1, 0, 0, 0, 0x0021, 0x0000},
      {2107, 12, 31, 23, 59, 59, 0xFF9F, 0xBF7D},  // the last moment
      {2108, 1, 1, 0, 0, 0, 0xFF9F, 0xBF7D},       // after 2107: pinned to the last
      {2000, 1, 1, 8, 0, 0, Date(2000, 1, 1), Time(8, 0, 0)},
      {1999, 12, 31, 0, 0, 1, Date(1999, 12, 31), 0},
      {2024, 2, 29, 12, 34, 56, Date(2024, 2, 29), Time(12, 34, 56)},
      {2024, 6, 30, 23, 59, 60, Date(2024, 6, 30), Time(23, 59, 58)},  // leap second
  };
  for (const Case& c : cases) {
    const DosStamp stamp = PackDosStamp(c.y, c.mo, c.d, c.h, c.mi, c.s);
    EXPECT_EQ(stamp.date, c.date) << c.y << "-" << c.mo << "-" << c.d;
    EXPECT_EQ(stamp.time, c.time) << c.h << ":" << c.mi << ":" << c.s;
  }
}

// std::tm counts years from 1900 and months from 0, so 95 and 2 mean March 1995; the odd second 31
// must come out as 30.
TEST(DosTimeTest, BrokenDownTime) {
  std::tm tm{};
  tm.tm_year = 95;
  tm.tm_mon = 2;
  tm.tm_mday = 7;
  tm.tm_hour = 14;
  tm.tm_min = 5;
  tm.tm_sec = 31;
  EXPECT_EQ(DosStampFromTm(tm), (DosStamp{Date(1995, 3, 7), Time(14, 5, 30)}));
}

// Sets TZ for the life of the object.
class ScopedTimeZone {
 public:
  // Saves the current TZ before overriding it; tzset makes the C library re-read TZ, or local-time
  // calls would keep the old zone.
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = getenv("TZ")) old_ = old, had_ = true;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (had_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  // Keeps the previous TZ value, meaningful only when had_ is set.
  std::string old_;
  // Tells an unset TZ apart from one that was set, so the destructor unsets rather than writing
  // back an empty value.
  bool had_ = false;
};

TEST(DosTimeTest, ModificationTimeInLocalTime) {
  const time_t moment = 794585131;  // 1995-03-07 14:05:31 UTC
  {
    ScopedTimeZone utc("UTC0");
    EXPECT_EQ(DosStampFromTime(moment), (DosStamp{Date(1995, 3, 7), Time(14, 5, 30)}));
  }
  {
    // In POSIX TZ strings the offset is subtracted from local time to get UTC, so "-3" means three
    // hours ahead.
    ScopedTimeZone east("XST-3");  // three hours ahead of UTC
    EXPECT_EQ(DosStampFromTime(moment), (DosStamp{Date(1995, 3, 7), Time(17, 5, 30)}));
  }
  ScopedTimeZone utc("UTC0");
  // Time 0 is in 1970, before the DOS range, so it clamps to the first moment.
  EXPECT_EQ(DosStampFromTime(0), (DosStamp{0x0021, 0}));
  EXPECT_EQ(DosStampFromTime(4354819200), (DosStamp{0xFF9F, 0xBF7D}));  // 2108-01-01
}

// The cache gives what the C library gives, in zones with and without
// daylight saving time, offsets of half and quarter hours, changes at odd
// moments, and (where the zone files are installed) leap seconds: for
// times at random and for every few minutes through two years with changes.
TEST(DosTimeTest, LocalStampCacheGivesWhatTheLibraryGives) {
  std::vector<std::string> zones = {"UTC0",
                                    "CET-1CEST,M3.5.0,M10.5.0/3",
                                    "EST5EDT,M3.2.0,M11.1.0",
                                    "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0",
                                    "<+0545>-5:45",
                                    "XST3XDT,M3.2.0/2:37,M11.1.0/1:13"};
  // Zone files are added only when readable, so the test still runs on hosts without them.
  for (const char* file : {"right/UTC", "Europe/Berlin", "Australia/Lord_Howe"})
    if (access(("/usr/share/zoneinfo/" + std::string(file)).c_str(), R_OK) == 0)
      zones.push_back(file);
  std::mt19937_64 random(5);
  for (const std::string& zone : zones) {
    SCOPED_TRACE(zone);
    ScopedTimeZone scoped(zone.c_str());
    LocalStampCache cache;
    std::vector<time_t> times;
    // Random times from -500,000,000 up to just under 4,500,000,000 seconds, reaching past both
    // ends of the DOS range.
    for (int i = 0; i < 40000; ++i)
      times.push_back(static_cast<time_t>(random() % 5'000'000'000ULL) - 500'000'000);
    // A step of 613 seconds over two leap-sized years gives about 103,000 samples, each landing at
    // a different offset within the minute.
    for (time_t t = 1'293'840'000; t < 1'293'840'000 + 2 * 366 * 86400; t += 613) times.push_back(t);
    times.push_back(0);
    times.push_back(-1);
    times.push_back(4354819200);
    // Every mismatch is counted, but only the first five are reported, to keep the output short.
    int differences = 0;
    for (const time_t t : times) {
      if (cache.Stamp(t) != DosStampFromTime(t) && ++differences <= 5)
        ADD_FAILURE() << "time " << t;
    }
    EXPECT_EQ(differences, 0);
  }
}

TEST(DosTimeTest, AttributesFromMode) {
  struct Case {
    const char* name;
    mode_t mode;
    uint8_t attributes;
  };
  // A regular file gets the archive bit, read-only depends on the owner's write bit alone, a
  // leading dot adds hidden, and special files get system instead of archive.
  const Case cases[] = {
      {"FILE.TXT", S_IFREG | 0644, kAttrArchive},
      {"FILE.TXT", S_IFREG | 0444, kAttrArchive | kAttrReadOnly},
      {"FILE.TXT", S_IFREG | 0466, kAttrArchive | kAttrReadOnly},  // owner may not write
      {"FILE.TXT", S_IFREG | 0200, kAttrArchive},
      {"DIR", S_IFDIR | 0755, kAttrDirectory},
      {"DIR", S_IFDIR | 0555, kAttrDirectory | kAttrReadOnly},
      {".hidden", S_IFREG | 0644, kAttrArchive | kAttrHidden},
      {".git", S_IFDIR | 0755, kAttrDirectory | kAttrHidden},
      {"fifo", S_IFIFO | 0644, kAttrSystem},
      {"socket", S_IFSOCK | 0755, kAttrSystem},
      {"dev", S_IFBLK | 0660, kAttrSystem},
      {".dev", S_IFCHR | 0440, kAttrSystem | kAttrHidden | kAttrReadOnly},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DosAttributesFromMode(c.name, c.mode), c.attributes)
        << c.name << " mode " << std::oct << c.mode;
}

TEST(DosTimeTest, SizesCappedAt32Bits) {
  // Negative sizes map to 0 and anything above 2^32 - 1 is pinned to 4294967295.
  const std::pair<int64_t, uint32_t> cases[] = {
      {0, 0},
      {1234, 1234},
      {4294967295LL, 4294967295u},
      {4294967296LL, 4294967295u},
      {int64_t{1} << 40, 4294967295u},
      {-1, 0},
  };
  for (const auto& [size, expected] : cases) EXPECT_EQ(DosSize(size), expected) << size;
}

}  // namespace
}  // namespace cdindex
