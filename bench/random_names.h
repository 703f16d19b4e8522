// RandomName: a random DOS file name (one to eight characters, most with a
// three-letter extension), the kind of name an index table holds, for the
// benchmarks that fill tables.
#pragma once

#include <random>
#include <string>

inline std::string RandomName(std::minstd_rand& random) {
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_";
  std::string name;
  int base = 1 + static_cast<int>(random() % 8);
  for (int i = 0; i < base; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
  if (random() % 5 != 0) {
    name += '.';
    for (int i = 0; i < 3; ++i) name += kLetters[random() % 26];
  }
  return name;
}
