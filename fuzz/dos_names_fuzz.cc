// libFuzzer target for the host-name to DOS-name mapping of one directory.
//
// The input is split at '/' and NUL bytes (the two bytes a host name cannot
// hold) into host names; repeats, empty names, "." and ".." are dropped, as a
// directory never lists them. The mapping must then give every name a DOS
// name that is unique in the directory, at most 12 characters of valid DOS
// characters in 8.3 form, upper case, no device name; the same result however
// the host lists the directory; and a valid name keeps itself unless a name
// equal to it once upper-cased comes first in byte order. The disc order of
// the DOS names must be a strict order. Relies only on dos_names.h; touches
// no file system.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_names.h"

namespace {

constexpr size_t kMaxNames = 200;
constexpr size_t kMaxNameBytes = 255;  // the longest name a Linux directory holds

[[noreturn]] void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "dos_names_fuzz: %s: [%s]\n", what, detail.c_str());
  std::abort();
}

bool IsDosNameChar(unsigned char c) {
  static constexpr std::string_view kSpecials = "!#$%&'()-@^_`{}~";
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         kSpecials.find(static_cast<char>(c)) != std::string_view::npos || c >= 0x80;
}

// An 8.3 name: base 1-8, optional "." and extension 1-3, DOS characters only.
void CheckDosName(const std::string& host, const std::string& dos) {
  if (dos.empty() || dos.size() > 12) Fail("length out of 1-12", host + " -> " + dos);
  const size_t dot = dos.find('.');
  const size_t base = dot == std::string::npos ? dos.size() : dot;
  if (base == 0 || base > 8) Fail("base not 1-8 characters", host + " -> " + dos);
  if (dot != std::string::npos) {
    const size_t ext = dos.size() - dot - 1;
    if (ext == 0 || ext > 3) Fail("extension not 1-3 characters", host + " -> " + dos);
    if (dos.find('.', dot + 1) != std::string::npos) Fail("two dots", host + " -> " + dos);
  }
  for (size_t i = 0; i < dos.size(); ++i)
    if (i != dot && !IsDosNameChar(static_cast<unsigned char>(dos[i])))
      Fail("character not allowed in a DOS name", host + " -> " + dos);
  if (cdindex::IsDosDeviceName(dos)) Fail("a device name", host + " -> " + dos);
}

std::map<std::string, std::string> MapByName(const std::vector<std::string>& names) {
  const std::vector<std::string> dos = cdindex::MapDosNames(names);
  if (dos.size() != names.size()) Fail("result count", std::to_string(dos.size()));
  std::map<std::string, std::string> by_name;
  for (size_t i = 0; i < names.size(); ++i) by_name[names[i]] = dos[i];
  return by_name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> names;
  std::set<std::string> seen;
  std::string current;
  auto take = [&] {
    if (!current.empty() && current != "." && current != ".." &&
        current.size() <= kMaxNameBytes && names.size() < kMaxNames && seen.insert(current).second)
      names.push_back(current);
    current.clear();
  };
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '/' || data[i] == '\0') {
      take();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  take();

  const std::map<std::string, std::string> mapped = MapByName(names);

  // Unique and well formed.
  std::set<std::string> dos_names;
  for (const auto& [host, dos] : mapped) {
    CheckDosName(host, dos);
    if (!dos_names.insert(dos).second) Fail("DOS name given twice", dos);
  }

  // Deterministic: the same for the names in reverse and in rotated order.
  std::vector<std::string> reordered(names.rbegin(), names.rend());
  if (MapByName(reordered) != mapped) Fail("depends on the order (reversed)", "");
  if (names.size() > 2) {
    reordered.assign(names.begin(), names.end());
    std::rotate(reordered.begin(), reordered.begin() + static_cast<long>(names.size() / 2),
                reordered.end());
    if (MapByName(reordered) != mapped) Fail("depends on the order (rotated)", "");
  }
  if (cdindex::MapDosNames(names) != cdindex::MapDosNames(names)) Fail("not repeatable", "");

  // A valid name keeps itself, unless an equal one comes first in byte order.
  std::set<std::string> claimed;
  for (const auto& [host, dos] : mapped) {  // std::map: byte order
    if (!cdindex::IsPlainDosName(host)) continue;
    const std::string upper = cdindex::UpperAscii(host);
    if (claimed.insert(upper).second && dos != upper) Fail("valid name not kept", host + " -> " + dos);
  }

  // The disc order is a strict order on the names of one directory.
  std::vector<std::string> sorted(dos_names.begin(), dos_names.end());
  for (size_t i = 0; i + 1 < sorted.size() && i < 64; ++i) {
    const std::string& a = sorted[i];
    const std::string& b = sorted[i + 1];
    if (cdindex::IsoNameLess(a, a)) Fail("order not irreflexive", a);
    if (cdindex::IsoNameLess(a, b) && cdindex::IsoNameLess(b, a)) Fail("order not asymmetric", a + " " + b);
  }
  std::sort(sorted.begin(), sorted.end(), cdindex::IsoNameLess);
  for (size_t i = 0; i + 1 < sorted.size(); ++i)
    if (cdindex::IsoNameLess(sorted[i + 1], sorted[i])) Fail("sort not ordered", sorted[i]);
  return 0;
}
