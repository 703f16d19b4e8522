// libFuzzer target for the root listing line and the DOS date and time texts,
// and for the packing of host times, attributes and sizes into DOS values.
//
// The input gives a directory entry (name, attribute byte, packed date and
// time, size) and a calendar moment, a file mode and a 64-bit size. Checked:
// the line is the name, the size for a file only, "MM/DD/YY" or "MM/DD/YYYY",
// "HH:MM:SS", CR LF, all fields as the bits give them; the index date is
// eight digits; a moment in range packs and reads back (seconds halved), one
// outside is pinned to the ends of the DOS range; sizes cap at 32 bits.
// Relies on root_listing.h and dos_time.h only; reads no file system.

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "indexing/root_listing.h"
#include "platform/dos_time.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "root_listing_fuzz: %s: [%s]\n", what, detail.c_str());
  std::abort();
}

// Takes bytes from the front of the input; zeros once it is used up.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  template <typename T>
  T Take() {
    T value{};
    uint8_t bytes[sizeof(T)] = {};
    for (size_t i = 0; i < sizeof(T) && pos_ < size_; ++i) bytes[i] = data_[pos_++];
    std::memcpy(&value, bytes, sizeof(T));
    return value;
  }
  std::string Rest(size_t most) {
    std::string text;
    while (pos_ < size_ && text.size() < most) text.push_back(static_cast<char>(data_[pos_++]));
    return text;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

std::string TwoDigits(int value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", value);
  return text;
}

bool AllDigits(const std::string& text) {
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return !text.empty();
}

void CheckTexts(uint16_t date, uint16_t time) {
  const int year = 1980 + (date >> 9), month = (date >> 5) & 0x0F, day = date & 0x1F;
  if (cdindex::DosYear(date) != year || cdindex::DosMonth(date) != month ||
      cdindex::DosDay(date) != day)
    Fail("date fields", std::to_string(date));
  const std::string year_text = (year >= 1901 && year <= 1999) ? TwoDigits(year % 100)
                                                                : std::to_string(year);
  const std::string want_date = TwoDigits(month) + "/" + TwoDigits(day) + "/" + year_text;
  if (cdindex::RootDateText(date) != want_date)
    Fail("date text", cdindex::RootDateText(date) + " != " + want_date);
  const std::string want_time = TwoDigits(time >> 11) + ":" + TwoDigits((time >> 5) & 0x3F) + ":" +
                                TwoDigits((time & 0x1F) * 2);
  if (cdindex::RootTimeText(time) != want_time)
    Fail("time text", cdindex::RootTimeText(time) + " != " + want_time);
  const std::string index_date = cdindex::IndexDateText(date);
  if (index_date.size() != 8 || !AllDigits(index_date) ||
      index_date != std::to_string(year) + TwoDigits(month) + TwoDigits(day))
    Fail("index date", index_date);
}

void CheckLine(const cdindex::DirEntry& entry) {
  const std::string line = cdindex::RootListingLine(entry);
  std::string want = entry.name;
  if ((entry.attributes & cdindex::kAttrDirectory) == 0) want += std::to_string(entry.size);
  want += cdindex::RootDateText(entry.date) + cdindex::RootTimeText(entry.time) + "\r\n";
  if (line != want) Fail("listing line", line);
}

// A moment inside 1980-2107 with fields in range packs and reads back.
void CheckPacking(int year, int month, int day, int hour, int minute, int second) {
  const cdindex::DosStamp stamp = cdindex::PackDosStamp(year, month, day, hour, minute, second);
  const std::string moment = std::to_string(year) + "-" + std::to_string(month) + "-" +
                             std::to_string(day) + " " + std::to_string(hour) + ":" +
                             std::to_string(minute) + ":" + std::to_string(second);
  if (year < 1980) {
    if (stamp != cdindex::DosStamp{0x21, 0}) Fail("before 1980 not pinned", moment);
    return;
  }
  if (year > 2107) {
    if (cdindex::RootDateText(stamp.date) != "12/31/2107" ||
        cdindex::RootTimeText(stamp.time) != "23:59:58")
      Fail("after 2107 not pinned", moment);
    return;
  }
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 59)
    return;  // kept to the bits of their place: any value
  if (cdindex::DosYear(stamp.date) != year || cdindex::DosMonth(stamp.date) != month ||
      cdindex::DosDay(stamp.date) != day)
    Fail("date does not read back", moment);
  const std::string want_time = TwoDigits(hour) + ":" + TwoDigits(minute) + ":" +
                                TwoDigits(second / 2 * 2);
  if (cdindex::RootTimeText(stamp.time) != want_time) Fail("time does not read back", moment);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in(data, size);
  cdindex::DirEntry entry;
  entry.attributes = in.Take<uint8_t>();
  entry.date = in.Take<uint16_t>();
  entry.time = in.Take<uint16_t>();
  entry.size = in.Take<uint32_t>();
  const int16_t fields[6] = {in.Take<int16_t>(), in.Take<int16_t>(), in.Take<int16_t>(),
                             in.Take<int16_t>(), in.Take<int16_t>(), in.Take<int16_t>()};
  const int64_t host_size = in.Take<int64_t>();
  const uint32_t mode = in.Take<uint32_t>();
  const int64_t seconds = in.Take<int64_t>();
  entry.name = in.Rest(12);

  CheckTexts(entry.date, entry.time);
  CheckLine(entry);
  CheckPacking(fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]);

  std::tm tm{};
  tm.tm_year = fields[0];
  tm.tm_mon = fields[1];
  tm.tm_mday = fields[2];
  tm.tm_hour = fields[3];
  tm.tm_min = fields[4];
  tm.tm_sec = fields[5];
  const cdindex::DosStamp from_tm = cdindex::DosStampFromTm(tm);
  if (from_tm != cdindex::PackDosStamp(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                                       tm.tm_min, tm.tm_sec))
    Fail("broken-down time packs otherwise", "");
  // Any time_t, the far past and future included, gives a stamp in range.
  const cdindex::DosStamp from_time = cdindex::DosStampFromTime(static_cast<time_t>(seconds));
  CheckTexts(from_time.date, from_time.time);
  if (cdindex::DosYear(from_time.date) > 2107) Fail("year beyond 2107", std::to_string(seconds));

  const uint32_t dos_size = cdindex::DosSize(host_size);
  const uint32_t want_size = host_size < 0 ? 0
                             : host_size > 0xFFFFFFFFLL ? 0xFFFFFFFFu
                                                        : static_cast<uint32_t>(host_size);
  if (dos_size != want_size) Fail("size", std::to_string(host_size));

  const std::string host_name = entry.name;
  const uint8_t attributes = cdindex::DosAttributesFromMode(host_name, static_cast<mode_t>(mode));
  const bool directory = S_ISDIR(mode), regular = S_ISREG(mode);
  if (((attributes & cdindex::kAttrDirectory) != 0) != directory ||
      ((attributes & cdindex::kAttrArchive) != 0) != (regular && !directory) ||
      ((attributes & cdindex::kAttrSystem) != 0) != (!regular && !directory) ||
      ((attributes & cdindex::kAttrReadOnly) != 0) != ((mode & S_IWUSR) == 0) ||
      ((attributes & cdindex::kAttrHidden) != 0) != (!host_name.empty() && host_name[0] == '.') ||
      (attributes & cdindex::kAttrVolume) != 0)
    Fail("attributes", std::to_string(mode));
  return 0;
}
