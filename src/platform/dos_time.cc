// DOS dates, times, attributes and sizes from host values. The DOS date holds
// the years 1980-2107 in seven bits; moments outside are pinned to its ends.
#include "platform/dos_time.h"

#include <sys/stat.h>

#include <algorithm>
#include <limits>

#include "platform/env.h"

namespace cdindex {

DosStamp PackDosStamp(int year, int month, int day, int hour, int minute, int second) {
  // Year field 0, month 1, day 1 and time 0: the earliest stamp the format can hold.
  if (year < 1980) return DosStamp{static_cast<uint16_t>((1 << 5) | 1), 0};
  if (year > 2107)
    return DosStamp{static_cast<uint16_t>((127 << 9) | (12 << 5) | 31),
                    static_cast<uint16_t>((23 << 11) | (59 << 5) | 29)};
  // A leap second of 60 becomes 59 and is stored as 29 (:58); a negative second becomes 0.
  second = std::clamp(second, 0, 59);
  DosStamp stamp;
  // Month and day are masked to their bit widths, with no calendar check. For example, 2024-03-15
  // 14:05:31 gives date (44<<9)|(3<<5)|15 = 22639 and time (14<<11)|(5<<5)|15 = 28847.
  stamp.date = static_cast<uint16_t>(((year - 1980) << 9) | ((month & 0x0F) << 5) | (day & 0x1F));
  stamp.time = static_cast<uint16_t>(((hour & 0x1F) << 11) | ((minute & 0x3F) << 5) |
                                     ((second / 2) & 0x1F));
  return stamp;
}

DosStamp DosStampFromTm(const std::tm& tm) {
  return PackDosStamp(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                      tm.tm_sec);
}

DosStamp DosStampFromTime(time_t seconds) {
  std::tm tm{};
  // When the C library cannot convert the time, the earliest stamp is given.
  if (localtime_r(&seconds, &tm) == nullptr) return PackDosStamp(1980, 1, 1, 0, 0, 0);
  return DosStampFromTm(tm);
}

namespace {

// This division rounds toward negative infinity, where C++ division truncates toward zero.
// FloorDiv(-1, 86400) is -1, so the last second before 1970 falls on day -1, not day 0.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The calendar fields of a count of seconds from 1970-01-01 00:00:00 with no
// zone (proleptic Gregorian calendar).
std::tm CivilTime(int64_t seconds) {
  const int64_t days = FloorDiv(seconds, 86400);
  const int64_t in_day = seconds - days * 86400;
  // Day 0 is shifted to 0000-03-01, so each year ends with February and its leap day; a 400-year
  // era has 146097 days. Traced for seconds 0: z is 719468, era 4, day_of_era 135080, year_of_era
  // 369, day_of_year 306 and mp 10. That gives day 1, month 1 and year 369 + 1600 + 1 = 1970.
  const int64_t z = days + 719468;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t day_of_era = z - era * 146097;
  const int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const int64_t mp = (5 * day_of_year + 2) / 153;
  const int64_t day = day_of_year - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  std::tm tm{};
  tm.tm_year = static_cast<int>(year - 1900);
  tm.tm_mon = static_cast<int>(month - 1);
  tm.tm_mday = static_cast<int>(day);
  tm.tm_hour = static_cast<int>(in_day / 3600);
  tm.tm_min = static_cast<int>(in_day / 60 % 60);
  tm.tm_sec = static_cast<int>(in_day % 60);
  return tm;
}

// The local time of seconds through the C library, and whether the
// arithmetic with its offset gives the same fields.
bool LocalAgrees(time_t seconds, long* offset) {
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) return false;
  // Applying the library's offset by hand must rebuild every field the library gave. Any mismatch,
  // such as in a zone that counts leap seconds, makes the caller skip the cache.
  const std::tm civil = CivilTime(static_cast<int64_t>(seconds) + local.tm_gmtoff);
  *offset = local.tm_gmtoff;
  return civil.tm_year == local.tm_year && civil.tm_mon == local.tm_mon &&
         civil.tm_mday == local.tm_mday && civil.tm_hour == local.tm_hour &&
         civil.tm_min == local.tm_min && civil.tm_sec == local.tm_sec;
}

}  // namespace

LocalStampCache::LocalStampCache()
    : slots_(std::make_unique<std::atomic<uint32_t>[]>(size_t{1} << kSlotBits)) {}

DosStamp LocalStampCache::Stamp(time_t seconds) {
  constexpr uint32_t kKnown = 1u << 15;
  constexpr int64_t kMinuteBias = int64_t{1} << 14;
  constexpr int64_t kDay = 86400;
  // The day's low 14 bits pick a slot and the rest become its tag. Day 19800 goes to slot 3416
  // with era 1, tag 0x00010000.
  const int64_t day = FloorDiv(static_cast<int64_t>(seconds), kDay);
  const int64_t era = day >> kSlotBits;
  // Days beyond some 1.4 million years each way are not kept.
  if (era < -32768 || era > 32767) return DosStampFromTime(seconds);
  std::atomic<uint32_t>& slot = slots_[static_cast<uint64_t>(day) & ((1u << kSlotBits) - 1)];
  const uint32_t tag = static_cast<uint32_t>(static_cast<uint16_t>(era)) << 16;
  uint32_t word = slot.load(std::memory_order_relaxed);
  if ((word & kKnown) == 0 || (word & 0xFFFF0000u) != tag) {
    // Not known for this day yet (or known not to hold: asked again).
    const int64_t begin = day * kDay;
    bool agree = true;
    long offset = 0;
    for (int probe = 0; agree && probe < 5; ++probe) {
      // The probes fall at 0, 6, 12 and 18 hours, and at the day's last second (24 hours clamped
      // to begin + 86399). Each probe must match the arithmetic and the first probe's offset.
      const int64_t moment = std::min(begin + probe * (kDay / 4), begin + kDay - 1);
      long at = 0;
      agree = LocalAgrees(static_cast<time_t>(moment), &at) && (probe == 0 || at == offset);
      offset = at;
    }
    // An offset that is not a whole number of minutes, or that does not fit the 15 biased bits, is
    // never stored. Such a day asks the library every time.
    if (!agree || offset % 60 != 0 || offset / 60 <= -kMinuteBias || offset / 60 >= kMinuteBias)
      return DosStampFromTime(seconds);
    word = tag | kKnown | static_cast<uint32_t>(offset / 60 + kMinuteBias);
    // Tag, flag and offset travel in one atomic word, so a reader never sees a mix of two stores.
    // Relaxed order is used because no other memory is published through the word.
    slot.store(word, std::memory_order_relaxed);
  }
  // The offset is the low 15 bits minus the bias, in seconds. UTC+1 is stored as 60 + 16384 =
  // 16444 and read back as 3600.
  const int64_t offset = (static_cast<int64_t>(word & (kKnown - 1)) - kMinuteBias) * 60;
  return DosStampFromTm(CivilTime(static_cast<int64_t>(seconds) + offset));
}

uint8_t DosAttributesFromMode(const std::string& host_name, mode_t mode) {
  uint8_t attributes = 0;
  if (S_ISDIR(mode))
    attributes |= kAttrDirectory;
  else if (S_ISREG(mode))
    attributes |= kAttrArchive;
  else
    attributes |= kAttrSystem;
  // Only the owner's write bit counts; the group and other bits are not looked at.
  if ((mode & S_IWUSR) == 0) attributes |= kAttrReadOnly;
  if (!host_name.empty() && host_name[0] == '.') attributes |= kAttrHidden;
  return attributes;
}

uint32_t DosSize(int64_t size) {
  if (size < 0) return 0;
  constexpr int64_t kMax = std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(std::min(size, kMax));
}

}  // namespace cdindex
