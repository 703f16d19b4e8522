// The root listing line and the DOS date and time texts (see root_listing.h).
#include "indexing/root_listing.h"

namespace cdindex {
namespace {

// Appends value as exactly two decimal digits (values here are 0-63).
void AppendTwoDigits(std::string* text, int value) {
  text->push_back(static_cast<char>('0' + (value / 10) % 10));
  text->push_back(static_cast<char>('0' + value % 10));
}

}  // namespace

int DosYear(uint16_t dos_date) { return 1980 + (dos_date >> 9); }
int DosMonth(uint16_t dos_date) { return (dos_date >> 5) & 0x0F; }
int DosDay(uint16_t dos_date) { return dos_date & 0x1F; }

std::string RootDateText(uint16_t dos_date) {
  std::string text;
  AppendTwoDigits(&text, DosMonth(dos_date));
  text.push_back('/');
  AppendTwoDigits(&text, DosDay(dos_date));
  text.push_back('/');
  int year = DosYear(dos_date);
  if (year >= 1901 && year <= 1999) {
    AppendTwoDigits(&text, year % 100);
  } else {
    text += std::to_string(year);
  }
  return text;
}

std::string RootTimeText(uint16_t dos_time) {
  std::string text;
  AppendTwoDigits(&text, dos_time >> 11);
  text.push_back(':');
  AppendTwoDigits(&text, (dos_time >> 5) & 0x3F);
  text.push_back(':');
  AppendTwoDigits(&text, (dos_time & 0x1F) * 2);
  return text;
}

std::string IndexDateText(uint16_t dos_date) {
  std::string text = std::to_string(DosYear(dos_date));
  AppendTwoDigits(&text, DosMonth(dos_date));
  AppendTwoDigits(&text, DosDay(dos_date));
  return text;
}

std::string RootListingLine(const DirEntry& entry) {
  std::string line = entry.name;
  // Sizes are 32 bits unsigned: a file of 3 GB must not print as negative.
  if ((entry.attributes & kAttrDirectory) == 0) line += std::to_string(entry.size);
  line += RootDateText(entry.date);
  line += RootTimeText(entry.time);
  line += "\r\n";
  return line;
}

}  // namespace cdindex
