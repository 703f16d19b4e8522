// Wildcard matching for file searches (see name_pattern.h): the classic
// linear matcher that returns to the last '*' on a mismatch, after a cheap
// look at the literal start and end that rejects most names at once.
#include "indexing/name_pattern.h"

#include "platform/cp437.h"

namespace cdindex {

NamePattern::NamePattern(const std::string& utf8_pattern) {
  for (size_t pos = 0; pos < utf8_pattern.size();) {
    std::optional<char32_t> c = DecodeUtf8(utf8_pattern, &pos);
    std::optional<uint8_t> b = c ? Cp437FromUnicode(*c) : std::nullopt;
    if (!b) {
      possible_ = false;
      continue;
    }
    pattern_.push_back(static_cast<char>(SearchUpper(*b)));
  }
  size_t first = pattern_.find_first_of("*?");
  wildcard_ = first != std::string::npos;
  prefix_ = pattern_.substr(0, first);
  size_t last = pattern_.find_last_of("*?");
  suffix_ = wildcard_ ? pattern_.substr(last + 1) : pattern_;
  for (char c : pattern_) fixed_ += c != '*';
}

bool NamePattern::Matches(const uint8_t* text, size_t length) const {
  if (!possible_ || length < fixed_) return false;
  const size_t m = pattern_.size();
  const auto* p = reinterpret_cast<const uint8_t*>(pattern_.data());
  if (!wildcard_) {
    if (length != m) return false;
    for (size_t i = 0; i < m; ++i) {
      if (SearchUpper(text[i]) != p[i]) return false;
    }
    return true;
  }
  for (size_t i = 0; i < prefix_.size(); ++i) {
    if (SearchUpper(text[i]) != p[i]) return false;
  }
  for (size_t i = 0, n = suffix_.size(); i < n; ++i) {
    if (SearchUpper(text[length - n + i]) != static_cast<uint8_t>(suffix_[i])) return false;
  }
  size_t pi = 0, ti = 0, star = std::string::npos, mark = 0;
  while (ti < length) {
    if (pi < m && p[pi] == '*') {
      star = pi++;
      mark = ti;
    } else if (pi < m && (p[pi] == '?' || p[pi] == SearchUpper(text[ti]))) {
      ++pi;
      ++ti;
    } else if (star != std::string::npos) {
      pi = star + 1;
      ti = ++mark;
    } else {
      return false;
    }
  }
  while (pi < m && p[pi] == '*') ++pi;
  return pi == m;
}

}  // namespace cdindex
