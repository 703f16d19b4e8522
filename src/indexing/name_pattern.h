// NamePattern: a pattern of a file search, matched against names and paths
// as the index tables store them (code page 437 bytes).
//
// '*' matches any run of characters (none included, backslashes included),
// '?' any one character, every other character itself; the letters a-z match
// A-Z and the other way round. The pattern is typed as UTF-8 and taken to
// code page 437; a character that code page does not have matches nothing.
// Pure: no table, file or locale is consulted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/upper_case.h"

namespace cdindex {

class NamePattern {
 public:
  explicit NamePattern(const std::string& utf8_pattern);

  // True when the whole of text (code page 437 bytes) matches.
  bool Matches(const uint8_t* text, size_t length) const;
  bool Matches(const std::string& text) const {
    return Matches(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  }

  // The pattern in code page 437, letters in upper case.
  const std::string& text() const { return pattern_; }
  // The characters before the first wildcard (all of them without one).
  const std::string& prefix() const { return prefix_; }
  // The characters after the last wildcard (all of them without one).
  const std::string& suffix() const { return suffix_; }
  bool has_wildcard() const { return wildcard_; }
  // False when a character has no code page 437 form: nothing matches.
  bool possible() const { return possible_; }

 private:
  std::string pattern_;
  std::string prefix_;
  std::string suffix_;
  size_t fixed_ = 0;  // characters other than '*': the shortest text that can match
  bool wildcard_ = false;
  bool possible_ = true;
};

// The upper case of a code page 437 byte as the search compares it (a-z only).
inline uint8_t SearchUpper(uint8_t c) { return static_cast<uint8_t>(UpperAscii(static_cast<char>(c))); }

}  // namespace cdindex
