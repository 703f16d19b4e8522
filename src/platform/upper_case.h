// Upper-casing of the system's names (field, tag and table names, 8.3 names,
// file extensions, keywords, drive letters and answers): a-z become A-Z and
// every other byte stays. The one home for it; code page 437 letters with
// capitals of their own are a different rule (dos_names.h, UpperCp437).
//
// Deliberately not std::toupper: that follows the process's locale.
#pragma once

#include <string>
#include <string_view>

namespace cdindex {

constexpr char UpperAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

inline std::string UpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = UpperAscii(c);
  return out;
}

// True when a and b are equal once both are upper-cased.
inline bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  }
  return true;
}

}  // namespace cdindex
