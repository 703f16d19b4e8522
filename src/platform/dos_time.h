// DOS packed dates and times, attribute bytes and sizes for host files.
//
// Pure helpers over the fields of a broken-down time and of stat(); only
// DosStampFromTime reads the host's local time zone. They never touch the
// file system.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>

namespace cdindex {

struct DosStamp {
  uint16_t date = 0;  // day bits 0-4, month 5-8, year-1980 9-15
  uint16_t time = 0;  // seconds/2 bits 0-4, minutes 5-10, hours 11-15
  bool operator==(const DosStamp&) const = default;
};

// The packed date and time of a calendar moment given as year, month (1-12),
// day, hour, minute, second. Seconds are halved (14:05:31 -> 14:05:30). A
// moment before 1980-01-01 gives 1980-01-01 00:00:00, one after 2107-12-31
// gives 2107-12-31 23:59:58. Fields outside their range are kept to the bits
// of their place (a leap second counts as 59).
DosStamp PackDosStamp(int year, int month, int day, int hour, int minute, int second);

// The same from a broken-down time (tm_year counts from 1900, tm_mon from 0).
DosStamp DosStampFromTm(const std::tm& tm);

// The modification time of a host file in the local time zone.
DosStamp DosStampFromTime(time_t seconds);

// DosStampFromTime for many times in a row (a walk's files), the same
// results without asking the C library (which takes a process-wide lock) for
// each: the local time zone's offset from UTC is asked once for each six
// hours of time met, at their first and last second, and used for the
// times between only when both agree and give exactly what the arithmetic
// gives (no change of offset in between: changes are months apart; a zone
// that counts leap seconds never agrees, and every time of it is asked for).
// One per thread; the time zone must not change while it is used.
class LocalStampCache {
 public:
  DosStamp Stamp(time_t seconds);

 private:
  struct Slot {
    int64_t span = INT64_MIN;  // seconds / kSpan, floored
    int32_t offset = 0;        // seconds east of UTC throughout the span
    bool known = false;        // the offset holds throughout the span
  };
  static constexpr int64_t kSpan = 6 * 3600;
  Slot slots_[512];
};

// The attribute byte of a host entry from its name and st_mode: directory
// 0x10; a regular file 0x20 (archive); anything else system 0x04; read-only
// 0x01 when the owner may not write; hidden 0x02 when the name begins with
// a dot.
uint8_t DosAttributesFromMode(const std::string& host_name, mode_t mode);

// A file size as a 32-bit DOS size: negative counts as 0, anything above
// 4,294,967,295 as 4,294,967,295.
uint32_t DosSize(int64_t size);

}  // namespace cdindex
