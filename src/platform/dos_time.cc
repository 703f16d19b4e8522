// DOS dates, times, attributes and sizes from host values. The DOS date holds
// the years 1980-2107 in seven bits; moments outside are pinned to its ends.
#include "platform/dos_time.h"

#include <sys/stat.h>

#include <algorithm>
#include <limits>

#include "platform/env.h"

namespace cdindex {

DosStamp PackDosStamp(int year, int month, int day, int hour, int minute, int second) {
  if (year < 1980) return DosStamp{static_cast<uint16_t>((1 << 5) | 1), 0};
  if (year > 2107)
    return DosStamp{static_cast<uint16_t>((127 << 9) | (12 << 5) | 31),
                    static_cast<uint16_t>((23 << 11) | (59 << 5) | 29)};
  second = std::clamp(second, 0, 59);
  DosStamp stamp;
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
  if (localtime_r(&seconds, &tm) == nullptr) return PackDosStamp(1980, 1, 1, 0, 0, 0);
  return DosStampFromTm(tm);
}

uint8_t DosAttributesFromMode(const std::string& host_name, mode_t mode) {
  uint8_t attributes = 0;
  if (S_ISDIR(mode))
    attributes |= kAttrDirectory;
  else if (S_ISREG(mode))
    attributes |= kAttrArchive;
  else
    attributes |= kAttrSystem;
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
