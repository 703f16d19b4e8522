// DOS packed dates and times, attribute bytes and sizes for host files.
//
// Pure helpers over the fields of a broken-down time and of stat(); only
// DosStampFromTime reads the host's local time zone. They never touch the
// file system.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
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
// each: the local time zone's offset from UTC is asked once for each day of
// time met (UTC days), at five moments six hours apart from its first to its
// last second, and used for the whole day only when all five agree and give
// exactly what the arithmetic gives. (In the time zone database changes of
// offset are at least four days apart; a zone that counts leap seconds never
// agrees with the arithmetic, and every time of it is asked for.)
// Shared by any number of threads (what it learns is kept in atomic words);
// the time zone must not change while it is used.
class LocalStampCache {
 public:
  LocalStampCache();
  DosStamp Stamp(time_t seconds);

 private:
  // A slot: bits 31-16 the day (seconds / 86,400, floored) shifted right by
  // kSlotBits, bit 15 set when the slot is filled and the offset holds
  // throughout the day, bits 14-0 the offset in minutes plus 2^14. Small,
  // so that it stays in the processor's cache.
  static constexpr int kSlotBits = 14;  // 16,384 days: 44 years without a clash
  std::unique_ptr<std::atomic<uint32_t>[]> slots_;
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
