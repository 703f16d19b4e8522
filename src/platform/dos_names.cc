// Host names -> DOS 8.3 names of one directory. Valid names are claimed
// first; aliases are then handed out to the remaining names taken in byte
// order, each with the smallest free "~n", so the mapping is the same however
// the host lists the directory.
#include "platform/dos_names.h"

#include <algorithm>
#include <numeric>
#include <unordered_map>
#include <unordered_set>
#include <string_view>

#include "platform/cp437.h"
#include "platform/upper_case.h"

namespace cdindex {
namespace {

constexpr size_t kMaxBase = 8;
constexpr size_t kMaxExtension = 3;
constexpr size_t kAliasBase = 6;

// Characters allowed in DOS names besides letters and digits.
constexpr std::string_view kSpecials = "!#$%&'()-@^_`{}~";

bool IsPlainChar(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         kSpecials.find(static_cast<char>(c)) != std::string_view::npos;
}

// Upper case in code page 437: a-z and the accented letters that have a
// capital of their own in the code page.
unsigned char UpperCp437(unsigned char c) {
  if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(UpperAscii(static_cast<char>(c)));
  switch (c) {
    case 0x81: return 0x9A;  // u umlaut
    case 0x82: return 0x90;  // e acute
    case 0x84: return 0x8E;  // a umlaut
    case 0x86: return 0x8F;  // a ring
    case 0x87: return 0x80;  // c cedilla
    case 0x91: return 0x92;  // ae
    case 0x94: return 0x99;  // o umlaut
    case 0xA4: return 0xA5;  // n tilde
    default: return c;
  }
}

// Characters of code page 437 that may stand in an alias: the plain ones and
// the upper half of the code page.
bool IsAliasChar(unsigned char c) { return IsPlainChar(c) || c >= 0x80; }

int DecimalDigits(unsigned n) {
  int digits = 1;
  while (n >= 10) n /= 10, ++digits;
  return digits;
}

}  // namespace

bool IsDosDeviceName(const std::string& name) {
  // The base (up to the first dot), compared without regard to case; no copy.
  const size_t dot = name.find('.');
  const size_t length = dot == std::string::npos ? name.size() : dot;
  if (length != 3 && length != 4) return false;
  char base[4];
  for (size_t i = 0; i < length; ++i) base[i] = UpperAscii(name[i]);
  const std::string_view b(base, length);
  if (b == "CON" || b == "PRN" || b == "AUX" || b == "NUL") return true;
  return length == 4 && (b.starts_with("COM") || b.starts_with("LPT")) && b[3] >= '1' &&
         b[3] <= '9';
}

bool IsPlainDosName(const std::string& name) {
  // Checked on the name as it stands: upper-casing changes only a-z, and
  // a-z are allowed wherever A-Z are.
  const size_t dot = name.find('.');
  const size_t base_length = dot == std::string::npos ? name.size() : dot;
  if (base_length == 0 || base_length > kMaxBase) return false;
  if (dot != std::string::npos) {
    const size_t ext_length = name.size() - dot - 1;
    if (ext_length == 0 || ext_length > kMaxExtension) return false;
    if (name.find('.', dot + 1) != std::string::npos) return false;
  }
  for (size_t i = 0; i < name.size(); ++i) {
    if (i == dot) continue;
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (!IsPlainChar(c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c)) return false;
  }
  return !IsDosDeviceName(name);
}

void DosAliasBasis(const std::string& host_name, std::string* base, std::string* ext) {
  // Code page 437 bytes, upper case, without spaces.
  std::string bytes;
  for (size_t pos = 0; pos < host_name.size();) {
    const std::optional<char32_t> c = DecodeUtf8(host_name, &pos);
    std::optional<uint8_t> b;
    if (c) b = (*c < 0x80) ? std::optional<uint8_t>(static_cast<uint8_t>(*c)) : Cp437FromUnicode(*c);
    const unsigned char u = b ? UpperCp437(*b) : '_';
    if (u != ' ') bytes.push_back(static_cast<char>(u));
  }
  const size_t first = bytes.find_first_not_of('.');
  bytes.erase(0, first == std::string::npos ? bytes.size() : first);
  const size_t last_dot = bytes.rfind('.');
  std::string b = bytes.substr(0, last_dot);
  std::string e = last_dot == std::string::npos ? std::string() : bytes.substr(last_dot + 1);
  std::erase(b, '.');
  for (std::string* part : {&b, &e})
    for (char& c : *part)
      if (!IsAliasChar(static_cast<unsigned char>(c))) c = '_';
  if (b.empty()) b.assign(1, '_');
  if (b.size() > kAliasBase) b.resize(kAliasBase);
  if (e.size() > kMaxExtension) e.resize(kMaxExtension);
  *base = std::move(b);
  *ext = std::move(e);
}

std::vector<std::string> MapDosNames(const std::vector<std::string>& host_names) {
  std::vector<std::string> result(host_names.size());
  // Valid names claim themselves; of two equal once upper-cased, the first
  // in byte order wins. Only the names left over are sorted. (Sorted lists
  // rather than hash tables: no allocation per name.)
  std::vector<size_t> plain;  // indexes of valid names, by upper-case name
  std::vector<size_t> need_alias;
  plain.reserve(host_names.size());
  for (size_t i = 0; i < host_names.size(); ++i) {
    if (!IsPlainDosName(host_names[i])) {
      need_alias.push_back(i);
      continue;
    }
    result[i] = UpperAscii(host_names[i]);
    plain.push_back(i);
  }
  std::sort(plain.begin(), plain.end(), [&](size_t a, size_t b) {
    const int c = result[a].compare(result[b]);
    return c != 0 ? c < 0 : host_names[a] < host_names[b];
  });
  // The claimed names, sorted: the first of each run of equal names.
  std::vector<const std::string*> claimed;
  claimed.reserve(plain.size());
  for (size_t i : plain) {
    if (!claimed.empty() && *claimed.back() == result[i]) {
      need_alias.push_back(i);
      continue;
    }
    claimed.push_back(&result[i]);
  }
  // Aliases handed out so far.
  std::unordered_set<std::string> aliases;
  auto taken = [&](const std::string& name) {
    const auto at = std::lower_bound(claimed.begin(), claimed.end(), name,
                                     [](const std::string* c, const std::string& n) { return *c < n; });
    return (at != claimed.end() && **at == name) || aliases.count(name) != 0;
  };
  std::sort(need_alias.begin(), need_alias.end(),
            [&](size_t a, size_t b) { return host_names[a] < host_names[b]; });
  // Where the search for a free number resumes for each base and extension:
  // the taken set only grows, so lower numbers stay taken.
  std::unordered_map<std::string, unsigned> next_number;
  for (size_t i : need_alias) {
    std::string base, ext;
    DosAliasBasis(host_names[i], &base, &ext);
    std::string suffix;
    if (!ext.empty()) suffix.append(1, '.').append(ext);
    std::string key(base);
    key.append(suffix);
    unsigned& n = next_number.try_emplace(key, 1).first->second;
    for (;; ++n) {
      const std::string number = std::to_string(n);
      const size_t keep = std::min(base.size(), kMaxBase - 1 - DecimalDigits(n));
      std::string candidate(base, 0, keep);
      candidate.push_back('~');
      candidate.append(number);
      candidate.append(suffix);
      if (!taken(candidate)) {
        aliases.insert(candidate);
        result[i] = std::move(candidate);
        break;
      }
    }
  }
  return result;
}

bool IsoNameLess(const std::string& a, const std::string& b) {
  auto split = [](const std::string& name) {
    const size_t dot = name.find('.');
    if (dot == std::string::npos) return std::pair<std::string_view, std::string_view>(name, {});
    return std::pair<std::string_view, std::string_view>(
        std::string_view(name).substr(0, dot), std::string_view(name).substr(dot + 1));
  };
  // Compares two parts as if the shorter were padded with blanks.
  auto compare = [](std::string_view x, std::string_view y) {
    const size_t length = std::max(x.size(), y.size());
    for (size_t i = 0; i < length; ++i) {
      const unsigned char cx = i < x.size() ? static_cast<unsigned char>(x[i]) : ' ';
      const unsigned char cy = i < y.size() ? static_cast<unsigned char>(y[i]) : ' ';
      if (cx != cy) return cx < cy ? -1 : 1;
    }
    return 0;
  };
  const auto [base_a, ext_a] = split(a);
  const auto [base_b, ext_b] = split(b);
  if (const int c = compare(base_a, base_b); c != 0) return c < 0;
  return compare(ext_a, ext_b) < 0;
}

}  // namespace cdindex
